// The right-hand pane of the main window: a placeholder without a selected
// key, the touch gate until the key is unlocked, else the key's tabs (device
// information, PIN, factory reset). It owns the PIN and reset models and
// reloads them for each key, keeps the shown key while an operation runs or a
// guided reset waits for the key to come back, locks the list's selection
// while a reset is engaged, and feeds the reset's outcome back into the
// unlocked keys and the selection.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Models/BridgeRecords.h"

class DeviceInfoView;
class DeviceListViewModel;
class DeviceUnlockViewModel;
class PinManagementView;
class PinManagementViewModel;
class QStackedWidget;
class QTabBar;
class ResetView;
class ResetViewModel;
class TouchGateView;

class DetailView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { deviceInfo, pin, reset };
    static QString rawValue(Tab tab);
    static std::optional<Tab> tabFromRawValue(const QString& raw);

    enum class Content { placeholder, touchGate, tabs };

    // unlock and deviceList belong to the main window and outlive the pane;
    // onDeviceStateChanged refreshes the device list.
    DetailView(DeviceUnlockViewModel* unlock, DeviceListViewModel* deviceList,
               std::function<void()> onDeviceStateChanged, QWidget* parent = nullptr);

    // The key selected in the list, or none.
    void setDevice(const std::optional<DeviceRow>& device);

    Tab selectedTab() const { return selectedTab_; }
    void setSelectedTab(Tab tab);
    // The key the pane shows: the selected one; without one, the last loaded
    // key while a guided reset waits for it, or while an operation runs and
    // other keys are still listed.
    std::optional<DeviceRow> effectiveDevice() const;
    Content content() const { return content_; }
    bool isTabPickerEnabled() const;

    PinManagementViewModel* pinViewModel() const { return pinViewModel_; }
    ResetViewModel* resetViewModel() const { return resetViewModel_; }
    DeviceInfoView* deviceInfo() const { return deviceInfo_; }
    PinManagementView* pinView() const { return pinView_; }
    ResetView* resetView() const { return resetView_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool isAnyOperationInFlight() const;
    void loadForDevice();
    void render();
    void showTabs(const DeviceRow& device);
    void showTouchGate(const DeviceRow& device);
    void unlockAndSelect(const QString& path);
    void onResetSuccess();
    void cancelGuidedReset();
    void onTryAgain();

    QPointer<DeviceUnlockViewModel> unlock_;
    QPointer<DeviceListViewModel> deviceList_;
    std::function<void()> onDeviceStateChanged_;
    PinManagementViewModel* pinViewModel_;
    ResetViewModel* resetViewModel_;
    Tab selectedTab_ = Tab::deviceInfo;
    std::optional<DeviceRow> device_;
    std::optional<DeviceRow> lastKnownDevice_;
    // The key of the last load: the path and whether the key has a PIN.
    std::optional<QString> loadedKey_;
    Content content_ = Content::placeholder;
    bool rendering_ = false;
    bool renderAgain_ = false;

    QStackedWidget* pages_;
    QWidget* placeholder_;
    QWidget* tabsPage_;
    QTabBar* tabPicker_;
    QStackedWidget* tabContent_;
    TouchGateView* touchGate_ = nullptr;
    DeviceInfoView* deviceInfo_ = nullptr;
    PinManagementView* pinView_ = nullptr;
    ResetView* resetView_ = nullptr;
};

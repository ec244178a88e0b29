// The right-hand pane of the main window: a placeholder without a selected
// key, the touch gate until the key is unlocked, else the key's tabs (device
// information, PIN, factory reset). It keeps the shown key while an operation
// runs or a guided reset waits for the key to come back, and locks the list's
// selection while a reset is engaged.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "Models/BridgeRecords.h"

class DeviceInfoView;
class DeviceListViewModel;
class QLabel;
class QStackedWidget;
class QTabBar;

class DetailView : public QWidget {
    Q_OBJECT
public:
    enum class Tab { deviceInfo, pin, reset };
    static QString rawValue(Tab tab);
    static std::optional<Tab> tabFromRawValue(const QString& raw);

    enum class Content { placeholder, touchGate, tabs };

    DetailView(DeviceListViewModel* deviceList, std::function<void()> onDeviceStateChanged,
               QWidget* parent = nullptr);

    // The key selected in the list, or none.
    void setDevice(const std::optional<DeviceRow>& device);

    Tab selectedTab() const { return selectedTab_; }
    void setSelectedTab(Tab tab);
    std::optional<DeviceRow> effectiveDevice() const;
    Content content() const { return content_; }

private:
    void render();
    void deviceKeyChanged();

    QPointer<DeviceListViewModel> deviceList_;
    std::function<void()> onDeviceStateChanged_;
    std::optional<DeviceRow> device_;
    std::optional<DeviceRow> lastKnownDevice_;
    QString deviceKey_;
    Tab selectedTab_ = Tab::deviceInfo;
    Content content_ = Content::placeholder;

    QStackedWidget* pages_;
    QWidget* placeholder_;
    QWidget* tabsPage_;
    QTabBar* tabPicker_;
    QStackedWidget* tabContent_;
    DeviceInfoView* deviceInfo_;
};

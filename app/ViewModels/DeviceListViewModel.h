// The list of connected keys and the user's selection, kept current by
// polling: every 2.5 s (1 s during a guided reset's replug step) the cheap
// manifest, and the full listing only when the set of paths changed or a full
// refresh is pending, and only while the application is active.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "Models/BridgeRecords.h"

class DeviceListViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<DeviceRow> devices READ devices NOTIFY devicesChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(QString selectedDeviceID READ selectedDeviceID WRITE setSelectedDeviceID NOTIFY selectedDeviceIDChanged)
    Q_PROPERTY(bool isSelectionLocked READ isSelectionLocked WRITE setSelectionLocked NOTIFY isSelectionLockedChanged)
    // The core library could not be started (as of the last listing): nothing
    // can be listed until a later attempt succeeds.
    Q_PROPERTY(bool isCoreUnavailable READ isCoreUnavailable NOTIFY isCoreUnavailableChanged)
public:
    static constexpr std::chrono::milliseconds normalInterval{2500};
    static constexpr std::chrono::milliseconds fastInterval{1000};

    explicit DeviceListViewModel(QObject* parent = nullptr);
    ~DeviceListViewModel() override;

    // The list that most recently started watching (the Rescue window reaches
    // the main window's list through it); null when there is none.
    static DeviceListViewModel* current();

    const QList<DeviceRow>& devices() const { return devices_; }
    bool isBusy() const { return isBusy_; }
    // The selected key's path; empty when nothing is selected.
    const QString& selectedDeviceID() const { return selectedDeviceID_; }
    void setSelectedDeviceID(const QString& path);
    bool isSelectionLocked() const { return isSelectionLocked_; }
    void setSelectionLocked(bool locked);
    std::optional<DeviceRow> selectedDevice() const;
    bool isCoreUnavailable() const { return isCoreUnavailable_; }
    // What the library is started with, to name when it cannot be: its
    // settings file (none for the built-in settings; empty when
    // TAVIX_CORE_SETTINGS is set but empty) and libfido2's folder.
    static std::optional<QString> coreSettingsFile();
    static QString coreLibraryDir();

    // A user-visible full refresh.
    QCoro::Task<> refresh();
    void startWatching();
    void stopWatching();
    bool isWatching() const { return pollWatching_ != nullptr; }

    void suspendPolling();
    void resumePolling();

    // Suspends a list's polling while it lives; no list, nothing to do.
    class PollingSuspension {
    public:
        explicit PollingSuspension(DeviceListViewModel* list) : list_(list)
        {
            if (list_)
                list_->suspendPolling();
        }
        ~PollingSuspension()
        {
            if (list_)
                list_->resumePolling();
        }
        PollingSuspension(const PollingSuspension&) = delete;
        PollingSuspension& operator=(const PollingSuspension&) = delete;

    private:
        QPointer<DeviceListViewModel> list_;
    };
    void setFastPolling(bool fast);

    // For tests and diagnostics.
    int suspendCount() const { return suspendCount_; }
    std::chrono::milliseconds currentInterval() const { return currentInterval_; }
    bool needsFullRefresh() const { return needsFullRefresh_; }
    bool isRefreshing() const { return isRefreshing_; }
    QCoro::Task<> pollTick();

Q_SIGNALS:
    void devicesChanged();
    void isBusyChanged();
    void selectedDeviceIDChanged();
    void isSelectionLockedChanged();
    void isCoreUnavailableChanged();

private:
    QCoro::Task<> performRefresh();
    void applyManifest(const QList<DeviceRow>& manifest);
    void appDidBecomeActive();
    void clearSelectionIfRemoved();
    bool noteCoreStarted();
    void setDevices(QList<DeviceRow> devices);
    void setBusy(bool busy);
    static QCoro::Task<> pollLoop(QPointer<DeviceListViewModel> list, QPointer<const QObject> watching);

    QList<DeviceRow> devices_;
    bool isBusy_ = false;
    QString selectedDeviceID_;
    bool isSelectionLocked_ = false;
    bool isCoreUnavailable_ = false;
    // Lives while the list is watched; destroying it ends the poll loop and
    // cuts its current sleep short.
    std::unique_ptr<QObject> pollWatching_;
    std::chrono::milliseconds currentInterval_ = normalInterval;
    int suspendCount_ = 0;
    bool isRefreshing_ = false;
    bool isAppActive_ = true;
    bool needsFullRefresh_ = false;
    QList<QMetaObject::Connection> activationObservers_;
};

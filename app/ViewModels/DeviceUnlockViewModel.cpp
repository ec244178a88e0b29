/*
 * Keeps the set of key paths unlocked by a touch and runs the touch check that adds to them.
 * configure subscribes to the device list, and each list it publishes is handled on a later
 * event-loop turn to trim the set to paths still listed. verifyTouch takes a lease from the shared
 * operation gate and suspends the list's polling while the bridge waits for the touch. It applies
 * the outcome only if no later call has started since, which generation_ tracks. The setters emit
 * their change signal only when the value really changes.
 */
#include "ViewModels/DeviceUnlockViewModel.h"

#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "ViewModels/DeviceListViewModel.h"

DeviceUnlockViewModel::DeviceUnlockViewModel(QObject* parent) : QObject(parent) {}

void DeviceUnlockViewModel::configure(DeviceListViewModel* deviceList)
{
    // Dropping the old connection first keeps a second configure from leaving two lists feeding
    // the prune; with nullptr the model just stops following.
    QObject::disconnect(devicesSubscription_);
    deviceList_ = deviceList;
    if (deviceList == nullptr)
        return;
    // Each list is taken when it is published and handled on a later turn of
    // the event loop; the subscription ends with either object.
    const auto deliver = [this](QList<DeviceRow> devices) {
        QMetaObject::invokeMethod(
            this, [this, devices = std::move(devices)] { pruneUnlockedPaths(devices); }, Qt::QueuedConnection);
    };
    // The lambda captures deviceList rather than reading deviceList_, so each emission reads the
    // list that was subscribed.
    devicesSubscription_ = connect(deviceList, &DeviceListViewModel::devicesChanged, this,
                                   [deviceList, deliver] { deliver(deviceList->devices()); });
    // The current list is delivered once now, so paths unplugged before configure are pruned too.
    deliver(deviceList->devices());
}

void DeviceUnlockViewModel::pruneUnlockedPaths(const QList<DeviceRow>& stillConnected)
{
    // Returning early spares a change signal for every published list while nothing is unlocked.
    if (unlockedPaths_.isEmpty())
        return;
    QSet<QString> listed;
    for (const DeviceRow& device : stillConnected)
        listed.insert(device.path);
    // Example: unlocked {A, B} and listed {B, C} leave {B}.
    unlockedPaths_.intersect(listed);
    Q_EMIT unlockedPathsChanged();
}

void DeviceUnlockViewModel::insertUnlockedPath(const QString& path)
{
    unlockedPaths_.insert(path);
    Q_EMIT unlockedPathsChanged();
}

void DeviceUnlockViewModel::removeUnlockedPath(const QString& path)
{
    unlockedPaths_.remove(path);
    Q_EMIT unlockedPathsChanged();
}

void DeviceUnlockViewModel::clearMessages()
{
    setLastError({});
    setTavixBlocked(false);
}

QCoro::Task<> DeviceUnlockViewModel::verifyTouch(DeviceRow device)
{
    const QPointer<DeviceUnlockViewModel> self(this);
    // Example: with generation_ at 3 this call is 4, and its outcome is applied only if
    // generation_ is still 4 when the bridge answers.
    const std::int64_t call = ++generation_;

    const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().begin();
    // Another operation holds the gate, so the busy message replaces any earlier error and no
    // spinner is shown.
    if (!lease) {
        setTavixBlocked(false);
        setLastError(L("Operation.Busy.Message"));
        co_return;
    }
    // Recorded before the spinner is shown, so that only this call may later hide it.
    verifyingSetBy_ = call;
    setVerifying(true);
    setLastError({});
    setTavixBlocked(false);

    std::optional<BridgeResult> result;
    {
        // The suspension lives only for this block, so polling resumes as soon as the bridge call
        // returns, before the lease is ended.
        const DeviceListViewModel::PollingSuspension suspension(deviceList_);
        result = co_await CoreBridge::verifyTouch(device.path, touchTimeoutMs);
    }
    // Ended before the self check, so the gate is freed even when the model was destroyed during
    // the wait.
    lease->end();
    if (!self)
        co_return;

    if (generation_ == call) {
        // No result from the bridge at all is reported as an unknown error.
        if (!result) {
            setLastError(L("Native.Error.Unknown"));
        } else if (result->ok) {
            insertUnlockedPath(device.path);
        } else if (result->tavixError == QLatin1String("NotTavixKey")) {
            setTavixBlocked(true);
            setLastError(L("Tavix.Blocked.Message"));
            // deviceList_ is weak; the local QPointer keeps the check and the refresh on the same
            // pointer.
            if (const QPointer<DeviceListViewModel> current = deviceList_) {
                co_await current->refresh();
                // The model may have been destroyed while the refresh ran.
                if (!self)
                    co_return;
            }
        } else {
            const QString message = result->localizedDisplayMessage();
            // A failure must never read as no error at all.
            setLastError(message.isEmpty() ? L("Native.Error.Unknown") : message);
        }
    }
    // Only the call that set the flag clears it, and only while no later call
    // has set it since; an overtaken call thus leaves no spinner behind.
    if (verifyingSetBy_ == call)
        setVerifying(false);
}

void DeviceUnlockViewModel::setVerifying(bool verifying)
{
    if (isVerifying_ == verifying)
        return;
    isVerifying_ = verifying;
    Q_EMIT isVerifyingChanged();
}

void DeviceUnlockViewModel::setLastError(const QString& message)
{
    if (lastError_ == message)
        return;
    lastError_ = message;
    Q_EMIT lastErrorChanged();
}

void DeviceUnlockViewModel::setTavixBlocked(bool blocked)
{
    if (isTavixBlocked_ == blocked)
        return;
    isTavixBlocked_ = blocked;
    Q_EMIT isTavixBlockedChanged();
}

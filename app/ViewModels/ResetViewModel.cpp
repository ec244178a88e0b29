/*
 * Drives the reset of one key through its screens. load() starts at the warning step and runs an
 * asynchronous key check. proceedToGuided() takes the device-operation lease and follows the
 * device list until the key is unplugged and a key of the same model comes back. startReset()
 * makes the lease critical, suspends list polling and asks the library to write. finish() either
 * keeps the lease and the library session for a retry, or ends both and publishes the result. The
 * lease, the retry handle and the list's polling state are shared by these steps, and the
 * destructor releases whichever of them is still held.
 */
#include "ViewModels/ResetViewModel.h"

#include <algorithm>

#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "ViewModels/DeviceListViewModel.h"

namespace {
// Key-check statuses that block the reset and choose the text of keyBlockedMessage.
const QString notTavixKey = QStringLiteral("NotTavixKey");
const QString resetUnavailable = QStringLiteral("ResetUnavailable");
} // namespace

// "Unknown" is also what performKeyCheck stores when the library returns nothing, so a failed
// check still lets the user proceed.
const QStringList ResetViewModel::allowedKeyChecks{QStringLiteral("NotRequired"), QStringLiteral("Verified"),
                                                   QStringLiteral("Unknown")};

// For "A\n\nB\n\nC" the result is "A" with accessory "B\n\nC"; for "A" the accessory stays empty.
// split always yields at least one piece, so takeFirst has something to take even for an empty
// message.
ResetViewModel::FailureText ResetViewModel::splitFailureMessage(const QString& message)
{
    const QString paragraphBreak = QStringLiteral("\n\n");
    QStringList pieces = message.split(paragraphBreak);
    FailureText result{pieces.takeFirst(), std::nullopt};
    if (!pieces.isEmpty())
        result.accessory = pieces.join(paragraphBreak);
    return result;
}

ResetViewModel::ResetViewModel(QObject* parent) : QObject(parent) {}

ResetViewModel::~ResetViewModel()
{
    // Marks a pending key check as cancelled, so its coroutine drops its result instead of
    // touching this object.
    if (checkCancel_)
        *checkCancel_ = true;
    dropObservation();
    // A running write ends the flow itself once the library returns.
    if (step_ == Step::working)
        return;
    // The view is leaving guided mode without a setStep call, so the fast polling that setStep
    // switched on is switched off here.
    if (step_ == Step::guided && deviceList_)
        deviceList_->setFastPolling(false);
    if (retryHandle_) {
        // Nobody is left to retry the rewrite: free the library's session.
        CoreBridge::resetRelease(*retryHandle_);
        retryHandle_.reset();
        // finish() keeps polling suspended while a retry is pending, so it is resumed here
        // together with the release.
        if (deviceList_)
            deviceList_->resumePolling();
    }
    endLease();
}

bool ResetViewModel::isKeyBlocked() const
{
    return keyCheck_ == notTavixKey || keyCheck_ == resetUnavailable;
}

QString ResetViewModel::keyBlockedMessage() const
{
    return keyCheck_ == resetUnavailable ? L("Tavix.Check.ResetUnavailable") : L("Tavix.Check.NotTavixKey");
}

bool ResetViewModel::canProceed() const
{
    // False while the check is still running, because keyCheck_ is then empty.
    return keyCheck_ && allowedKeyChecks.contains(*keyCheck_);
}

std::optional<QString> ResetViewModel::currentPath() const
{
    if (resetPath_)
        return resetPath_;
    if (device_)
        return device_->path;
    return std::nullopt;
}

void ResetViewModel::setShowBusyAlert(bool shown)
{
    showBusyAlert_ = shown;
    Q_EMIT showBusyAlertChanged();
}

void ResetViewModel::configure(DeviceListViewModel* deviceList)
{
    deviceList_ = deviceList;
}

void ResetViewModel::load(const DeviceRow& device)
{
    // Any lease from an earlier key is ended before the new key is shown.
    endLease();
    device_ = device;
    setStep(Step::warning);
    setResultMessage(std::nullopt);
    setSuccess(false);
    // Also raises the generation, so hotplug values still queued for the previous key are ignored.
    dropObservation();
    setEngaged(false);
    runKeyCheck(device.path);
}

void ResetViewModel::runKeyCheck(const QString& path)
{
    // Each check gets its own flag, and setting the old one means only the latest check can write
    // keyCheck_.
    if (checkCancel_)
        *checkCancel_ = true;
    checkCancel_ = std::make_shared<bool>(false);
    setKeyCheck(std::nullopt);
    performKeyCheck(path, checkCancel_);
}

QCoro::Task<> ResetViewModel::performKeyCheck(QString path, std::shared_ptr<bool> cancelled)
{
    QPointer<ResetViewModel> self(this);
    const std::optional<TavixCheckResult> result = co_await CoreBridge::tavixCheck(path);
    // The result is dropped if the view is gone, the check was cancelled, or another key (another
    // path) was loaded while the check ran.
    if (!self || *cancelled || !self->device_ || self->device_->path != path)
        co_return;
    self->setKeyCheck(result ? result->status : QStringLiteral("Unknown"));
}

void ResetViewModel::proceedToGuided()
{
    if (!device_ || !canProceed())
        return;
    QPointer<ResetViewModel> self(this);
    // Runs when another operation takes the lease away. The detail screen's handler is used if one
    // is set; otherwise the flow falls back to the warning step.
    DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().begin([self] {
        if (!self)
            return;
        if (self->onExternalCancel)
            self->onExternalCancel();
        else
            self->backToWarning();
    });
    // A null lease means another operation holds the gate. The busy alert is shown and the step
    // stays unchanged.
    if (!lease) {
        setShowBusyAlert(true);
        return;
    }
    lease_ = std::move(lease);
    markerLost_ = false;
    targetVendorId_ = device_->vendorId;
    targetProductId_ = device_->productId;
    // On a second guided pass the key to watch for is the one found by the previous replug.
    // resetPath_ is cleared so that a fresh replug has to be detected.
    originalPath_ = resetPath_ ? *resetPath_ : device_->path;
    resetPath_.reset();
    stayedConnected_.clear();
    setGuidedPhase(GuidedPhase::waitingForUnplug);
    setStep(Step::guided);
    setEngaged(true);
    observeHotplug();
}

void ResetViewModel::observeHotplug()
{
    DeviceListViewModel* list = deviceList_;
    if (list == nullptr)
        return;
    dropObservation();
    // Captured so that queued calls can tell whether this observation is still current.
    const std::uint64_t generation = subscriptionGeneration_;
    subscription_ = connect(list, &DeviceListViewModel::devicesChanged, this, [this, list, generation] {
        // Queued, so the handling runs after the list has finished emitting. The rows are copied
        // at the moment of the signal.
        QMetaObject::invokeMethod(
            this,
            [this, generation, rows = list->devices()] {
                if (generation == subscriptionGeneration_)
                    handleDevicesChanged(rows);
            },
            Qt::QueuedConnection);
    });
    // Evaluates the current list at once, so a key that is already unplugged moves the phase on
    // immediately.
    handleDevicesChanged(list->devices());
}

void ResetViewModel::dropObservation()
{
    disconnect(subscription_);
    subscription_ = {};
    ++subscriptionGeneration_;
}

void ResetViewModel::handleDevicesChanged(const QList<DeviceRow>& rows)
{
    if (step_ != Step::guided)
        return;
    const auto listed = [&rows](const std::optional<QString>& path) {
        return path && std::any_of(rows.begin(), rows.end(), [&](const DeviceRow& row) { return row.path == *path; });
    };
    // Keys that leave the list no longer count as never unplugged.
    const auto pruneStayedConnected = [&] {
        QSet<QString> current;
        for (const DeviceRow& row : rows)
            current.insert(row.path);
        stayedConnected_.intersect(current);
    };

    switch (guidedPhase_) {
    case GuidedPhase::waitingForUnplug:
        // Stays in this phase until the original path leaves the list. Every path still present is
        // then recorded as having stayed connected.
        if (listed(originalPath_))
            return;
        stayedConnected_.clear();
        for (const DeviceRow& row : rows)
            stayedConnected_.insert(row.path);
        setGuidedPhase(GuidedPhase::waitingForReplug);
        return;
    case GuidedPhase::waitingForReplug:
        pruneStayedConnected();
        // Without a vendor and product id, no replugged key can be matched.
        if (!targetVendorId_ || !targetProductId_)
            return;
        // Example: with A (the original) and B of the same model, unplugging A leaves
        // stayedConnected_ = {B}. When the rows then read {B, C} and C matches the ids, C becomes
        // resetPath_.
        for (const DeviceRow& row : rows) {
            if (row.vendorId == *targetVendorId_ && row.productId == *targetProductId_
                && !stayedConnected_.contains(row.path)) {
                resetPath_ = row.path;
                setGuidedPhase(GuidedPhase::readyToContinue);
                return;
            }
        }
        return;
    case GuidedPhase::readyToContinue:
        pruneStayedConnected();
        // If the replugged key disappears again, the flow goes back to waiting for it.
        if (listed(resetPath_))
            return;
        resetPath_.reset();
        setGuidedPhase(GuidedPhase::waitingForReplug);
        return;
    }
}

QCoro::Task<> ResetViewModel::startReset()
{
    const std::optional<QString> path = currentPath();
    // Without a path nothing happens: no lease change and no step change.
    if (!path)
        co_return;
    if (lease_)
        lease_->makeCritical();
    // Hotplug changes no longer move the phases while the key is being written.
    dropObservation();
    setStep(Step::working);
    QPointer<DeviceListViewModel> list = deviceList_;
    if (list)
        list->suspendPolling();
    // The lease and the list are copied to locals so the clean-up after the await still works if
    // this object is destroyed meanwhile.
    const DeviceOperationGate::LeasePtr lease = lease_;

    QPointer<ResetViewModel> self(this);
    const std::optional<BridgeResult> result = co_await CoreBridge::resetDoubleTouch(*path);
    if (self) {
        self->finish(result);
        co_return;
    }
    // The screen went away during the write: end the flow for it.
    if (result && result->retryHandle)
        co_await CoreBridge::resetRelease(*result->retryHandle);
    if (lease)
        lease->end();
    if (list)
        list->resumePolling();
}

void ResetViewModel::finish(const std::optional<BridgeResult>& result)
{
    // A retry handle means the library kept its session open. The lease and the suspended polling
    // stay in place for retryPendingRewrite or abandonRewrite.
    if (result && result->retryHandle) {
        retryHandle_ = result->retryHandle;
        setResultMessage(L("Tavix.Retry.Message"));
        setStep(Step::retryRewrite);
        return;
    }
    retryHandle_.reset();
    endLease();
    resumeListPolling();
    setSuccess(result && result->ok);
    if (result && result->tavixError) {
        // Only the "RewriteFailed" error counts as a lost marker.
        markerLost_ = *result->tavixError == QLatin1String("RewriteFailed");
        setResultMessage(L(QStringLiteral("Tavix.Error.") + *result->tavixError));
    } else {
        markerLost_ = false;
        // No result gives no message. Success shows a message only when the marker was rewritten.
        // Any other failure shows the library's own message.
        if (!result)
            setResultMessage(std::nullopt);
        else if (result->ok)
            setResultMessage(result->markerRewritten.value_or(false) ? std::optional(L("Tavix.Success.Message"))
                                                                      : std::nullopt);
        else
            setResultMessage(result->localizedDisplayMessage());
    }
    setStep(Step::result);
    // Every non-success result is also raised as an alert through failurePresented.
    if (!isSuccess_)
        presentFailure();
}

QCoro::Task<> ResetViewModel::retryPendingRewrite()
{
    // Refused without a pending session or while a retry or release runs, so one press gives one
    // outcome.
    if (!retryHandle_ || rewriteBusy_)
        co_return;
    setRewriteBusy(true);
    setStep(Step::working);
    QPointer<ResetViewModel> self(this);
    const std::optional<BridgeResult> result = co_await CoreBridge::resetRetry(*retryHandle_);
    // If the view was destroyed during the retry, finish() is not called and the lease is left as
    // it is.
    if (!self)
        co_return;
    self->setRewriteBusy(false);
    self->finish(result);
}

QCoro::Task<> ResetViewModel::abandonRewrite()
{
    if (rewriteBusy_)
        co_return;
    QPointer<ResetViewModel> self(this);
    if (retryHandle_) {
        // The handle is cleared before the await, so neither the destructor nor a second press
        // releases the same session again.
        const std::int64_t handle = *retryHandle_;
        retryHandle_.reset();
        setRewriteBusy(true);
        co_await CoreBridge::resetRelease(handle);
        if (!self)
            co_return;
        setRewriteBusy(false);
    }
    // With or without a session to release, the flow ends as a failed rewrite that lost its
    // marker.
    endLease();
    markerLost_ = true;
    resumeListPolling();
    setSuccess(false);
    setResultMessage(L("Tavix.Error.RewriteFailed"));
    setStep(Step::result);
    presentFailure();
}

void ResetViewModel::backToWarning()
{
    endLease();
    // Leaving the guided step also stops following the device list.
    dropObservation();
    setEngaged(false);
    setStep(Step::warning);
}

void ResetViewModel::startOver()
{
    endLease();
    setEngaged(false);
    setStep(Step::warning);
    setResultMessage(std::nullopt);
    // This is the replugged key's path when one was found, so the key is checked again at its
    // current path.
    if (const std::optional<QString> path = currentPath())
        runKeyCheck(*path);
}

void ResetViewModel::endLease()
{
    if (lease_) {
        lease_->end();
        lease_.reset();
    }
}

void ResetViewModel::resumeListPolling()
{
    if (deviceList_)
        deviceList_->resumePolling();
}

void ResetViewModel::presentFailure()
{
    // An absent or empty message is replaced by the generic unknown-error text.
    Q_EMIT failurePresented(resultMessage_ && !resultMessage_->isEmpty() ? *resultMessage_
                                                                         : L("Native.Error.Unknown"));
}

void ResetViewModel::setKeyCheck(std::optional<QString> status)
{
    keyCheck_ = std::move(status);
    Q_EMIT keyCheckChanged();
}

void ResetViewModel::setStep(Step step)
{
    step_ = step;
    // Every change of step re-evaluates fast polling, so it is on only during the guided step.
    if (deviceList_)
        deviceList_->setFastPolling(step == Step::guided);
    Q_EMIT stepChanged();
}

void ResetViewModel::setGuidedPhase(GuidedPhase phase)
{
    guidedPhase_ = phase;
    Q_EMIT guidedPhaseChanged();
}

void ResetViewModel::setSuccess(bool success)
{
    isSuccess_ = success;
    Q_EMIT isSuccessChanged();
}

void ResetViewModel::setResultMessage(std::optional<QString> message)
{
    resultMessage_ = std::move(message);
    Q_EMIT resultMessageChanged();
}

void ResetViewModel::setEngaged(bool engaged)
{
    isEngaged_ = engaged;
    Q_EMIT isEngagedChanged();
}

void ResetViewModel::setRewriteBusy(bool busy)
{
    rewriteBusy_ = busy;
    Q_EMIT isRewriteBusyChanged();
}

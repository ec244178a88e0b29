/*
 * Holds the PIN form's three texts and the key it is loaded for, and derives the hint and the
 * submit state from them. Each text goes through replacePin, which passes the old copy to wipeText
 * and emits formChanged so validationMessage and canSubmit are read again. load resets the form
 * for a key and starts refreshRetryCount, whose reads are numbered so that only the latest sets
 * retries. submit holds a gate lease and a polling suspension around the set or change call, then
 * empties the fields and reads the attempts left again.
 */
#include "ViewModels/PinManagementViewModel.h"

#include <QTextBoundaryFinder>

#include "Localization/LocalizationManager.h"
#include "Security/PinBuffer.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "ViewModels/DeviceListViewModel.h"

PinManagementViewModel::PinManagementViewModel(QObject* parent) : QObject(parent) {}

PinManagementViewModel::~PinManagementViewModel()
{
    wipeText(currentPin_);
    wipeText(newPin_);
    wipeText(confirmPin_);
}

void PinManagementViewModel::configure(DeviceListViewModel* deviceList)
{
    deviceList_ = deviceList;
}

void PinManagementViewModel::replacePin(QString& field, const QString& pin, void (PinManagementViewModel::*changed)())
{
    // An equal text changes nothing and emits nothing, so a view writing back the same value
    // causes no further signals.
    if (field == pin)
        return;
    wipeText(field);
    // A copy of our own, so that it can be overwritten later.
    field = QString(pin.constData(), pin.size());
    // The field's own signal comes first, then formChanged for the derived properties.
    Q_EMIT(this->*changed)();
    Q_EMIT formChanged();
}

void PinManagementViewModel::setCurrentPin(const QString& pin)
{
    replacePin(currentPin_, pin, &PinManagementViewModel::currentPinChanged);
}

void PinManagementViewModel::setNewPin(const QString& pin)
{
    replacePin(newPin_, pin, &PinManagementViewModel::newPinChanged);
}

void PinManagementViewModel::setConfirmPin(const QString& pin)
{
    replacePin(confirmPin_, pin, &PinManagementViewModel::confirmPinChanged);
}

void PinManagementViewModel::clearPins()
{
    // Each setter emits only for a field that was not already empty.
    setCurrentPin(QString());
    setNewPin(QString());
    setConfirmPin(QString());
}

int PinManagementViewModel::characterCount(const QString& text)
{
    // Grapheme boundaries count user-perceived characters: e followed by a combining acute accent
    // is two UTF-16 units but one character.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The start boundary at 0 is not counted, so an empty text gives 0 and "ab" gives 2.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

bool PinManagementViewModel::sameText(const QString& a, const QString& b)
{
    // The plain comparison runs first and skips normalising in the common case; a precomposed é
    // and e plus a combining accent are equal only after NFC.
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool PinManagementViewModel::hasPin(const DeviceRow& device) const
{
    // pinSetPath_ covers the time after a first PIN was set and before the list reports hasPin;
    // the empty check keeps a device with an empty path from matching it.
    return device.hasPin || (!pinSetPath_.isEmpty() && pinSetPath_ == device.path);
}

bool PinManagementViewModel::pinsCanBeSent() const
{
    return fitsCString(currentPin_) && fitsCString(newPin_) && fitsCString(confirmPin_);
}

QString PinManagementViewModel::validationMessage() const
{
    if (!device_)
        return {};
    // The first failing check wins: invalid character, then length, then mismatch. Nothing is
    // shown until a new PIN is typed, and a mismatch appears only once the confirmation is
    // started.
    if (!pinsCanBeSent())
        return L("Pin.InvalidCharacter");
    if (newPin_.isEmpty())
        return {};
    // Example: with minPinLength 4, a three-character PIN gives the too-short hint with 4 filled
    // in.
    if (characterCount(newPin_) < device_->minPinLength)
        return L("Pin.TooShort").arg(device_->minPinLength);
    if (!confirmPin_.isEmpty() && !sameText(confirmPin_, newPin_))
        return L("Pin.Mismatch");
    return {};
}

bool PinManagementViewModel::canSubmit() const
{
    if (!device_ || isBusy_ || !pinsCanBeSent())
        return false;
    const int length = characterCount(newPin_);
    // Submitting also needs the length within maxPinLength, an equal confirmation, and a current
    // PIN whenever the key counts as having one.
    return length >= device_->minPinLength && length <= device_->maxPinLength && sameText(newPin_, confirmPin_)
        && (!hasPin(*device_) || !currentPin_.isEmpty());
}

void PinManagementViewModel::load(const DeviceRow& device)
{
    // The remembered path survives only a reload of that same key before the list reports its PIN;
    // any other key, or one that reports hasPin, clears it.
    if (device.hasPin || pinSetPath_ != device.path)
        setPinSetPath(QString());
    device_ = device;
    // device_ has no setter, so formChanged is emitted here for the new length limits.
    Q_EMIT formChanged();
    clearPins();
    setStatus(QString(), false);
    setRetries(std::nullopt);
    // Not awaited; retries stay unknown until the read answers.
    refreshRetryCount();
}

QCoro::Task<> PinManagementViewModel::refreshRetryCount()
{
    if (!device_)
        co_return;
    const QPointer<PinManagementViewModel> self(this);
    const QString path = device_->path;
    // Only the latest read sets the count: an earlier one may be of the key
    // the form showed before, or from before a wrong PIN lowered it.
    const std::uint64_t read = ++retryReads_;
    std::optional<BridgeResult> result;
    {
        const DeviceListViewModel::PollingSuspension suspension(deviceList_);
        result = co_await CoreBridge::getRetryCount(path);
    }
    // A failed read leaves retries as they were, which is unknown right after load.
    if (self && read == retryReads_ && result && result->ok)
        setRetries(result->retries);
}

QCoro::Task<> PinManagementViewModel::submit(std::function<void()> onSuccess)
{
    if (!device_ || isBusy_)
        co_return;
    if (!pinsCanBeSent()) {
        setStatus(L("Pin.InvalidCharacter"), true);
        co_return;
    }
    const QPointer<PinManagementViewModel> self(this);
    const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().begin();
    if (!lease) {
        setStatus(L("Operation.Busy.Message"), true);
        co_return;
    }
    setBusy(true);
    setStatus(QString(), false);

    // Copied before the await, so loading another key meanwhile does not change which key the
    // outcome belongs to.
    const DeviceRow device = *device_;
    // Decided before the call: a key counted as having a PIN is changed using the current PIN,
    // otherwise a first PIN is set.
    const bool changing = hasPin(device);
    std::optional<BridgeResult> result;
    {
        const DeviceListViewModel::PollingSuspension suspension(deviceList_);
        if (changing)
            result = co_await CoreBridge::changePin(device.path, currentPin_, newPin_);
        else
            result = co_await CoreBridge::setPin(device.path, newPin_);
    }
    // Ended before the self check, so the gate is freed even when the model is gone.
    lease->end();
    if (!self)
        co_return;

    // The fields are emptied after success and failure alike.
    clearPins();
    setBusy(false);
    if (!result || !result->ok) {
        const QString message = result ? result->localizedDisplayMessage() : QString();
        // A failure must never read as no message at all.
        setStatus(message.isEmpty() ? L("Native.Error.Unknown") : message, true);
        // A wrong current PIN may have lowered the attempts left, so they are read again.
        co_await refreshRetryCount();
        co_return;
    }
    // The message cleared at the start is kept, and the error flag is turned off.
    setStatus(statusMessage_, false);
    // Only a first PIN is remembered by path, so hasPin holds until the list reports it.
    if (!changing)
        setPinSetPath(device.path);
    setShowSuccessAlert(true);
    co_await refreshRetryCount();
    // onSuccess runs after the retry read and only while the model still exists.
    if (self && onSuccess)
        onSuccess();
}

void PinManagementViewModel::setShowSuccessAlert(bool shown)
{
    if (showSuccessAlert_ == shown)
        return;
    showSuccessAlert_ = shown;
    Q_EMIT showSuccessAlertChanged();
}

void PinManagementViewModel::setBusy(bool busy)
{
    if (isBusy_ == busy)
        return;
    isBusy_ = busy;
    Q_EMIT isBusyChanged();
    // Busy also feeds canSubmit, hence formChanged.
    Q_EMIT formChanged();
}

void PinManagementViewModel::setRetries(std::optional<std::int64_t> retries)
{
    if (retries_ == retries)
        return;
    retries_ = retries;
    Q_EMIT retriesChanged();
}

void PinManagementViewModel::setStatus(const QString& message, bool isError)
{
    if (statusMessage_ != message) {
        statusMessage_ = message;
        Q_EMIT statusMessageChanged();
    }
    if (isError_ != isError) {
        isError_ = isError;
        Q_EMIT isErrorChanged();
    }
}

void PinManagementViewModel::setPinSetPath(const QString& path)
{
    if (pinSetPath_ == path)
        return;
    pinSetPath_ = path;
    Q_EMIT pinSetPathChanged();
    // The path feeds hasPin and so canSubmit, hence formChanged.
    Q_EMIT formChanged();
}

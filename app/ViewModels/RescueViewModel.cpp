/*
 * Runs a key's rescue as a small state machine held in step_. start waits for a newly inserted
 * key, asks the bridge to begin the rescue and shows a request code; submit sends back the rescue
 * code the user types. Each library step holds a lease from the shared operation gate and suspends
 * the current device list's polling through OperationBracket. A wait is tied to task_, and
 * cancelTask destroys it so that the waiting coroutine stops at its next check. applyBegin and
 * applyComplete map outcomes to steps or messages, and the setters go through publish.
 */
#include "ViewModels/RescueViewModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QSet>

#include "Localization/LocalizationManager.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "ViewModels/DeviceListViewModel.h"

namespace {

// Candidates are compared by path only, so several with one path count once.
QSet<QString> pathsOf(const QList<RescueCandidate>& candidates)
{
    QSet<QString> paths;
    for (const RescueCandidate& candidate : candidates)
        paths.insert(candidate.path);
    return paths;
}

QString rescueErrorText(const QString& name)
{
    // The library's error name picks the text: WrongCode reads Rescue.Error.WrongCode.
    return L(QStringLiteral("Rescue.Error.") + name);
}

// Polling of a list suspended for the length of one step, resumed and the
// lease ended on every way out.
class OperationBracket {
public:
    explicit OperationBracket(DeviceOperationGate::LeasePtr lease)
        : lease_(std::move(lease)), suspension_(DeviceListViewModel::current())
    {
    }
    ~OperationBracket()
    {
        // Reset explicitly because the body runs before the members are destroyed; without it the
        // lease would end while polling was still suspended.
        suspension_.reset();
        lease_->end();
    }
    OperationBracket(const OperationBracket&) = delete;
    OperationBracket& operator=(const OperationBracket&) = delete;

    const DeviceOperationGate::LeasePtr& lease() const { return lease_; }

private:
    DeviceOperationGate::LeasePtr lease_;
    std::optional<DeviceListViewModel::PollingSuspension> suspension_;
};

} // namespace

RescueViewModel::RescueViewModel(QObject* parent) : QObject(parent) {}

bool RescueViewModel::canClose() const
{
    // The window cannot close while the library works on the key or while a code is being sent.
    return step_ != Step::working && !isSubmitting_;
}

bool RescueViewModel::canSubmit() const
{
    // Whitespace alone is no code; the code itself is sent untrimmed.
    return !isSubmitting_ && !rescueCode_.trimmed().isEmpty();
}

void RescueViewModel::cancelTask()
{
    // Destroying the token makes the task checks in a running wait test false, so the wait stops
    // at its next check; a call already in the bridge still completes.
    task_.reset();
}

void RescueViewModel::reset()
{
    cancelTask();
    path_.reset();
    setStep(Step::intro);
    setRequestCode(QString());
    setRescueCode(QString());
    setErrorMessage(QString());
    setErrorDetail(QString());
    setJustReset(false);
    setCopied(false);
}

void RescueViewModel::cancelWaiting()
{
    cancelTask();
    // Only a wait is undone; a later step keeps its state.
    if (step_ == Step::waitInsert)
        setStep(Step::intro);
}

void RescueViewModel::start()
{
    QPointer<RescueViewModel> self(this);
    // The callback reaches the model through a weak pointer and does nothing once the model is
    // gone.
    DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().begin([self] {
        if (self)
            self->cancelWaiting();
    });
    if (!lease) {
        // Another operation holds the gate, so only the busy alert is raised and the step stays as
        // it was.
        setShowBusyAlert(true);
        return;
    }
    cancelTask();
    setCodeError(QString());
    setErrorMessage(QString());
    setErrorDetail(QString());
    setStep(Step::waitInsert);
    // A fresh token for each start; the previous one was destroyed just above, so an earlier wait
    // cannot act on this one's steps.
    task_ = std::make_unique<QObject>();
    // Not awaited: start returns while the coroutine goes on.
    runStart(std::move(lease), task_.get());
}

QCoro::Task<> RescueViewModel::runStart(DeviceOperationGate::LeasePtr lease, TaskToken task)
{
    QPointer<RescueViewModel> self(this);
    // Lives for the whole coroutine, so the lease and the suspension cover the wait as well as the
    // begin call.
    const OperationBracket bracket(std::move(lease));

    const std::optional<RescueCandidate> key = co_await waitForInsert(task);
    if (!key) {
        // A timeout fails the flow only when the wait was neither cancelled nor its model
        // destroyed; a cancelled wait ends quietly.
        if (task && self)
            fail(L("Rescue.Error.InsertTimeout"), QString());
        co_return;
    }
    // The lease may no longer be active after the wait, and then nothing is sent to the key.
    if (!task || !self || !bracket.lease()->isActive())
        co_return;

    // The lease is made critical and the step set to working, which blocks closing, before the
    // library is asked to change the key.
    bracket.lease()->makeCritical();
    setStep(Step::working);
    const std::optional<RescueOutcome> outcome = co_await CoreBridge::rescueBegin(key->path, key->productName);
    // A request that reached the library is applied even when the window was
    // closed meanwhile: the key may have been changed.
    if (self)
        applyBegin(*key, outcome);
}

QCoro::Task<std::optional<RescueCandidate>> RescueViewModel::waitForInsert(TaskToken task)
{
    Clock& clock = Clock::current();
    // The baseline is the set of keys present at the start, so only a key that appears afterwards
    // is taken.
    QSet<QString> baseline = pathsOf(co_await CoreBridge::rescueCandidates());
    // The deadline is fixed once; a poll started just before it can still return a key.
    const Clock::TimePoint deadline = clock.now() + insertTimeout;
    while (clock.now() < deadline) {
        // The sleep is skipped once the token is gone, and the check after it catches a
        // cancellation during the sleep.
        if (task)
            co_await clock.sleep(insertPollInterval, task.data());
        if (!task)
            co_return std::nullopt;
        const QList<RescueCandidate> candidates = co_await CoreBridge::rescueCandidates();
        for (const RescueCandidate& candidate : candidates) {
            // The first listed path not in the baseline wins when several keys appear at once.
            if (!baseline.contains(candidate.path))
                co_return candidate;
        }
        // A key pulled out leaves the baseline, so its return counts as new.
        baseline.intersect(pathsOf(candidates));
    }
    co_return std::nullopt;
}

void RescueViewModel::applyBegin(const RescueCandidate& key, const std::optional<RescueOutcome>& outcome)
{
    // No outcome at all is reported as a failed read.
    if (!outcome) {
        fail(L("Rescue.Error.ReadFailed"), QString());
        return;
    }
    if (outcome->error) {
        fail(rescueErrorText(*outcome->error), outcome->detail.value_or(QString()));
        return;
    }
    // Remembered for submit, which sends nothing without a path.
    path_ = key.path;
    // A key that is already a Tavix key needs no code; the list refresh is started without being
    // awaited.
    if (outcome->state == QStringLiteral("AlreadyTavixKey")) {
        setStep(Step::alreadyTavixKey);
        if (DeviceListViewModel* list = DeviceListViewModel::current())
            list->refresh();
        return;
    }
    setRequestCode(outcome->requestCode.value_or(QString()));
    setJustReset(outcome->cardModified);
    // A rescue code typed earlier is cleared, so it is never sent with a new request code.
    setRescueCode(QString());
    setStep(Step::awaitingCode);
}

void RescueViewModel::fail(const QString& message, const QString& detail)
{
    setErrorMessage(message);
    setErrorDetail(detail);
    setStep(Step::failed);
}

void RescueViewModel::submit()
{
    // Nothing is sent before a successful begin or with a blank code.
    if (!path_ || !canSubmit())
        return;
    DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().begin();
    if (!lease) {
        setShowBusyAlert(true);
        return;
    }
    // Made critical at once, since the code goes straight to the library.
    lease->makeCritical();
    setSubmitting(true);
    setCodeError(QString());
    // The path and code are passed by value, so later edits to the field do not change what is
    // sent.
    runSubmit(std::move(lease), *path_, rescueCode_);
}

QCoro::Task<> RescueViewModel::runSubmit(DeviceOperationGate::LeasePtr lease, QString path, QString code)
{
    QPointer<RescueViewModel> self(this);
    std::optional<RescueOutcome> outcome;
    {
        // Scoped to the call, so polling resumes and the lease ends before the list is refreshed
        // below.
        const OperationBracket bracket(std::move(lease));
        outcome = co_await CoreBridge::rescueComplete(path, code);
    }
    if (!self)
        co_return;
    setSubmitting(false);
    applyComplete(outcome);
    // Only a completed rescue refreshes the list.
    if (step_ == Step::done) {
        if (DeviceListViewModel* list = DeviceListViewModel::current())
            co_await list->refresh();
    }
}

void RescueViewModel::applyComplete(const std::optional<RescueOutcome>& outcome)
{
    if (!outcome) {
        // No outcome counts as the key not being found, which keeps the code step open.
        setCodeError(L("Rescue.Error.CardNotFound"));
        return;
    }
    if (!outcome->error) {
        setStep(Step::done);
        return;
    }
    const QString& error = *outcome->error;
    static const QSet<QString> codeErrors{QStringLiteral("InvalidCode"), QStringLiteral("CodeIsRequest"),
                                          QStringLiteral("WrongCode")};
    // Failures that leave the key as it was: the key was most likely not there.
    static const QSet<QString> notFound{QStringLiteral("ReadFailed"), QStringLiteral("NotAwaitingCode"),
                                        QStringLiteral("Cancelled")};
    // Code errors stay on the code step, as does a not-found error that left the key unchanged;
    // any other error, including a not-found one after the key was modified, ends the flow on the
    // failed step.
    if (codeErrors.contains(error))
        setCodeError(rescueErrorText(error));
    else if (notFound.contains(error) && !outcome->cardModified)
        setCodeError(L("Rescue.Error.CardNotFound"));
    else
        fail(rescueErrorText(error), outcome->detail.value_or(QString()));
}

void RescueViewModel::copy(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
    setCopied(true);
    // Not awaited, so copy returns at once and the flag drops after copiedDuration.
    clearCopiedLater();
}

QCoro::Task<> RescueViewModel::clearCopiedLater()
{
    QPointer<RescueViewModel> self(this);
    co_await Clock::current().sleep(copiedDuration, this);
    // The model may be gone by the time the sleep ends.
    if (self)
        setCopied(false);
}

void RescueViewModel::copyEmail()
{
    // The request code fills the template's first placeholder.
    copy(L("Rescue.Email.Template").arg(requestCode_));
}

void RescueViewModel::setRescueCode(const QString& code)
{
    publish(rescueCode_, code, &RescueViewModel::rescueCodeChanged);
    // The code error is cleared even when the text is unchanged.
    setCodeError(QString());
}

void RescueViewModel::setShowBusyAlert(bool shown)
{
    publish(showBusyAlert_, shown, &RescueViewModel::showBusyAlertChanged);
}

void RescueViewModel::setStep(Step step) { publish(step_, step, &RescueViewModel::stepChanged); }
void RescueViewModel::setRequestCode(const QString& code) { publish(requestCode_, code, &RescueViewModel::requestCodeChanged); }
void RescueViewModel::setJustReset(bool value) { publish(justReset_, value, &RescueViewModel::justResetChanged); }
void RescueViewModel::setCodeError(const QString& error) { publish(codeError_, error, &RescueViewModel::codeErrorChanged); }
void RescueViewModel::setErrorMessage(const QString& message)
{
    publish(errorMessage_, message, &RescueViewModel::errorMessageChanged);
}
void RescueViewModel::setErrorDetail(const QString& detail)
{
    publish(errorDetail_, detail, &RescueViewModel::errorDetailChanged);
}
void RescueViewModel::setSubmitting(bool submitting)
{
    publish(isSubmitting_, submitting, &RescueViewModel::isSubmittingChanged);
}
void RescueViewModel::setCopied(bool copied) { publish(copied_, copied, &RescueViewModel::copiedChanged); }

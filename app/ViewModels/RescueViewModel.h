// The rescue of a key that lost its Tavix marker: the user starts, inserts the
// key, sends the request code to the maker and types in the rescue code that
// comes back. Holds a device-operation lease from the start (critical once a
// key was found, and again for the submission) and suspends the main window's
// device polling while it works. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "Models/BridgeRecords.h"
#include "Services/DeviceOperationGate.h"

class RescueViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(QString requestCode READ requestCode NOTIFY requestCodeChanged)
    Q_PROPERTY(bool justReset READ justReset NOTIFY justResetChanged)
    Q_PROPERTY(QString rescueCode READ rescueCode WRITE setRescueCode NOTIFY rescueCodeChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY codeErrorChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString errorDetail READ errorDetail NOTIFY errorDetailChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(bool showBusyAlert READ showBusyAlert WRITE setShowBusyAlert NOTIFY showBusyAlertChanged)
public:
    enum class Step { intro, waitInsert, working, awaitingCode, done, alreadyTavixKey, failed };
    Q_ENUM(Step)

    static constexpr std::chrono::milliseconds insertPollInterval{250};
    static constexpr std::chrono::milliseconds insertTimeout{120000};
    static constexpr std::chrono::milliseconds copiedDuration{2000};

    explicit RescueViewModel(QObject* parent = nullptr);

    Step step() const { return step_; }
    const QString& requestCode() const { return requestCode_; }
    bool justReset() const { return justReset_; }
    const QString& rescueCode() const { return rescueCode_; }
    // Every assignment also clears codeError.
    void setRescueCode(const QString& code);
    // Empty when there is none.
    const QString& codeError() const { return codeError_; }
    const QString& errorMessage() const { return errorMessage_; }
    // Empty when the library sent none.
    const QString& errorDetail() const { return errorDetail_; }
    bool isSubmitting() const { return isSubmitting_; }
    bool copied() const { return copied_; }
    bool showBusyAlert() const { return showBusyAlert_; }
    void setShowBusyAlert(bool shown);
    // The key being rescued, once the library answered its request.
    const std::optional<QString>& path() const { return path_; }

    bool canClose() const;
    bool canSubmit() const;

    // Back to the introduction with empty codes (the window was shown).
    void reset();
    // Stops waiting for the key (cancel button, window closed, lease taken over).
    void cancelWaiting();
    void start();
    void submit();
    void copy(const QString& text);
    void copyRequestCode() { copy(requestCode_); }
    void copyEmail();

Q_SIGNALS:
    void stepChanged();
    void requestCodeChanged();
    void justResetChanged();
    void rescueCodeChanged();
    void codeErrorChanged();
    void errorMessageChanged();
    void errorDetailChanged();
    void isSubmittingChanged();
    void copiedChanged();
    void showBusyAlertChanged();

private:
    // A running start procedure is cancelled by destroying its token, which
    // also ends the procedure's sleep at once.
    using TaskToken = QPointer<QObject>;

    QCoro::Task<> runStart(DeviceOperationGate::LeasePtr lease, TaskToken task);
    QCoro::Task<> runSubmit(DeviceOperationGate::LeasePtr lease, QString path, QString code);
    QCoro::Task<> clearCopiedLater();
    static QCoro::Task<std::optional<RescueCandidate>> waitForInsert(TaskToken task);
    void applyBegin(const RescueCandidate& key, const std::optional<RescueOutcome>& outcome);
    void applyComplete(const std::optional<RescueOutcome>& outcome);
    void fail(const QString& message, const QString& detail);
    void cancelTask();

    // Observers hear every assignment, also of an unchanged value.
    template <typename T>
    void publish(T& field, const T& value, void (RescueViewModel::*changed)())
    {
        field = value;
        Q_EMIT(this->*changed)();
    }
    void setStep(Step step);
    void setRequestCode(const QString& code);
    void setJustReset(bool value);
    void setCodeError(const QString& error);
    void setErrorMessage(const QString& message);
    void setErrorDetail(const QString& detail);
    void setSubmitting(bool submitting);
    void setCopied(bool copied);

    Step step_ = Step::intro;
    QString requestCode_;
    bool justReset_ = false;
    QString rescueCode_;
    QString codeError_;
    QString errorMessage_;
    QString errorDetail_;
    bool isSubmitting_ = false;
    bool copied_ = false;
    bool showBusyAlert_ = false;
    std::optional<QString> path_;
    // The token of the running start procedure; null when there is none.
    std::unique_ptr<QObject> task_;
};

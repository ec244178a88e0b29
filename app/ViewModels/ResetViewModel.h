// The guided factory reset of one key: check that the key may be reset, wait
// for the user to unplug it and plug it back in, reset it with a marker
// rewrite, offer to retry a failed rewrite on the session the library keeps
// open, and publish the outcome. Holds the device-operation lease for the
// whole flow and makes it critical while the key is written. Main thread only.
#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Models/BridgeRecords.h"
#include "Services/DeviceOperationGate.h"

class DeviceListViewModel;

class ResetViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Step step READ step NOTIFY stepChanged)
    Q_PROPERTY(GuidedPhase guidedPhase READ guidedPhase NOTIFY guidedPhaseChanged)
    Q_PROPERTY(bool isSuccess READ isSuccess NOTIFY isSuccessChanged)
    Q_PROPERTY(bool showBusyAlert READ showBusyAlert WRITE setShowBusyAlert NOTIFY showBusyAlertChanged)
    Q_PROPERTY(bool isEngaged READ isEngaged NOTIFY isEngagedChanged)
    Q_PROPERTY(bool isRewriteBusy READ isRewriteBusy NOTIFY isRewriteBusyChanged)
public:
    enum class Step { warning, guided, working, retryRewrite, result };
    Q_ENUM(Step)
    enum class GuidedPhase { waitingForUnplug, waitingForReplug, readyToContinue };
    Q_ENUM(GuidedPhase)

    // The key-check statuses that allow a reset.
    static const QStringList allowedKeyChecks;

    // A failure message split for the alert: the first paragraph, and the
    // rest (paragraphs rejoined by a blank line) when there is more than one.
    struct FailureText {
        QString informative;
        std::optional<QString> accessory;
    };
    static FailureText splitFailureMessage(const QString& message);

    explicit ResetViewModel(QObject* parent = nullptr);
    ~ResetViewModel() override;

    // Absent while the check runs; else the library's status name.
    const std::optional<QString>& keyCheck() const { return keyCheck_; }
    bool isKeyBlocked() const;
    QString keyBlockedMessage() const;
    bool canProceed() const;

    Step step() const { return step_; }
    GuidedPhase guidedPhase() const { return guidedPhase_; }
    bool isSuccess() const { return isSuccess_; }
    const std::optional<QString>& resultMessage() const { return resultMessage_; }
    bool showBusyAlert() const { return showBusyAlert_; }
    void setShowBusyAlert(bool shown);
    bool isEngaged() const { return isEngaged_; }
    bool markerLost() const { return markerLost_; }
    // A retry or a release of the pending rewrite runs; both are refused
    // until it ends, so one press gives one outcome.
    bool isRewriteBusy() const { return rewriteBusy_; }
    const std::optional<DeviceRow>& device() const { return device_; }
    const std::optional<std::int64_t>& retryHandle() const { return retryHandle_; }
    const std::optional<QString>& resetPath() const { return resetPath_; }
    const std::optional<QString>& originalPath() const { return originalPath_; }
    // The replugged key's path, else the loaded key's.
    std::optional<QString> currentPath() const;

    // Set by the detail screen; called when another operation takes the
    // guided lease away.
    std::function<void()> onExternalCancel;

    void configure(DeviceListViewModel* deviceList);
    void load(const DeviceRow& device);
    void proceedToGuided();
    void backToWarning();
    QCoro::Task<> startReset();
    QCoro::Task<> retryPendingRewrite();
    QCoro::Task<> abandonRewrite();
    void startOver();

Q_SIGNALS:
    void keyCheckChanged();
    void stepChanged();
    void guidedPhaseChanged();
    void isSuccessChanged();
    void resultMessageChanged();
    void showBusyAlertChanged();
    void isEngagedChanged();
    void isRewriteBusyChanged();
    // A failure to show in a warning alert; the text is the failure message
    // (the text of "Native.Error.Unknown" when there is none).
    void failurePresented(const QString& message);

private:
    void runKeyCheck(const QString& path);
    QCoro::Task<> performKeyCheck(QString path, std::shared_ptr<bool> cancelled);
    void observeHotplug();
    void dropObservation();
    void handleDevicesChanged(const QList<DeviceRow>& rows);
    void finish(const std::optional<BridgeResult>& result);
    void endLease();
    void resumeListPolling();
    void presentFailure();

    void setKeyCheck(std::optional<QString> status);
    void setStep(Step step);
    void setGuidedPhase(GuidedPhase phase);
    void setSuccess(bool success);
    void setResultMessage(std::optional<QString> message);
    void setEngaged(bool engaged);
    void setRewriteBusy(bool busy);

    std::optional<QString> keyCheck_;
    std::optional<std::int64_t> retryHandle_;
    bool markerLost_ = false;
    std::shared_ptr<bool> checkCancel_;
    DeviceOperationGate::LeasePtr lease_;
    bool showBusyAlert_ = false;
    Step step_ = Step::warning;
    GuidedPhase guidedPhase_ = GuidedPhase::waitingForUnplug;
    bool isSuccess_ = false;
    std::optional<QString> resultMessage_;
    bool isEngaged_ = false;
    bool rewriteBusy_ = false;
    std::optional<DeviceRow> device_;
    std::optional<std::int64_t> targetVendorId_;
    std::optional<std::int64_t> targetProductId_;
    std::optional<QString> originalPath_;
    std::optional<QString> resetPath_;
    QPointer<DeviceListViewModel> deviceList_;
    QMetaObject::Connection subscription_;
    // Bumped whenever the observation is dropped, so list values already
    // queued for an older observation are ignored.
    std::uint64_t subscriptionGeneration_ = 0;
    // Paths still connected when the unplug was recognised: the keys that
    // never left. A replug is only taken from a path outside this set, so a
    // second key of the same model is never mistaken for the one being reset.
    QSet<QString> stayedConnected_;
};

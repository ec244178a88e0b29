// The keys unlocked by a touch in this run of the application, and the touch
// check that unlocks them. Nothing is stored: a key unplugged (no longer
// listed) must be touched again. Main thread only; the library call runs on
// the bridge's pool.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <cstdint>

#include "Models/BridgeRecords.h"

class DeviceListViewModel;

class DeviceUnlockViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QSet<QString> unlockedPaths READ unlockedPaths NOTIFY unlockedPathsChanged)
    Q_PROPERTY(bool isVerifying READ isVerifying NOTIFY isVerifyingChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool isTavixBlocked READ isTavixBlocked NOTIFY isTavixBlockedChanged)
public:
    // How long the library waits for the touch.
    static constexpr std::int32_t touchTimeoutMs = 30000;

    explicit DeviceUnlockViewModel(QObject* parent = nullptr);

    const QSet<QString>& unlockedPaths() const { return unlockedPaths_; }
    bool isUnlocked(const QString& path) const { return unlockedPaths_.contains(path); }
    // A touch check that set it is still running.
    bool isVerifying() const { return isVerifying_; }
    // The message of the last failed or refused check; empty when there is none.
    const QString& lastError() const { return lastError_; }
    bool hasLastError() const { return !lastError_.isEmpty(); }
    // The last check found a key that is not one of the maker's.
    bool isTavixBlocked() const { return isTavixBlocked_; }
    // Number of touch checks started so far.
    std::int64_t generation() const { return generation_; }

    // Follows the list's devices (the current list once, then each new one,
    // each delivered later on the main thread) and forgets unlocked paths
    // that are no longer listed. Replaces an earlier subscription.
    void configure(DeviceListViewModel* deviceList);

    // The detail screen's own changes after a reset.
    void insertUnlockedPath(const QString& path);
    void removeUnlockedPath(const QString& path);
    // What the touch gate clears before it starts a check.
    void clearMessages();

    // Asks the key for a touch through the operation gate. A later call
    // overtakes an earlier one: the earlier one's outcome is dropped.
    QCoro::Task<> verifyTouch(DeviceRow device);

Q_SIGNALS:
    void unlockedPathsChanged();
    void isVerifyingChanged();
    void lastErrorChanged();
    void isTavixBlockedChanged();

private:
    void pruneUnlockedPaths(const QList<DeviceRow>& stillConnected);
    void setVerifying(bool verifying);
    void setLastError(const QString& message);
    void setTavixBlocked(bool blocked);

    QSet<QString> unlockedPaths_;
    bool isVerifying_ = false;
    QString lastError_;
    bool isTavixBlocked_ = false;
    std::int64_t generation_ = 0;
    // The call whose start set isVerifying; only it clears it.
    std::int64_t verifyingSetBy_ = 0;
    QPointer<DeviceListViewModel> deviceList_;
    QMetaObject::Connection devicesSubscription_;
};

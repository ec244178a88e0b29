// Lets one device operation run at a time and tells the shell when quitting
// must be refused. A lease is cancellable (a later begin takes the gate over
// and calls its cancel action) or critical (nobody can take it over). A lease
// made critical by makeCritical also prevents quitting. Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class DeviceOperationGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isQuitBlocked READ isQuitBlocked NOTIFY isQuitBlockedChanged)
public:
    class Lease {
    public:
        void end();
        bool isActive() const;
        void makeCritical();

        bool isCritical() const { return isCritical_; }
        bool preventsQuit() const { return preventsQuit_; }

    private:
        friend class DeviceOperationGate;
        Lease(std::function<void()> cancel, bool critical, DeviceOperationGate* gate)
            : cancel_(std::move(cancel)), isCritical_(critical), gate_(gate) {}

        std::function<void()> cancel_;
        bool isCritical_ = false;
        bool preventsQuit_ = false;
        QPointer<DeviceOperationGate> gate_;
    };
    using LeasePtr = std::shared_ptr<Lease>;

    explicit DeviceOperationGate(QObject* parent = nullptr) : QObject(parent) {}

    static DeviceOperationGate& shared();

    // A new active lease, or null when a critical lease holds the gate. A
    // lease without a cancel action is critical from the start.
    LeasePtr begin(std::function<void()> cancel = {}, bool critical = false);

    bool isQuitBlocked() const { return isQuitBlocked_; }
    const LeasePtr& current() const { return current_; }

Q_SIGNALS:
    void isQuitBlockedChanged(bool blocked);

private:
    void updateQuitBlocked();

    bool isQuitBlocked_ = false;
    LeasePtr current_;
};

/*
 * Keeps at most one current lease. begin() refuses while a critical lease holds the gate;
 * otherwise it takes over the cancellable one, clearing current_ and updating the quit state
 * before calling the old lease's cancel action, so that action already finds the gate free. A
 * lease points back only through a QPointer, and updateQuitBlocked emits only when the blocked
 * flag flips.
 */
#include "Services/DeviceOperationGate.h"

DeviceOperationGate& DeviceOperationGate::shared()
{
    static DeviceOperationGate* gate = new DeviceOperationGate;
    return *gate;
}

DeviceOperationGate::LeasePtr DeviceOperationGate::begin(std::function<void()> cancel, bool critical)
{
    if (current_) {
        if (current_->isCritical_)
            return nullptr;
        const LeasePtr dropped = std::move(current_);
        current_.reset();
        updateQuitBlocked();
        if (dropped->cancel_)
            dropped->cancel_();
    }
    // A call without a cancel action still gives a critical lease, e.g. begin() alone. It does not
    // block quitting until makeCritical is called.
    const bool isCritical = !cancel || critical;
    current_ = LeasePtr(new Lease(std::move(cancel), isCritical, this));
    updateQuitBlocked();
    return current_;
}

void DeviceOperationGate::updateQuitBlocked()
{
    const bool blocked = current_ && current_->preventsQuit_;
    if (blocked != isQuitBlocked_) {
        isQuitBlocked_ = blocked;
        Q_EMIT isQuitBlockedChanged(blocked);
    }
}

void DeviceOperationGate::Lease::end()
{
    DeviceOperationGate* gate = gate_;
    if (gate && gate->current_.get() == this) {
        // The lease is held until the block ends, since resetting current_ could otherwise destroy
        // this lease while end() is still running.
        const LeasePtr keepAlive = std::move(gate->current_);
        gate->current_.reset();
        gate->updateQuitBlocked();
    }
}

bool DeviceOperationGate::Lease::isActive() const
{
    return gate_ && gate_->current_.get() == this;
}

void DeviceOperationGate::Lease::makeCritical()
{
    isCritical_ = true;
    preventsQuit_ = true;
    if (gate_)
        gate_->updateQuitBlocked();
}

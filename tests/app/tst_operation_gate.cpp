// One device operation at a time: cancellable and critical leases, take-over,
// and the quit block.
#include <QSignalSpy>
#include <QtTest>

#include <memory>

#include "Services/DeviceOperationGate.h"

// Each test makes its own gate, except the last one, which checks the process-wide shared gate.
class OperationGateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void leaseWithoutCancelActionIsCritical()
    {
        DeviceOperationGate gate;
        // An empty cancel action makes the lease critical even with the flag false. It still does
        // not prevent quitting; in these tests only makeCritical sets preventsQuit.
        const auto first = gate.begin({}, false);
        QVERIFY(first);
        QVERIFY(first->isCritical());
        QVERIFY(!first->preventsQuit());
        QVERIFY(!gate.begin([] {}, false));
        QVERIFY(!gate.begin({}, true));
        QVERIFY(first->isActive());
        QVERIFY(!gate.isQuitBlocked());
        first->end();
        QVERIFY(!first->isActive());
        // Once the holder ends its lease, the gate is free for a new one.
        QVERIFY(gate.begin({}, false));
    }

    void criticalFlagMakesACancellableLeaseCritical()
    {
        DeviceOperationGate gate;
        int cancelled = 0;
        // A true second argument makes the lease critical even though it has a cancel action.
        const auto lease = gate.begin([&] { ++cancelled; }, true);
        QVERIFY(lease->isCritical());
        QVERIFY(!gate.begin([] {}));
        // A refused begin leaves the holder alone: its cancel action is not run.
        QCOMPARE(cancelled, 0);
    }

    void takingOverCancelsTheOldLeaseOnce()
    {
        DeviceOperationGate gate;
        int cancelled = 0;
        bool gateWasFreeDuringCancel = false;
        std::shared_ptr<DeviceOperationGate::Lease> old;
        old = gate.begin([&] {
            ++cancelled;
            // By the time the cancel action runs, the gate has already been cleared and the old
            // lease deactivated, so calling end here does nothing.
            gateWasFreeDuringCancel = gate.current() == nullptr && !old->isActive();
            old->end(); // what a holder's cancel action does: harmless now
        });
        QVERIFY(old && !old->isCritical());
        const auto next = gate.begin({});
        QVERIFY(next);
        QCOMPARE(cancelled, 1);
        QVERIFY(gateWasFreeDuringCancel);
        QVERIFY(!old->isActive());
        QVERIFY(next->isActive());
        // Ending a stale lease, even twice, must not touch the lease that took over.
        old->end();
        old->end();
        QVERIFY(next->isActive());
        QCOMPARE(gate.current(), next);
        next->end();
        QCOMPARE(cancelled, 1);
    }

    void quitBlockFollowsTheCurrentLeaseAndNotifiesOnChangesOnly()
    {
        DeviceOperationGate gate;
        QSignalSpy spy(&gate, &DeviceOperationGate::isQuitBlockedChanged);
        const auto lease = gate.begin([] {});
        QCOMPARE(spy.count(), 0);
        // Only a change of the quit block emits the signal, and the signal carries the new value
        // (true, then false).
        lease->makeCritical();
        QVERIFY(lease->isCritical() && lease->preventsQuit());
        QVERIFY(gate.isQuitBlocked());
        QCOMPARE(spy.count(), 1);
        lease->makeCritical(); // same value again: no notification
        QCOMPARE(spy.count(), 1);
        QVERIFY(!gate.begin([] {}));
        QCOMPARE(spy.count(), 1);
        lease->end();
        QVERIFY(!gate.isQuitBlocked());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toBool(), true);
        QCOMPARE(spy.at(1).at(0).toBool(), false);
        lease->end();
        QCOMPARE(spy.count(), 2);
    }

    void leaseThatIsNoLongerCurrentDoesNotBlockQuit()
    {
        DeviceOperationGate gate;
        QSignalSpy spy(&gate, &DeviceOperationGate::isQuitBlockedChanged);
        const auto old = gate.begin([] {});
        const auto next = gate.begin([] {});
        // The quit block follows the current lease only. Making the replaced lease critical
        // changes neither the gate nor the signal, and the current lease can still be taken over.
        old->makeCritical();
        QVERIFY(old->isCritical() && old->preventsQuit());
        QVERIFY(!gate.isQuitBlocked());
        QCOMPARE(spy.count(), 0);
        // The current lease is still cancellable.
        const auto third = gate.begin({});
        QVERIFY(third);
        QVERIFY(!next->isActive());
    }

    void takingOverFromAQuitBlockingLeaseIsRefused()
    {
        DeviceOperationGate gate;
        const auto lease = gate.begin([] {});
        lease->makeCritical();
        // A quit-blocking lease refuses a take-over, whatever critical flag the new request
        // carries.
        QVERIFY(!gate.begin({}, false));
        QVERIFY(lease->isActive());
        QVERIFY(gate.isQuitBlocked());
        lease->end();
    }

    void leaseOutlivingItsGate()
    {
        // The lease outlives its gate: it reads as inactive afterwards, but end and makeCritical
        // stay callable, and preventsQuit still reflects the lease's own flag.
        DeviceOperationGate::LeasePtr lease;
        {
            DeviceOperationGate gate;
            lease = gate.begin([] {});
        }
        QVERIFY(!lease->isActive());
        lease->end();
        lease->makeCritical();
        QVERIFY(lease->preventsQuit());
    }

    void sharedGateIsOne()
    {
        // shared() returns the same instance on every call.
        QCOMPARE(&DeviceOperationGate::shared(), &DeviceOperationGate::shared());
        QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());
    }
};

QTEST_GUILESS_MAIN(OperationGateTest)
#include "tst_operation_gate.moc"

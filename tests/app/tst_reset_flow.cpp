// The guided factory reset against the real core library and simulated keys
// with the brand rules on: key check, unplug and replug, the write with its
// lease and polling bracket, a failed marker write with retry or abandon, and
// the keys that must never be taken for the one being reset.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoro/QCoroTask>

#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "support/HeldCalls.h"
#include "support/Polling.h"
#include "support/SimFido.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "support/TestMaker.h"

using Step = ResetViewModel::Step;
using Phase = ResetViewModel::GuidedPhase;

// What the rest of the application sees at each step change (a bridge call
// may finish before the model awaits it, so the step is read as it changes).
struct StepRecord {
    Step step;
    bool quitBlocked;
    int suspensions;
    std::chrono::milliseconds interval;
};

class StepRecorder {
public:
    StepRecorder(ResetViewModel& model, DeviceListViewModel& list)
    {
        QObject::connect(&model, &ResetViewModel::stepChanged, &context_, [this, &model, &list] {
            records.append({model.step(), DeviceOperationGate::shared().isQuitBlocked(), list.suspendCount(),
                            list.currentInterval()});
        });
    }
    QList<Step> steps() const
    {
        QList<Step> result;
        for (const StepRecord& record : records)
            result.append(record.step);
        return result;
    }
    QList<StepRecord> records;

private:
    QObject context_;
};

class ResetFlowTest : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir_;
    TavixTestMaker maker_;
    SimFido sim_{SIMFIDO_DIR, false};
    int nextKey_ = 0;

    // A fresh path for every key: the core keeps key status per path for the
    // whole run.
    std::string newPath() { return "/dev/hidraw-reset-" + std::to_string(++nextKey_); }

    // A marked key that answers touches at once.
    std::string addResettableKey()
    {
        const std::string path = newPath();
        maker_.addMarkedKey(path);
        sim_.set_touch(path.c_str(), 1, 0);
        return path;
    }

    static std::optional<DeviceRow> rowOf(const DeviceListViewModel& list, const std::string& path)
    {
        for (const DeviceRow& row : list.devices()) {
            if (row.path == QString::fromStdString(path))
                return row;
        }
        return std::nullopt;
    }

    // The model loaded for the key at path, its check done, in the guided step.
    void startGuided(DeviceListViewModel& list, ResetViewModel& model, const std::string& path)
    {
        refreshNow(list);
        const std::optional<DeviceRow> row = rowOf(list, path);
        QVERIFY(row);
        model.configure(&list);
        model.load(*row);
        QTRY_VERIFY(model.keyCheck().has_value());
        QCOMPARE(*model.keyCheck(), QStringLiteral("Verified"));
        model.proceedToGuided();
        QCOMPARE(model.step(), Step::guided);
    }

    // Unplugs the key and plugs it back in, as the user does, with the
    // key's reset window open.
    void unplugAndReplug(DeviceListViewModel& list, ResetViewModel& model, const std::string& path)
    {
        sim_.unplug(path.c_str());
        QVERIFY(pollUntil(list, [&] { return model.guidedPhase() == Phase::waitingForReplug; }));
        sim_.replug(path.c_str());
        sim_.set_touch(path.c_str(), 1, 0);
        sim_.set_ms_since_plug(path.c_str(), 0);
        QVERIFY(pollUntil(list, [&] { return model.guidedPhase() == Phase::readyToContinue; }));
        QCOMPARE(model.resetPath(), std::optional(QString::fromStdString(path)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(settingsDir_.isValid());
        maker_.installSettings(settingsDir_.path().toStdString(), true);
    }

    void init()
    {
        sim_.reset_all();
        sim_.inject("fido_dev_make_cred", 0, 0);
    }

    void cleanup() { QVERIFY(!DeviceOperationGate::shared().current()); }

    void keyCheckStatuses()
    {
        const std::string marked = newPath();
        maker_.addMarkedKey(marked);
        const std::string forged = newPath();
        maker_.addKey(forged);
        maker_.addFactoryCredential(forged);
        maker_.addForgedMarkerCredential(forged);
        DeviceRow forgedRow;
        forgedRow.path = QString::fromStdString(forged);

        ResetViewModel model;
        DeviceRow markedRow;
        markedRow.path = QString::fromStdString(marked);
        HeldCalls opening(sim_, "fido_dev_open");
        model.load(markedRow);
        // While the check runs nothing may proceed.
        QTRY_COMPARE(sim_.blocked_now(), size_t(1));
        QVERIFY(!model.keyCheck());
        QVERIFY(!model.canProceed());
        model.proceedToGuided();
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!DeviceOperationGate::shared().current());
        opening.release();
        QTRY_VERIFY(model.keyCheck().has_value());
        QCOMPARE(*model.keyCheck(), QStringLiteral("Verified"));
        QVERIFY(model.canProceed());
        QVERIFY(!model.isKeyBlocked());

        model.load(forgedRow);
        QTRY_VERIFY(model.keyCheck().has_value());
        QCOMPARE(*model.keyCheck(), QStringLiteral("NotTavixKey"));
        QVERIFY(model.isKeyBlocked());
        QVERIFY(!model.canProceed());
        QCOMPARE(model.keyBlockedMessage(), L("Tavix.Check.NotTavixKey"));
    }

    // A check that finishes after another key was loaded must not stick.
    void staleKeyCheckIsDropped()
    {
        const std::string forged = newPath();
        maker_.addKey(forged);
        maker_.addFactoryCredential(forged);
        maker_.addForgedMarkerCredential(forged);
        const std::string marked = newPath();
        maker_.addMarkedKey(marked);
        ResetViewModel model;
        DeviceRow first;
        first.path = QString::fromStdString(forged);
        DeviceRow second;
        second.path = QString::fromStdString(marked);
        QList<std::optional<QString>> shown;
        connect(&model, &ResetViewModel::keyCheckChanged, this, [&] { shown.append(model.keyCheck()); });
        // The first check is still running when the second key is loaded;
        // the library answers the two in turn.
        HeldCalls opening(sim_, "fido_dev_open");
        model.load(first);
        QTRY_COMPARE(sim_.blocked_now(), size_t(1));
        model.load(second);
        opening.release();
        QTRY_VERIFY(model.keyCheck().has_value());
        QCOMPARE(*model.keyCheck(), QStringLiteral("Verified"));
        QVERIFY(CoreBridge::pool().waitForDone(30000));
        QCoreApplication::processEvents();
        // The first answer never showed.
        QCOMPARE(shown, (QList<std::optional<QString>>{std::nullopt, std::nullopt, QStringLiteral("Verified")}));
    }

    void guidedResetRewritesTheMarker()
    {
        const std::string path = addResettableKey();
        DeviceListViewModel list;
        ResetViewModel model;
        startGuided(list, model, path);
        QVERIFY(model.isEngaged());
        QCOMPARE(model.guidedPhase(), Phase::waitingForUnplug);
        QCOMPARE(list.currentInterval(), DeviceListViewModel::fastInterval);
        const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().current();
        QVERIFY(lease && !lease->isCritical());
        QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());

        unplugAndReplug(list, model, path);

        // Someone else holds one suspension throughout: the flow must add
        // exactly one and take exactly one away.
        list.suspendPolling();
        QSignalSpy failures(&model, &ResetViewModel::failurePresented);
        StepRecorder recorder(model, list);
        QCoro::Task<> write = model.startReset();
        if (model.step() == Step::working) // the library is still at work
            QCOMPARE(list.suspendCount(), 2);
        QCoro::waitFor(std::move(write));
        QCOMPARE(recorder.steps(), (QList<Step>{Step::working, Step::result}));
        const StepRecord working = recorder.records.first();
        QVERIFY(working.quitBlocked);
        QCOMPARE(working.interval, DeviceListViewModel::normalInterval);
        QVERIFY(lease->isCritical());

        QCOMPARE(model.step(), Step::result);
        QVERIFY(model.isSuccess());
        QCOMPARE(model.resultMessage(), std::optional(L("Tavix.Success.Message")));
        QVERIFY(!model.markerLost());
        QVERIFY(model.isEngaged());
        QCOMPARE(list.suspendCount(), 1);
        QVERIFY(!DeviceOperationGate::shared().current());
        QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());
        QCOMPARE(failures.count(), 0);
        QVERIFY(maker_.hasValidMarker(path));
        QCOMPARE(model.currentPath(), std::optional(QString::fromStdString(path)));
        list.resumePolling();

        // The detail screen reloads the replugged key: the next attempt
        // starts from its path.
        model.load(*rowOf(list, path));
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!model.isEngaged());
        QCOMPARE(model.resetPath(), std::optional(QString::fromStdString(path)));
        QTRY_VERIFY(model.keyCheck().has_value());
        model.proceedToGuided();
        QCOMPARE(model.originalPath(), std::optional(QString::fromStdString(path)));
        QVERIFY(!model.resetPath());
        model.backToWarning();
    }

    void failedMarkerWriteIsRetried()
    {
        const std::string path = addResettableKey();
        DeviceListViewModel list;
        ResetViewModel model;
        startGuided(list, model, path);
        unplugAndReplug(list, model, path);
        sim_.set_drop_writes(path.c_str(), 1);

        QCoro::waitFor(model.startReset());
        QCOMPARE(model.step(), Step::retryRewrite);
        QVERIFY(model.retryHandle().has_value());
        QCOMPARE(model.resultMessage(), std::optional(L("Tavix.Retry.Message")));
        QVERIFY(DeviceOperationGate::shared().isQuitBlocked());
        QCOMPARE(list.suspendCount(), 1);

        // Still failing: the same handle comes back and the screen stays.
        const std::optional<std::int64_t> handle = model.retryHandle();
        QCoro::waitFor(model.retryPendingRewrite());
        QCOMPARE(model.step(), Step::retryRewrite);
        QCOMPARE(model.retryHandle(), handle);
        QCOMPARE(list.suspendCount(), 1);

        sim_.set_drop_writes(path.c_str(), 0);
        StepRecorder recorder(model, list);
        QCoro::waitFor(model.retryPendingRewrite());
        QCOMPARE(recorder.steps(), (QList<Step>{Step::working, Step::result}));
        QVERIFY(recorder.records.first().quitBlocked);
        QCOMPARE(recorder.records.first().suspensions, 1);
        QCOMPARE(recorder.records.last().suspensions, 0);
        QCOMPARE(model.step(), Step::result);
        QVERIFY(model.isSuccess());
        QVERIFY(!model.retryHandle());
        QCOMPARE(model.resultMessage(), std::optional(L("Tavix.Success.Message")));
        QCOMPARE(list.suspendCount(), 0);
        QVERIFY(!DeviceOperationGate::shared().isQuitBlocked());
        QVERIFY(maker_.hasValidMarker(path));
    }

    void abandonedRewriteIsReleased()
    {
        const std::string path = addResettableKey();
        DeviceListViewModel list;
        ResetViewModel model;
        startGuided(list, model, path);
        unplugAndReplug(list, model, path);
        sim_.inject("fido_dev_make_cred", 0x27, -1); // operation denied, every time

        QCoro::waitFor(model.startReset());
        QCOMPARE(model.step(), Step::retryRewrite);
        QSignalSpy failures(&model, &ResetViewModel::failurePresented);
        QCoro::waitFor(model.abandonRewrite());

        QCOMPARE(model.step(), Step::result);
        QVERIFY(!model.isSuccess());
        QVERIFY(model.markerLost());
        QVERIFY(!model.retryHandle());
        QCOMPARE(model.resultMessage(), std::optional(L("Tavix.Error.RewriteFailed")));
        QCOMPARE(failures.count(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), L("Tavix.Error.RewriteFailed"));
        QCOMPARE(list.suspendCount(), 0);
        QVERIFY(!DeviceOperationGate::shared().current());
        // The library let go of the key: it can be read again, without marker.
        const std::optional<TavixCheckResult> check = QCoro::waitFor(CoreBridge::tavixCheck(QString::fromStdString(path)));
        QVERIFY(check);
        QCOMPARE(check->status, QStringLiteral("NotTavixKey"));
    }

    void expiredResetWindowLeavesTheKeyAlone()
    {
        const std::string path = addResettableKey();
        DeviceListViewModel list;
        ResetViewModel model;
        startGuided(list, model, path);
        unplugAndReplug(list, model, path);
        sim_.set_ms_since_plug(path.c_str(), 15000);

        QSignalSpy failures(&model, &ResetViewModel::failurePresented);
        QCoro::waitFor(model.startReset());
        QCOMPARE(model.step(), Step::result);
        QVERIFY(!model.isSuccess());
        QVERIFY(!model.markerLost());
        QCOMPARE(model.resultMessage(), std::optional(L("Tavix.Error.ResetWindowExpired")));
        QCOMPARE(failures.count(), 1);
        QCOMPARE(list.suspendCount(), 0);
        QVERIFY(!DeviceOperationGate::shared().current());
        QVERIFY(maker_.hasValidMarker(path));

        // Try again: back to the warning with a fresh check, no lease held.
        model.startOver();
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!model.isEngaged());
        QVERIFY(!model.resultMessage());
        QTRY_VERIFY(model.keyCheck().has_value());
        QCOMPARE(*model.keyCheck(), QStringLiteral("Verified"));
    }

    void busyGateAndExternalCancel()
    {
        const std::string path = addResettableKey();
        DeviceListViewModel list;
        ResetViewModel model;
        refreshNow(list);
        model.configure(&list);
        model.load(*rowOf(list, path));
        QTRY_VERIFY(model.keyCheck().has_value());

        // Another operation writes: the busy alert and nothing else.
        DeviceOperationGate::LeasePtr other = DeviceOperationGate::shared().begin();
        model.proceedToGuided();
        QVERIFY(model.showBusyAlert());
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!model.isEngaged());
        QCOMPARE(DeviceOperationGate::shared().current(), other);
        QCOMPARE(list.currentInterval(), DeviceListViewModel::normalInterval);
        other->end();
        model.setShowBusyAlert(false);

        // Another operation takes the gate while the replug is awaited.
        model.proceedToGuided();
        QCOMPARE(model.step(), Step::guided);
        other = DeviceOperationGate::shared().begin([] {});
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!model.isEngaged());
        QCOMPARE(list.currentInterval(), DeviceListViewModel::normalInterval);
        other->end();

        // The detail screen's cancel handling runs when it is set.
        int externalCancels = 0;
        model.onExternalCancel = [&] {
            ++externalCancels;
            model.backToWarning();
        };
        model.proceedToGuided();
        other = DeviceOperationGate::shared().begin([] {});
        QCOMPARE(externalCancels, 1);
        QCOMPARE(model.step(), Step::warning);
        other->end();

        // Loading a key ends a guided flow and frees the gate.
        model.proceedToGuided();
        QVERIFY(DeviceOperationGate::shared().current());
        model.load(*rowOf(list, path));
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!model.isEngaged());
        QVERIFY(!DeviceOperationGate::shared().current());
        QCOMPARE(list.currentInterval(), DeviceListViewModel::normalInterval);

        // Abandoning without a pending rewrite still reports a lost marker.
        QSignalSpy failures(&model, &ResetViewModel::failurePresented);
        QCoro::waitFor(model.abandonRewrite());
        QCOMPARE(model.step(), Step::result);
        QVERIFY(model.markerLost());
        QCOMPARE(model.resultMessage(), std::optional(L("Tavix.Error.RewriteFailed")));
        QCOMPARE(failures.count(), 1);
    }

    // Two keys of the same model: the one that never left must not complete
    // the replug (continuing would erase it).
    void sameModelKeyThatStayedIsNeverTaken()
    {
        const std::string target = addResettableKey();
        const std::string other = addResettableKey();
        DeviceListViewModel list;
        ResetViewModel model;
        startGuided(list, model, target);

        sim_.unplug(target.c_str());
        QVERIFY(pollUntil(list, [&] { return model.guidedPhase() == Phase::waitingForReplug; }));
        // Any later list value (a full refresh, another key plugged in) is
        // evaluated again: the other key is still not the replugged one.
        refreshNow(list);
        QCoreApplication::processEvents();
        QCOMPARE(model.guidedPhase(), Phase::waitingForReplug);
        QVERIFY(!model.resetPath());

        sim_.replug(target.c_str());
        QVERIFY(pollUntil(list, [&] { return model.guidedPhase() == Phase::readyToContinue; }));
        QCOMPARE(model.resetPath(), std::optional(QString::fromStdString(target)));

        // Unplugged again: back to waiting, and the key that left in the
        // meantime counts as new once it is back.
        sim_.unplug(target.c_str());
        sim_.unplug(other.c_str());
        QVERIFY(pollUntil(list, [&] { return model.guidedPhase() == Phase::waitingForReplug; }));
        QVERIFY(!model.resetPath());
        sim_.replug(other.c_str());
        QVERIFY(pollUntil(list, [&] { return model.guidedPhase() == Phase::readyToContinue; }));
        QCOMPARE(model.resetPath(), std::optional(QString::fromStdString(other)));

        model.backToWarning();
        QVERIFY(!DeviceOperationGate::shared().current());
    }
};

QTEST_MAIN(ResetFlowTest)
#include "tst_reset_flow.moc"

// The device list's polling and selection, with time and application activity
// driven by the test and the library's documents scripted by the stand-in.
#include <QSignalSpy>
#include <QtTest>
#include <QCoro/QCoroTask>

#include "CoreStub.h"
#include "Services/AppActivity.h"
#include "Services/Clock.h"
#include "ViewModels/DeviceListViewModel.h"

using namespace std::chrono_literals;

namespace {

// The two library functions whose documents these tests script.
constexpr const char* kManifest = "tavix_core_enumerate_manifest";
constexpr const char* kDevices = "tavix_core_enumerate_devices";

// One row; `detail` tells a full listing's row (true) from a manifest's.
QJsonObject row(const QString& path, bool detail, std::optional<bool> pending = std::nullopt)
{
    // The DisplayName prefix shows whether a row came from the full listing or the manifest.
    // HasPin follows `detail`, so the two kinds of row also differ there.
    QJsonObject object{{"Path", path},
                       {"DisplayName", detail ? "Full " + path : "Manifest " + path},
                       {"ProductName", "tavix.example Pelmo v1.2"},
                       {"Manufacturer", "Tavix"},
                       {"VendorId", 4176},
                       {"ProductId", 1031},
                       {"IsFido2", true},
                       {"SupportsCredman", true},
                       {"SupportsPin", true},
                       {"SupportsBiometrics", false},
                       {"HasPin", detail},
                       {"MaxPinLength", 63},
                       {"MinPinLength", 4}};
    // The key is written only when a value is given, so full listings never carry TavixPending.
    if (pending)
        object.insert("TavixPending", *pending);
    return object;
}

// Builds a compact JSON array with one row per path, marking the paths in `pending` with
// TavixPending true, and scripts it as the function's document.
void script(const char* function, const QStringList& paths, bool detail, const QStringList& pending = {})
{
    QJsonArray array;
    for (const QString& path : paths)
        array.append(row(path, detail, pending.contains(path) ? std::optional<bool>(true) : std::nullopt));
    corestub_set_document(function, QJsonDocument(array).toJson(QJsonDocument::Compact).constData());
}

// The library's view of the connected keys: manifest and full listing alike.
void connected(const QStringList& paths, const QStringList& pending = {})
{
    // The pending marks go on the manifest only; the full listing has no marker.
    script(kManifest, paths, false, pending);
    script(kDevices, paths, true);
}

QStringList pathsOf(const DeviceListViewModel& list)
{
    QStringList paths;
    for (const DeviceRow& row : list.devices())
        paths << row.path;
    return paths;
}

// Runs one poll tick to completion.
void tick(DeviceListViewModel& list)
{
    QCoro::waitFor(list.pollTick());
}

} // namespace

// The manual clock and activity are members, so they live for the whole test case once installed
// as current.
class DeviceListTest : public QObject {
    Q_OBJECT
    ManualClock clock_;
    ManualAppActivity activity_;

private Q_SLOTS:
    void initTestCase()
    {
        // From here on, sleeps and activity changes in the view model go through the test's
        // objects.
        Clock::setCurrent(&clock_);
        AppActivity::setCurrent(&activity_);
    }
    void init()
    {
        corestub_reset();
        // Every test starts with the application active.
        activity_.setActive(true);
    }
    void cleanup()
    {
        // No loop may still be sleeping after a test, so each test that starts watching must stop
        // it. No document may be left unreleased.
        QCOMPARE(clock_.sleepers(), 0);
        QCOMPARE(corestub_outstanding(), 0);
    }

    // Runs first: the process's first calls are the ones that initialise. A
    // library that could not be started lists nothing, whatever it answers,
    // until an attempt succeeds.
    void nothingIsListedUntilTheLibraryStarts()
    {
        // Two failures, then a success. refresh() makes the first attempt, the first tick the
        // second, and the second tick the third.
        const int results[] = {1, 1, 0};
        corestub_set_initialize_results(results, 3);
        connected({"/dev/a"});
        DeviceListViewModel list;
        QSignalSpy unavailable(&list, &DeviceListViewModel::isCoreUnavailableChanged);
        QCoro::waitFor(list.refresh());
        QVERIFY(list.isCoreUnavailable());
        QVERIFY(list.devices().isEmpty());
        tick(list);
        QVERIFY(list.isCoreUnavailable());
        QVERIFY(list.devices().isEmpty());
        // The signal fired once on entering the unavailable state. The second failure did not fire
        // it again; the success brings the count to 2.
        QCOMPARE(unavailable.count(), 1);

        tick(list);
        QVERIFY(!list.isCoreUnavailable());
        QCOMPARE(pathsOf(list), QStringList({"/dev/a"}));
        QCOMPARE(unavailable.count(), 2);
    }

    void refreshListsAndKeepsTheSelectionByPath()
    {
        DeviceListViewModel list;
        // Each refresh sets busy and then clears it, which gives two signals.
        QSignalSpy busy(&list, &DeviceListViewModel::isBusyChanged);
        QSignalSpy selection(&list, &DeviceListViewModel::selectedDeviceIDChanged);
        connected({"/dev/a", "/dev/b"});
        QCoro::waitFor(list.refresh());
        QCOMPARE(pathsOf(list), QStringList({"/dev/a", "/dev/b"}));
        QCOMPARE(busy.count(), 2);
        QVERIFY(!list.isBusy());
        // Nothing is selected until a path is set.
        QVERIFY(!list.selectedDevice());

        list.setSelectedDeviceID("/dev/b");
        QCOMPARE(list.selectedDevice()->displayName, "Full /dev/b");
        // /dev/b is still listed, at a new position, so the selection stays and no signal fires.
        connected({"/dev/c", "/dev/b"});
        QCoro::waitFor(list.refresh());
        QCOMPARE(list.selectedDeviceID(), "/dev/b");
        QCOMPARE(selection.count(), 1);

        connected({"/dev/c"});
        // /dev/b is gone, so the selection is cleared and the signal fires a second time.
        QCoro::waitFor(list.refresh());
        QVERIFY(list.selectedDeviceID().isEmpty());
        QVERIFY(!list.selectedDevice());
        QCOMPARE(selection.count(), 2);

        // A failed listing empties the list.
        list.setSelectedDeviceID("/dev/c");
        // A NULL full listing empties the list and also clears the selection.
        corestub_set_document(kDevices, nullptr);
        QCoro::waitFor(list.refresh());
        QVERIFY(list.devices().isEmpty());
        QVERIFY(list.selectedDeviceID().isEmpty());
    }

    void tickWithUnchangedPathsOpensNoKey()
    {
        DeviceListViewModel list;
        connected({"/dev/a", "/dev/b"});
        QCoro::waitFor(list.refresh());
        QSignalSpy changed(&list, &DeviceListViewModel::devicesChanged);

        // refresh() asks only for the full listing, so both manifest calls come from the two
        // ticks. Neither tick finds new paths, so neither fetches a full listing.
        tick(list);
        // The same keys in another order: still no full listing, order kept.
        script(kManifest, {"/dev/b", "/dev/a"}, false);
        tick(list);
        QCOMPARE(corestub_call_count(kManifest), 2);
        QCOMPARE(corestub_call_count(kDevices), 1);
        QCOMPARE(pathsOf(list), QStringList({"/dev/a", "/dev/b"}));
        QCOMPARE(changed.count(), 0);

        // A failed manifest changes nothing.
        corestub_set_document(kManifest, "null");
        script(kDevices, {}, true);
        tick(list);
        QCOMPARE(corestub_call_count(kDevices), 1);
        QCOMPARE(list.devices().size(), 2);
    }

    void changedPathsBringTheFullListing()
    {
        DeviceListViewModel list;
        connected({"/dev/a", "/dev/b"});
        QCoro::waitFor(list.refresh());
        list.setSelectedDeviceID("/dev/b");

        // /dev/c is new, so the tick fetches the full listing; /dev/b is still there, so the
        // selection stays.
        connected({"/dev/a", "/dev/b", "/dev/c"});
        tick(list);
        QCOMPARE(corestub_call_count(kDevices), 2);
        QCOMPARE(pathsOf(list), QStringList({"/dev/a", "/dev/b", "/dev/c"}));
        QCOMPARE(list.selectedDeviceID(), "/dev/b");

        // /dev/b is removed, so the selection is cleared.
        connected({"/dev/a", "/dev/c"});
        tick(list);
        QCOMPARE(pathsOf(list), QStringList({"/dev/a", "/dev/c"}));
        QVERIFY(list.selectedDeviceID().isEmpty());
    }

    void inactiveApplicationMergesTheManifest()
    {
        DeviceListViewModel list;
        connected({"/dev/a", "/dev/b"});
        QCoro::waitFor(list.refresh());
        // The loop sleeps on the manual clock, so it never ticks here on its own. Watching is what
        // lets the list react to activity changes later on.
        list.startWatching();
        activity_.setActive(false);
        list.setSelectedDeviceID("/dev/b");

        // b unplugged, c and d plugged in; d's marker check is still pending.
        connected({"/dev/c", "/dev/a", "/dev/d"}, {"/dev/d"});
        tick(list);
        QCOMPARE(corestub_call_count(kDevices), 1);
        QCOMPARE(pathsOf(list), QStringList({"/dev/c", "/dev/a"}));
        QCOMPARE(list.devices().at(0).displayName, "Manifest /dev/c");
        QCOMPARE(list.devices().at(1).displayName, "Full /dev/a"); // known row kept
        QVERIFY(list.needsFullRefresh());
        QVERIFY(list.selectedDeviceID().isEmpty());

        // Nothing changed while inactive: nothing happens.
        tick(list);
        QCOMPARE(corestub_call_count(kDevices), 1);

        // Becoming active starts a tick that fetches the full list.
        activity_.setActive(true);
        QTRY_COMPARE(corestub_call_count(kDevices), 2);
        QTRY_VERIFY(!list.isRefreshing());
        // /dev/d appears now because the full listing carries no pending marker.
        QCOMPARE(pathsOf(list), QStringList({"/dev/c", "/dev/a", "/dev/d"}));
        QCOMPARE(list.devices().at(0).displayName, "Full /dev/c");
        QVERIFY(!list.needsFullRefresh());
        list.stopWatching();
    }

    void becomingActiveWaitsWhileSuspended()
    {
        DeviceListViewModel list;
        connected({"/dev/a"});
        list.startWatching();
        activity_.setActive(false);
        // No refresh came first, so /dev/a is a new path to an empty list; being inactive, the
        // tick only marks a full refresh as needed.
        tick(list);
        QVERIFY(list.needsFullRefresh());
        list.suspendPolling();
        // While suspended, becoming active starts nothing; the only manifest call is the earlier
        // tick's.
        activity_.setActive(true);
        QVERIFY(!list.isRefreshing()); // no tick was started
        QCOMPARE(corestub_call_count(kManifest), 1);
        list.resumePolling();
        // After resuming, the tick makes the full listing that was marked as needed.
        tick(list);
        QCOMPARE(corestub_call_count(kDevices), 1);
        list.stopWatching();
    }

    void refreshDuringATickBecomesAPendingFullRefresh()
    {
        DeviceListViewModel list;
        connected({"/dev/a"});
        QCoro::waitFor(list.refresh());
        corestub_hold(kManifest);
        QCoro::Task<> running = list.pollTick();
        QTRY_COMPARE(corestub_waiting(kManifest), 1);
        QVERIFY(list.isRefreshing());

        QSignalSpy busy(&list, &DeviceListViewModel::isBusyChanged);
        // The tick holds the guard, so refresh() does not list. It only sets and clears busy and
        // marks a full refresh as needed.
        QCoro::waitFor(list.refresh());
        QCOMPARE(busy.count(), 2);
        QVERIFY(!list.isBusy());
        QVERIFY(list.needsFullRefresh());
        QCOMPARE(corestub_call_count(kDevices), 1);

        // The tick that held the guard makes the full listing, though the
        // paths did not change.
        corestub_release(kManifest);
        // The held tick now finishes and performs the pending full listing, bringing the listing
        // calls to 2.
        QCoro::waitFor(std::move(running));
        QCOMPARE(corestub_call_count(kDevices), 2);
        QVERIFY(!list.needsFullRefresh());
        QVERIFY(!list.isRefreshing());
    }

    void suspendingWhileATickWaitsDropsTheManifest()
    {
        DeviceListViewModel list;
        connected({"/dev/a"});
        QCoro::waitFor(list.refresh());
        connected({"/dev/a", "/dev/b"});
        corestub_hold(kManifest);
        QCoro::Task<> running = list.pollTick();
        QTRY_COMPARE(corestub_waiting(kManifest), 1);
        // Suspending while the manifest call is blocked makes the tick drop that manifest, so the
        // new /dev/b is not taken in.
        list.suspendPolling();
        corestub_release(kManifest);
        QCoro::waitFor(std::move(running));
        QVERIFY(!list.isRefreshing());
        QCOMPARE(corestub_call_count(kDevices), 1);
        QCOMPARE(pathsOf(list), QStringList({"/dev/a"}));

        // A full refresh runs whether or not polling is suspended.
        QCoro::waitFor(list.refresh());
        QCOMPARE(pathsOf(list), QStringList({"/dev/a", "/dev/b"}));
    }

    void suspensionIsCounted()
    {
        DeviceListViewModel list;
        // Resuming more times than suspending stops at 0 rather than going negative; two suspends
        // and one resume leave 1.
        list.suspendPolling();
        list.resumePolling();
        list.resumePolling();
        QCOMPARE(list.suspendCount(), 0);
        list.suspendPolling();
        list.suspendPolling();
        list.resumePolling();
        QCOMPARE(list.suspendCount(), 1);

        // The loop does not tick while suspended.
        connected({"/dev/a"});
        // The loop sleeps 2500 ms. Waking while suspended runs no tick, and the loop goes back to
        // sleep.
        list.startWatching();
        QCOMPARE(clock_.sleepers(), 1);
        clock_.advance(2500ms);
        QCOMPARE(corestub_call_count(kManifest), 0);
        // After resuming, the next wake ticks. The manifest's /dev/a is new to the empty list, so
        // a full listing follows.
        list.resumePolling();
        QCOMPARE(clock_.sleepers(), 1);
        clock_.advance(2500ms);
        QTRY_COMPARE(corestub_call_count(kDevices), 1);
        QTRY_COMPARE(clock_.sleepers(), 1);
        QCOMPARE(pathsOf(list), QStringList({"/dev/a"}));
        list.stopWatching();
    }

    // The loop's pause between ticks: after each step of the table the clock
    // has moved by `advance`, and the manifest has been asked `ticks` times.
    void pollingIntervalAndFastPolling()
    {
        // fastAfter, when set, switches fast polling on or off after the step.
        struct Step {
            std::chrono::milliseconds advance;
            int ticks;
            std::optional<bool> fastAfter;
        };
        // Traced: the first tick comes at 2500 ms, and its next sleep of 2500 ms has already begun
        // when fast polling is switched on. So 1000 ms brings no tick and 1500 ms brings tick 2.
        // After that, sleeps are 1000 ms, giving tick 3 and then tick 4, even though fast polling
        // is switched off after tick 3. Then 1000 ms brings no tick and 1500 ms brings tick 5.
        const Step steps[] = {
            {2499ms, 0, {}}, {1ms, 1, true},
            // Fast polling takes effect from the next sleep on.
            {1000ms, 1, {}}, {1500ms, 2, {}}, {1000ms, 3, false},
            {1000ms, 4, {}}, {1000ms, 4, {}}, {1500ms, 5, {}},
        };
        DeviceListViewModel list;
        connected({});
        list.startWatching();
        QCOMPARE(list.currentInterval(), 2500ms);
        for (const Step& step : steps) {
            clock_.advance(step.advance);
            // A tick runs between the wake-up and the next sleep.
            QTRY_COMPARE(clock_.sleepers(), 1);
            QCOMPARE(corestub_call_count(kManifest), step.ticks);
            if (step.fastAfter) {
                list.setFastPolling(*step.fastAfter);
                QCOMPARE(list.currentInterval(), *step.fastAfter ? 1000ms : 2500ms);
            }
        }
        list.stopWatching();
    }

    void watchingStartsOnceAndStopsAtOnce()
    {
        DeviceListViewModel first;
        DeviceListViewModel second;
        QCOMPARE(DeviceListViewModel::current(), nullptr);
        // current() is the list that most recently started watching. Starting first again makes it
        // current but starts no second loop: one sleeper per list.
        first.startWatching();
        second.startWatching();
        QCOMPARE(DeviceListViewModel::current(), &second);
        first.startWatching();
        QCOMPARE(DeviceListViewModel::current(), &first);
        QCOMPARE(clock_.sleepers(), 2);

        // Stopping ends the loop's sleep at once; the current list stays.
        first.stopWatching();
        QVERIFY(!first.isWatching());
        QCOMPARE(clock_.sleepers(), 1);
        QCOMPARE(DeviceListViewModel::current(), &first);
        // Only the second list's loop is left to wake, and after its tick it sleeps again.
        clock_.advance(5000ms);
        QTRY_COMPARE(corestub_call_count(kManifest), 1); // second's tick only
        QTRY_COMPARE(clock_.sleepers(), 1);

        // Observers are gone: activity changes reach only the watching list.
        activity_.setActive(false);
        connected({"/dev/a"});
        tick(first);
        QCOMPARE(corestub_call_count(kDevices), 1); // first still thinks it is active
        second.stopWatching();
    }

    // The list is destroyed while watching; current() must then be null, and its loop must leave
    // no sleeper, which cleanup() checks.
    void currentIsWeak()
    {
        {
            DeviceListViewModel list;
            list.startWatching();
            QCOMPARE(DeviceListViewModel::current(), &list);
        }
        QCOMPARE(DeviceListViewModel::current(), nullptr);
    }

    // The setters notify even when the value does not change, so each pair of equal assignments
    // gives two signals.
    void observableFieldsNotifyOnEveryAssignment()
    {
        DeviceListViewModel list;
        QSignalSpy selection(&list, &DeviceListViewModel::selectedDeviceIDChanged);
        QSignalSpy locked(&list, &DeviceListViewModel::isSelectionLockedChanged);
        list.setSelectedDeviceID("/dev/x");
        list.setSelectedDeviceID("/dev/x");
        list.setSelectionLocked(true);
        list.setSelectionLocked(true);
        QCOMPARE(selection.count(), 2);
        QCOMPARE(locked.count(), 2);
        QVERIFY(list.isSelectionLocked());
    }
};

// Runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(DeviceListTest)
#include "tst_stub_device_list.moc"

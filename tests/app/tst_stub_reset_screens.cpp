// The reset screens and the outcomes of the reset flow, with the library's
// answers scripted: every key-check status, every shape of a reset result,
// the failure alert, the working screen's countdown and each step's form.
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <QCoro/QCoroTask>

#include "CoreStub.h"
#include "Localization/LocalizationManager.h"
#include "Services/Clock.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "Theme/ThemeManager.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "Views/ResetFailureAlert.h"
#include "Views/SymbolLabel.h"
#include "Views/ResetView.h"
#include "support/PrivateSettings.h"
#include "support/Screenshots.h"
#include "support/Windows.h"

using Step = ResetViewModel::Step;
using Phase = ResetViewModel::GuidedPhase;

namespace {
// The one device path in every scripted list and in the retry-count calls that release held stub
// calls, so the listed key and those calls refer to the same device.
const char* const kPath = "/dev/hidraw-screens";

// Builds the document the stub returns for device enumeration: an empty JSON array when withKey is
// false, which the list reads as the key being unplugged, otherwise a one-row array for the key at
// kPath. Tests switch between the two and refresh to act out an unplug and a replug.
QByteArray deviceListJson(bool withKey)
{
    if (!withKey)
        return "[]";
    return QByteArray("[{\"Path\":\"") + kPath
        + "\",\"DisplayName\":\"Tavix Pelmo\",\"ProductName\":\"tavix.example Pelmo v1.2\",\"Manufacturer\":\"Tavix\","
          "\"VendorId\":4176,\"ProductId\":1031,\"IsFido2\":true,\"SupportsCredman\":false,\"SupportsPin\":true,"
          "\"SupportsBiometrics\":false,\"HasPin\":false,\"MaxPinLength\":63,\"MinPinLength\":4,\"TavixPending\":null}]";
}

// Parses the keyed list and takes its first row. The result of listFromJson is dereferenced
// without a check, so this relies on the fixed document parsing into a non-empty list.
DeviceRow keyRow()
{
    return DeviceRow::listFromJson(deviceListJson(true))->first();
}

// Builds a reset-result document as the stub returns it from the reset calls. errorCode and
// tavixError pass through text() and become JSON strings or null, while markerRewritten,
// retryHandle and technicalDetail are pasted in raw, so callers pass JSON literals such as "true",
// "null", "3" or an already quoted string. For example, resultJson(false, "Unknown",
// "RewriteFailedRetryable", "false", "3") gives Ok false, that error, MarkerRewritten false and
// RetryHandle 3.
QByteArray resultJson(bool ok, const char* errorCode, const char* tavixError, const char* markerRewritten,
                      const char* retryHandle, const char* technicalDetail = "null")
{
    // A null pointer becomes JSON null, anything else is wrapped in quotes with no escaping, so
    // the values must not hold quotes or backslashes.
    const auto text = [](const char* value) {
        return value ? QByteArray("\"") + value + "\"" : QByteArray("null");
    };
    // UserMessage and Retries are the same in every document built here; only the other fields
    // vary between rows.
    return QByteArray("{\"Ok\":") + (ok ? "true" : "false") + ",\"ErrorCode\":" + text(errorCode)
        + ",\"UserMessage\":\"\",\"TechnicalDetail\":" + technicalDetail + ",\"Retries\":null,\"TavixError\":"
        + text(tavixError) + ",\"MarkerRewritten\":" + markerRewritten + ",\"RetryHandle\":" + retryHandle + "}";
}

// Sets the stub's answer for the named core function. A null QByteArray, as the "no document" rows
// pass, reaches the stub as nullptr, so the model sees a missing answer rather than a document.
void script(const char* function, const QByteArray& document)
{
    corestub_set_document(function, document.isNull() ? nullptr : document.constData());
}

// Looks up a descendant by object name and type. It aborts the whole run with qFatal instead of
// returning null, so a renamed or retyped widget fails at once rather than crashing later on a
// null pointer.
template <typename T>
T* child(QWidget* view, const char* name)
{
    T* found = view->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

QString symbolText(QWidget* view, const char* name)
{
    return child<SymbolLabel>(view, name)->text();
}


// The widget in the light and the dark theme.
void shot(QWidget* widget, const QString& name)
{
    // A hidden widget is shown at a fixed size and the helper waits until it is exposed, so the
    // grab has content. A widget that is already visible, such as an alert, keeps its own size. A
    // failed QVERIFY here returns only from this helper, not from the calling test.
    if (!widget->isVisible()) {
        widget->resize(680, 600);
        widget->show();
        QVERIFY(QTest::qWaitForWindowExposed(widget));
    }
    // Dark comes first and light last, so light is left applied afterwards, matching the theme
    // that initTestCase sets for every other check.
    for (const ThemeManager::Theme theme : {ThemeManager::Theme::dark, ThemeManager::Theme::light}) {
        ThemeManager::apply(theme);
        QCoreApplication::processEvents();
        // Files are named by screen and theme, for example reset-working followed by the stored
        // value of the theme.
        screenshots::save(widget, QStringLiteral("reset-%1-%2").arg(name, ThemeManager::storedValue(theme)));
    }
}

} // namespace

// Runs with a ManualClock installed as the current Clock, so the working screen's countdown moves
// only when a test calls advance, and sleepers() counts the sleeps still pending.
class ResetScreensTest : public QObject {
    Q_OBJECT

    ManualClock clock_;
    // Kept for the whole run; initTestCase switches to it before any theme is applied.
    PrivateSettings settings_;

    // A view on a model loaded for the scripted key, its check answered.
    struct Screen {
        ResetViewModel model;
        // Declared after model because it takes &model: members are built in declaration order,
        // and the view is destroyed before the model it points at.
        ResetView view{&model};
    };
    // Scripts the check answer, loads the key row and waits until the check has an answer. The
    // QTRY_VERIFY sits in a lambda that is called at once, because the macro returns on failure
    // and a function returning a pointer cannot hold that bare return. A timeout still records the
    // failure, but the screen is returned.
    std::unique_ptr<Screen> loadedScreen(const char* status = "Verified")
    {
        script("tavix_core_tavix_check", QByteArray("{\"Status\":\"") + status + "\"}");
        // Kept on the heap so the pair is never moved, since moving would leave the view pointing
        // at the old model.
        auto screen = std::make_unique<Screen>();
        screen->model.load(keyRow());
        [&] { QTRY_VERIFY(screen->model.keyCheck().has_value()); }();
        return screen;
    }

    // A view on a model that follows the polled list, in which the scripted
    // key is listed and its check passes.
    struct ListedScreen {
        // The list comes first, so it outlives the model that configure attaches to it, and the
        // view goes before both.
        DeviceListViewModel list;
        ResetViewModel model;
        ResetView view{&model};

        // Scripts a passing check and a listed key, then refreshes once and waits for it, so the
        // list already holds the key when the model is attached.
        ListedScreen()
        {
            script("tavix_core_tavix_check", "{\"Status\":\"Verified\"}");
            script("tavix_core_enumerate_devices", deviceListJson(true));
            QCoro::waitFor(list.refresh());
            model.configure(&list);
        }

        // The key leaves the list and comes back, as a guided reset awaits.
        void replug()
        {
            // Requires the model to be in the guided unplug phase, so callers proceed first. Each
            // refresh is awaited and its phase checked before the next change, so the model sees
            // the key absent before it comes back.
            script("tavix_core_enumerate_devices", deviceListJson(false));
            QCoro::waitFor(list.refresh());
            QTRY_COMPARE(model.guidedPhase(), Phase::waitingForReplug);
            script("tavix_core_enumerate_devices", deviceListJson(true));
            QCoro::waitFor(list.refresh());
            QTRY_COMPARE(model.guidedPhase(), Phase::readyToContinue);
        }
    };

private Q_SLOTS:
    // Runs once: isolated settings, a light baseline theme, the manual clock before any model or
    // view exists, and the folder for screenshots, whose creation must succeed.
    void initTestCase()
    {
        // No stored theme choice, and none that another program stores meanwhile.
        settings_.use();
        ThemeManager::apply(ThemeManager::Theme::light);
        Clock::setCurrent(&clock_);
        QVERIFY(QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR)));
    }

    // Puts the stub back into its reset state before each test function and data row, so scripted
    // answers, holds and call counts start afresh.
    void init() { corestub_reset(); }

    void cleanup()
    {
        // Countdowns of screens that are gone end at their next tick.
        clock_.advance(std::chrono::seconds(1));
        // Waits until every pending sleep has woken and returned, so no countdown ticks on into
        // the next test. Leftover failure alerts are deleted, and a lease still held is ended so
        // the next test's proceed is not refused as busy.
        QTRY_COMPARE(clock_.sleepers(), 0);
        for (QMessageBox* box : windows::visibleAlerts())
            delete box;
        if (const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().current())
            lease->end();
    }

    void keyCheckStatus_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("blockedMessageKey");
        // A missing document is read as Unknown and still allows the reset, as the "no document"
        // row shows.
        QTest::newRow("not required") << QByteArray("{\"Status\":\"NotRequired\"}") << "NotRequired" << true << "";
        QTest::newRow("verified") << QByteArray("{\"Status\":\"Verified\"}") << "Verified" << true << "";
        QTest::newRow("unknown") << QByteArray("{\"Status\":\"Unknown\"}") << "Unknown" << true << "";
        QTest::newRow("no document") << QByteArray() << "Unknown" << true << "";
        QTest::newRow("not a Tavix key")
            << QByteArray("{\"Status\":\"NotTavixKey\"}") << "NotTavixKey" << false << "Tavix.Check.NotTavixKey";
        QTest::newRow("reset unavailable") << QByteArray("{\"Status\":\"ResetUnavailable\"}") << "ResetUnavailable"
                                           << false << "Tavix.Check.ResetUnavailable";
        // A status the model does not know is reported as it is and blocks proceeding, but it has
        // no message key, so the check section stays hidden.
        QTest::newRow("status added later") << QByteArray("{\"Status\":\"Quarantined\"}") << "Quarantined" << false
                                            << "";
    }

    void keyCheckStatus()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, status);
        QFETCH(bool, allowed);
        QFETCH(QString, blockedMessageKey);
        script("tavix_core_tavix_check", document);
        ResetViewModel model;
        ResetView view(&model);
        auto* proceed = child<QPushButton>(&view, "proceedButton");
        auto* checkSection = child<QWidget>(&view, "checkSection");

        // Holds the check call until a second stub call arrives. That second call is the
        // retry-count request below, so every assertion in between sees the check still pending.
        corestub_set_rendezvous(2); // the check waits for a second call
        model.load(keyRow());
        QVERIFY(!model.keyCheck());
        QVERIFY(!checkSection->isHidden());
        QVERIFY(!child<QWidget>(&view, "checkingRow")->isHidden());
        QVERIFY(child<QWidget>(&view, "blockedLabel")->isHidden());
        QVERIFY(!proceed->isEnabled());
        // While the check is pending, proceeding stays on the warning step and takes no lease from
        // the gate.
        model.proceedToGuided();
        QCOMPARE(model.step(), Step::warning);
        QVERIFY(!DeviceOperationGate::shared().current());
        // Only the blocked rows take this picture, and both write the same file name.
        if (!blockedMessageKey.isEmpty())
            shot(&view, QStringLiteral("warning-checking"));

        // The retry-count request is only there to be the second call that releases the held
        // check; its own result is ignored.
        QCoro::waitFor(CoreBridge::getRetryCount(QString::fromLatin1(kPath)));
        QTRY_VERIFY(model.keyCheck().has_value());
        QCOMPARE(*model.keyCheck(), status);
        QCOMPARE(proceed->isEnabled(), allowed);
        QCOMPARE(model.isKeyBlocked(), !blockedMessageKey.isEmpty());
        // The section shows only when a blocked message exists, so it is hidden both for allowed
        // statuses and for the unknown one.
        QCOMPARE(checkSection->isHidden(), blockedMessageKey.isEmpty());
        QVERIFY(child<QWidget>(&view, "checkingRow")->isHidden());
        if (!blockedMessageKey.isEmpty()) {
            QCOMPARE(symbolText(&view, "blockedLabel"), L(blockedMessageKey));
            shot(&view, QStringLiteral("warning-blocked-%1").arg(status));
        }

        // Proceeding is refused without a lease unless the status allows it.
        model.proceedToGuided();
        // A lease is taken only when the reset is allowed; cleanup ends it.
        QCOMPARE(model.step(), allowed ? Step::guided : Step::warning);
        QCOMPARE(bool(DeviceOperationGate::shared().current()), allowed);
    }

    // Without a loaded device no check is started, so the section stays hidden and proceeding
    // stays disabled.
    void modelWithoutDeviceShowsNoCheckingRow()
    {
        ResetViewModel model;
        ResetView view(&model);
        QVERIFY(child<QWidget>(&view, "checkSection")->isHidden());
        QVERIFY(!child<QPushButton>(&view, "proceedButton")->isEnabled());
    }

    void resetOutcome_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("message"); // empty: absent
        QTest::addColumn<bool>("markerLost");
        QTest::addColumn<QString>("alert"); // empty: none

        // The rewrite flag decides the message: a success with MarkerRewritten true shows the
        // success message, one with null shows none.
        QTest::newRow("rewritten") << resultJson(true, "Ok", nullptr, "true", "null") << Step::result << true
                                   << L("Tavix.Success.Message") << false << QString();
        QTest::newRow("success without rewrite flag")
            << resultJson(true, "Ok", nullptr, "null", "null") << Step::result << true << QString() << false
            << QString();
        // A retryable rewrite failure that comes with a handle leads to the retry screen with no
        // alert. The same error with a null handle, in the loop below, ends on the result step
        // with an alert instead.
        QTest::newRow("pending rewrite") << resultJson(false, "Unknown", "RewriteFailedRetryable", "false", "3")
                                         << Step::retryRewrite << false << L("Tavix.Retry.Message") << false
                                         << QString();
        // Each named error ends on the result step. Its localized text is both the shown message
        // and the alert, and the marker counts as lost only for RewriteFailed.
        for (const char* name : {"NoTrustedKeys", "ResetKeyUnavailable", "ReadFailed", "NoMarker", "NotVerified",
                                 "ResetWindowExpired", "TouchTimeout", "Cancelled", "ResetFailed",
                                 "RewriteFailedRetryable", "RewriteFailed"}) {
            const QString text = L(QStringLiteral("Tavix.Error.") + QLatin1String(name));
            QTest::newRow(name) << resultJson(false, "Unknown", name, "false", "null") << Step::result << false << text
                                << (qstrcmp(name, "RewriteFailed") == 0) << text;
        }
        // With no named error, the text comes from the error code and the technical detail. The
        // detail is passed as a quoted JSON string because resultJson pastes it in raw.
        const QString pinText = localizedDisplayMessage(QStringLiteral("PinInvalid"), QStringLiteral("rc=0x31"));
        QTest::newRow("device failure") << resultJson(false, "PinInvalid", nullptr, "false", "null", "\"rc=0x31\"")
                                        << Step::result << false << pinText << false << pinText;
        // A missing document still ends as a failure: it shows no result message but raises an
        // alert with the generic unknown text.
        QTest::newRow("no document") << QByteArray() << Step::result << false << QString() << false
                                     << L("Native.Error.Unknown");
    }

    void resetOutcome()
    {
        QFETCH(QByteArray, document);
        QFETCH(Step, step);
        QFETCH(bool, success);
        QFETCH(QString, message);
        QFETCH(bool, markerLost);
        QFETCH(QString, alert);
        // Fails if the lookup returns the key itself, since comparisons between two lookups would
        // then prove nothing.
        QVERIFY(L("Tavix.Error.ResetFailed") != QLatin1String("Tavix.Error.ResetFailed"));

        std::unique_ptr<Screen> screen = loadedScreen();
        ResetViewModel& model = screen->model;
        QSignalSpy failures(&model, &ResetViewModel::failurePresented);
        script("tavix_core_reset_double_touch", document);
        // No rendezvous is set, so the scripted document comes back at once and the reset task
        // finishes within waitFor.
        QCoro::waitFor(model.startReset());

        QCOMPARE(model.step(), step);
        QCOMPARE(screen->view.shownStep(), step);
        QCOMPARE(model.isSuccess(), success);
        QCOMPARE(model.resultMessage().value_or(QString()), message);
        // Together with the line above, this tells an absent message apart from an empty one.
        QCOMPARE(model.resultMessage().has_value(), !message.isEmpty());
        QCOMPARE(model.markerLost(), markerLost);
        QCOMPARE(failures.count(), alert.isEmpty() ? 0 : 1);
        if (!alert.isEmpty()) {
            QCOMPARE(failures.at(0).at(0).toString(), alert);
            const QList<QMessageBox*> boxes = windows::visibleAlerts();
            QCOMPARE(boxes.size(), 1);
            // The alert's informative text holds only the message's first paragraph; the rest goes
            // into the accessory, as failureSplitting checks.
            QCOMPARE(boxes.first()->informativeText(), alert.split(QStringLiteral("\n\n")).first());
        }
        if (step == Step::result) {
            QWidget* view = &screen->view;
            QCOMPARE(symbolText(view, "resultTitle"), L(success ? "Reset.SuccessTitle" : "Reset.FailureTitle"));
            // It is the label's parent container that hides when there is no message.
            QCOMPARE(child<QWidget>(view, "resultMessage")->parentWidget()->isHidden(), message.isEmpty());
            QCOMPARE(child<QPushButton>(view, "resultButton")->text(), L(success ? "Reset.Done" : "Reset.TryAgain"));
        }
    }

    // The message is split at the first blank line: the informative text is what comes before it,
    // and the accessory is everything after it, present even when empty. "Erased.\n\n" gives
    // "Erased." and an empty accessory, and "A\n\n\nB" gives "A" and "\nB". Single line feeds do
    // not split. A null QString in the data means no accessory.
    void failureSplitting_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative");
        QTest::addColumn<QString>("accessory"); // null: none
        QTest::newRow("one paragraph") << "The key refused." << "The key refused." << QString();
        QTest::newRow("single line feeds stay") << "First\nsecond" << "First\nsecond" << QString();
        QTest::newRow("three paragraphs") << "Erased.\n\nNo marker.\n\nUse a rescue code." << "Erased."
                                          << "No marker.\n\nUse a rescue code.";
        QTest::newRow("trailing break") << "Erased.\n\n" << "Erased." << "";
        QTest::newRow("three line feeds") << "A\n\n\nB" << "A" << "\nB";
    }

    void failureSplitting()
    {
        QFETCH(QString, message);
        QFETCH(QString, informative);
        QFETCH(QString, accessory);
        const ResetViewModel::FailureText text = ResetViewModel::splitFailureMessage(message);
        QCOMPARE(text.informative, informative);
        // Checks presence separately, so an empty accessory still counts as present.
        QCOMPARE(text.accessory.has_value(), !accessory.isNull());
        if (!accessory.isNull())
            QCOMPARE(*text.accessory, accessory);
    }

    void failureAlertPlacement()
    {
        // Without any window: application-modal.
        QMessageBox* loose = presentFailure(QStringLiteral("Only one paragraph."));
        // With no window shown the alert has no parent and is application-modal; a single
        // paragraph adds no accessory widget.
        QCOMPARE(loose->windowModality(), Qt::ApplicationModal);
        QVERIFY(loose->isVisible());
        QVERIFY(!loose->parentWidget());
        QVERIFY(!loose->findChild<QWidget*>(QStringLiteral("failureAccessory")));
        QCOMPARE(loose->text(), L("Reset.FailureTitle"));
        QCOMPARE(loose->icon(), QMessageBox::Warning);
        delete loose;

        // Attached to the main window, with the rest of the text in bold.
        QWidget mainWindow;
        // The alert is attached to the widget named mainWindow, even though other was shown after
        // it.
        mainWindow.setObjectName(QStringLiteral("mainWindow"));
        mainWindow.resize(900, 640);
        mainWindow.show();
        QWidget other;
        other.show();
        QMessageBox* box = presentFailure(L("Tavix.Error.RewriteFailed") + QStringLiteral("\n\nrc=0x27 (denied)"));
        QCOMPARE(box->parentWidget(), &mainWindow);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QVERIFY(box->isVisible());
        QCOMPARE(box->informativeText(), L("Tavix.Error.RewriteFailed"));
        auto* label = box->findChild<QLabel*>(QStringLiteral("failureAccessoryLabel"));
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("rc=0x27 (denied)"));
        QVERIFY(label->font().bold());
        // The accessory label has a fixed width of 256 and its text cannot be selected.
        QCOMPARE(label->width(), 256);
        QCOMPARE(label->textInteractionFlags(), Qt::NoTextInteraction);
        shot(box, QStringLiteral("failure-alert"));
        // Pressing Ok closes the alert; QTRY waits until no alert is visible any more.
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(windows::visibleAlerts().isEmpty());
        // Both are hidden, so the next part runs with no main window visible.
        mainWindow.hide();
        other.hide();

        // Neither a main nor an active window: the first visible window that
        // can be a main window, passing over dialogs; with none of those,
        // application-modal.
        QDialog dialog;
        dialog.show();
        QWidget plain;
        plain.show();
        // Clearing the active window forces the fallback search: the dialog was shown first but is
        // passed over, so plain becomes the parent.
        QApplication::setActiveWindow(nullptr);
        QVERIFY(!QApplication::activeWindow());
        QMessageBox* onPlain = presentFailure(QStringLiteral("Only one paragraph."));
        QCOMPARE(onPlain->parentWidget(), &plain);
        QCOMPARE(onPlain->windowModality(), Qt::WindowModal);
        delete onPlain;
        plain.hide();
        // With plain hidden only the dialog is visible, and dialogs are passed over, so the alert
        // has no parent and is application-modal.
        QApplication::setActiveWindow(nullptr);
        QMessageBox* overDialog = presentFailure(QStringLiteral("Only one paragraph."));
        QVERIFY(!overDialog->parentWidget());
        QCOMPARE(overDialog->windowModality(), Qt::ApplicationModal);
        delete overDialog;
    }

    void busyAlertLeavesTheFormAlone()
    {
        std::unique_ptr<Screen> screen = loadedScreen();
        // Holds the gate's lease as another operation would, so the next proceed finds the device
        // busy.
        const DeviceOperationGate::LeasePtr other = DeviceOperationGate::shared().begin();
        child<QPushButton>(&screen->view, "proceedButton")->click();
        // The press raises the busy alert instead of moving on: the view stays on the warning step
        // and the button stays enabled for another try.
        QVERIFY(screen->model.showBusyAlert());
        QCOMPARE(screen->view.shownStep(), Step::warning);
        QVERIFY(child<QPushButton>(&screen->view, "proceedButton")->isEnabled());
        auto* alert = screen->view.findChild<QMessageBox*>(QStringLiteral("busyAlert"));
        QVERIFY(alert);
        QCOMPARE(alert->text(), L("Operation.Busy.Title"));
        QCOMPARE(alert->informativeText(), L("Operation.Busy.Message"));
        shot(alert, QStringLiteral("busy-alert"));
        alert->button(QMessageBox::Ok)->click();
        // Pressing Ok clears the model's busy flag. The lease is ended here, and cleanup would
        // also end any lease still current.
        QTRY_VERIFY(!screen->model.showBusyAlert());
        other->end();
    }

    // 10 down to 0, then 10 again, one step a second, until the screen goes.
    void workingCountdown()
    {
        std::unique_ptr<Screen> screen = loadedScreen();
        // Holds the reset until a second stub call arrives, so the view stays on the working step
        // while the clock is advanced.
        corestub_set_rendezvous(2); // holds the reset until a second call comes
        QCoro::Task<> write = screen->model.startReset();
        QCOMPARE(screen->view.shownStep(), Step::working);
        auto* countdown = child<QLabel>(&screen->view, "countdownLabel");
        QCOMPARE(screen->view.remainingSeconds(), 10);
        QCOMPARE(countdown->text(), QStringLiteral("10"));
        shot(&screen->view, QStringLiteral("working"));
        // Twelve one-second steps count 9 down to 0 and then wrap to 10 and 9, so the last value
        // checked is 9.
        for (const int expected : {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 9}) {
            clock_.advance(std::chrono::seconds(1));
            QTRY_COMPARE(screen->view.remainingSeconds(), expected);
            QCOMPARE(countdown->text(), QString::number(expected));
        }
        // Exactly one sleep is pending, which is this view's countdown.
        QTRY_COMPARE(clock_.sleepers(), 1);

        // The screen goes away: its countdown ends at once.
        screen->view.hide();
        ResetViewModel& model = screen->model;
        // A second view on the same model, which is still working, starts its own countdown,
        // making two sleepers. Deleting it brings the count back to one at once, without waiting
        // for a tick.
        auto* view = new ResetView(&model);
        QCOMPARE(clock_.sleepers(), 2);
        delete view;
        QCOMPARE(clock_.sleepers(), 1);
        // The first view is only hidden, not deleted, so it keeps counting, from 9 to 8.
        clock_.advance(std::chrono::seconds(1));
        QTRY_COMPARE(screen->view.remainingSeconds(), 8);
        QTRY_COMPARE(clock_.sleepers(), 1);

        // The retry-count request is the second call that releases the held reset; the awaited
        // reset then ends on the result step.
        QCoro::waitFor(CoreBridge::getRetryCount(QString::fromLatin1(kPath)));
        QCoro::waitFor(std::move(write));
        QCOMPARE(screen->view.shownStep(), Step::result);
        // At its next tick the countdown sees the step has changed and ends without counting down,
        // so the sleepers drop to zero and the value stays at 8.
        clock_.advance(std::chrono::seconds(1));
        QTRY_COMPARE(clock_.sleepers(), 0);
        QCOMPARE(screen->view.remainingSeconds(), 8);
    }

    // A second press on the retry screen while a retry or a release of the
    // pending rewrite runs is ignored: one outcome, one alert, and polling
    // resumed once, so another holder's suspension stays.
    void retryScreenPressedTwiceGivesOneOutcome_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("cancel twice") << QStringLiteral("retryCancelButton");
        QTest::newRow("try again, then cancel") << QStringLiteral("retryButton");
    }
    void retryScreenPressedTwiceGivesOneOutcome()
    {
        QFETCH(QString, first);
        const bool retrying = first == QLatin1String("retryButton");
        // Try again reaches the stub as the retry call, and cancel as the release call; the one
        // the first press makes is the one held.
        const char* held = retrying ? "tavix_core_reset_retry" : "tavix_core_reset_release";
        ListedScreen screen;
        DeviceListViewModel& list = screen.list;
        ResetViewModel& model = screen.model;
        ResetView& view = screen.view;
        model.load(keyRow());
        QTRY_VERIFY(model.canProceed());
        model.proceedToGuided();
        screen.replug();
        // The retryable failure carries handle 1, which is what leads to the retry screen.
        script("tavix_core_reset_double_touch", resultJson(false, "Unknown", "RewriteFailedRetryable", "false", "1"));
        QCoro::waitFor(model.startReset());
        QCOMPARE(view.shownStep(), Step::retryRewrite);
        list.suspendPolling(); // another holder's suspension
        // The count is two: one suspension taken during the guided flow and this extra one.
        QCOMPARE(list.suspendCount(), 2);
        QSignalSpy failures(&model, &ResetViewModel::failurePresented);

        script("tavix_core_reset_retry", resultJson(false, "Unknown", "RewriteFailed", "false", "null"));
        // Holding the call keeps the first press in flight; a waiting count of 1 below confirms
        // that it is parked in the stub.
        corestub_hold(held);
        child<QPushButton>(&view, first.toLatin1().constData())->click();
        QTRY_COMPARE(corestub_waiting(held), 1);
        QVERIFY(model.isRewriteBusy());
        // Only the cancel row checks that both buttons are disabled while the call is held.
        if (!retrying) {
            QCOMPARE(view.shownStep(), Step::retryRewrite);
            QVERIFY(!child<QPushButton>(&view, "retryCancelButton")->isEnabled());
            QVERIFY(!child<QPushButton>(&view, "retryButton")->isEnabled());
        }
        // Whatever else asks meanwhile is refused.
        QCoro::waitFor(model.abandonRewrite());
        QCoro::waitFor(model.retryPendingRewrite());
        QCOMPARE(failures.count(), 0);
        corestub_release(held);

        QTRY_COMPARE(model.step(), Step::result);
        // Lets the queued alert appear before it is counted.
        QCoreApplication::processEvents();
        QCOMPARE(failures.count(), 1);
        QCOMPARE(windows::visibleAlerts().size(), 1);
        QVERIFY(!model.isRewriteBusy());
        QCOMPARE(corestub_call_count("tavix_core_reset_release"), retrying ? 0 : 1);
        QCOMPARE(corestub_call_count("tavix_core_reset_retry"), retrying ? 1 : 0);
        // Back to one: the model resumed polling once, and the test's own suspension remains until
        // it resumes polling itself below.
        QCOMPARE(list.suspendCount(), 1);
        QVERIFY(!DeviceOperationGate::shared().current());
        for (QMessageBox* box : windows::visibleAlerts())
            delete box;
        list.resumePolling();
    }

    // One journey through every form, with a picture of each.
    void formsOfEachStep()
    {
        ListedScreen screen;
        DeviceListViewModel& list = screen.list;
        ResetViewModel& model = screen.model;
        ResetView& view = screen.view;
        int cancels = 0, tryAgains = 0, successes = 0;
        // The view's hooks stand in for the detail screen: they count each use and call the model
        // methods that screen would call.
        view.onCancelGuided = [&] {
            ++cancels;
            model.backToWarning();
        };
        view.onTryAgain = [&] {
            ++tryAgains;
            model.startOver();
        };
        view.onResetSuccess = [&] { ++successes; };
        auto* proceed = child<QPushButton>(&view, "proceedButton");
        auto* continueButton = child<QPushButton>(&view, "continueButton");

        model.load(keyRow());
        QCOMPARE(view.shownStep(), Step::warning);
        QCOMPARE(symbolText(&view, "warningTitle"), L("Reset.WarningTitle"));
        QCOMPARE(windows::plainText(child<QLabel>(&view, "warningText2")), L("Tavix.VaultWarning"));
        QCOMPARE(proceed->text(), L("Reset.Proceed"));
        // The check answer from the listed screen arrives asynchronously, so QTRY waits for the
        // button to enable; a passing check keeps the section hidden.
        QTRY_VERIFY(proceed->isEnabled());
        QVERIFY(child<QWidget>(&view, "checkSection")->isHidden());
        shot(&view, QStringLiteral("warning-ready"));

        // Proceeding starts the guided step in the unplug phase, with Continue disabled until the
        // key has been replugged.
        proceed->click();
        QCOMPARE(view.shownStep(), Step::guided);
        QCOMPARE(child<QLabel>(&view, "guidedTitle")->text(), L("Reset.GuidedTitle"));
        QCOMPARE(symbolText(&view, "phaseLabel"), L("Reset.WaitingUnplug"));
        QVERIFY(!continueButton->isEnabled());
        shot(&view, QStringLiteral("guided-unplug"));

        // The key leaves the list: the phase moves on to waiting for a replug.
        script("tavix_core_enumerate_devices", deviceListJson(false));
        QCoro::waitFor(list.refresh());
        QTRY_COMPARE(model.guidedPhase(), Phase::waitingForReplug);
        QCOMPARE(view.shownStep(), Step::guided);
        QCOMPARE(symbolText(&view, "phaseLabel"), L("Reset.WaitingReplug"));
        QVERIFY(!continueButton->isEnabled());
        shot(&view, QStringLiteral("guided-replug"));

        // The key is listed again: the phase becomes ready, the label turns green and Continue
        // enables.
        script("tavix_core_enumerate_devices", deviceListJson(true));
        QCoro::waitFor(list.refresh());
        QTRY_COMPARE(model.guidedPhase(), Phase::readyToContinue);
        QCOMPARE(symbolText(&view, "phaseLabel"), L("Reset.ReadyToContinue"));
        QCOMPARE(child<SymbolLabel>(&view, "phaseLabel")->tone(), Tone::green);
        QVERIFY(continueButton->isEnabled());
        shot(&view, QStringLiteral("guided-ready"));
        // The tones follow a theme switch.
        const auto phaseText = child<SymbolLabel>(&view, "phaseLabel")->findChild<ToneLabel*>();
        ThemeManager::apply(ThemeManager::Theme::dark);
        QCOMPARE(phaseText->textColor(), SemanticColors::green(true));
        ThemeManager::apply(ThemeManager::Theme::light);
        QCOMPARE(phaseText->textColor(), SemanticColors::green(false));

        // Cancel goes through the detail screen's handling.
        child<QPushButton>(&view, "cancelGuidedButton")->click();
        QCOMPARE(cancels, 1);
        QCOMPARE(view.shownStep(), Step::warning);
        proceed->click();
        // Proceeding again starts the guided phases over from the unplug phase, so a second replug
        // is needed.
        QCOMPARE(model.guidedPhase(), Phase::waitingForUnplug);
        screen.replug();

        // Continue starts the reset, and this retryable result with handle 1 leads to the retry
        // screen.
        script("tavix_core_reset_double_touch", resultJson(false, "Unknown", "RewriteFailedRetryable", "false", "1"));
        continueButton->click();
        QTRY_COMPARE(view.shownStep(), Step::retryRewrite);
        QCOMPARE(symbolText(&view, "retryTitle"), L("Tavix.Retry.Title"));
        QCOMPARE(child<QLabel>(&view, "retryMessage")->text(), L("Tavix.Retry.Message"));
        QVERIFY(child<QPushButton>(&view, "retryCancelButton")->isEnabled());
        QVERIFY(child<QPushButton>(&view, "retryButton")->isEnabled());
        shot(&view, QStringLiteral("retry"));

        script("tavix_core_reset_retry", resultJson(false, "Unknown", "RewriteFailed", "false", "null"));
        child<QPushButton>(&view, "retryButton")->click();
        QTRY_COMPARE(view.shownStep(), Step::result);
        // The retry call carried handle 1, the one returned by the first result.
        QCOMPARE(corestub_last_handle(), 1);
        QCOMPARE(child<QLabel>(&view, "resultMessage")->text(), L("Tavix.Error.RewriteFailed"));
        QCOMPARE(child<SymbolLabel>(&view, "resultTitle")->tone(), Tone::red);
        // Closes the RewriteFailed alert before the next step.
        for (QMessageBox* box : windows::visibleAlerts())
            delete box;
        shot(&view, QStringLiteral("result-failure"));
        // On failure the result button calls the try-again hook, which starts over on the warning
        // step, where the check runs again before proceeding enables.
        child<QPushButton>(&view, "resultButton")->click();
        QCOMPARE(tryAgains, 1);
        QCOMPARE(view.shownStep(), Step::warning);

        QTRY_VERIFY(proceed->isEnabled());
        proceed->click();
        screen.replug();
        // A rewritten success raises no alert, and its result button calls the success hook once.
        script("tavix_core_reset_double_touch", resultJson(true, "Ok", nullptr, "true", "null"));
        continueButton->click();
        QTRY_COMPARE(view.shownStep(), Step::result);
        QCOMPARE(symbolText(&view, "resultTitle"), L("Reset.SuccessTitle"));
        QCOMPARE(child<SymbolLabel>(&view, "resultTitle")->tone(), Tone::green);
        QVERIFY(windows::visibleAlerts().isEmpty());
        shot(&view, QStringLiteral("result-success"));
        child<QPushButton>(&view, "resultButton")->click();
        QCOMPARE(successes, 1);
    }
};

// Creates the application and runs every test slot. The moc include is needed because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(ResetScreensTest)
#include "tst_stub_reset_screens.moc"

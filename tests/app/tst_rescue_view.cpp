// The Rescue window, offscreen, driven through the real core library and
// simulated keys: the content and footer of each step, what is enabled when,
// and a picture of each screen in TAVIX_SCREENSHOT_DIR.
#include <QtTest>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextEdit>

#include <chrono>

#include "Localization/LocalizationManager.h"
#include "Services/Clock.h"
#include "Services/DeviceOperationGate.h"
#include "Theme/ThemeManager.h"
#include "ViewModels/RescueViewModel.h"
#include "Views/RescueView.h"
#include "support/Screenshots.h"
#include "support/Accessibility.h"
#include "support/HeldCalls.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"

using Step = RescueViewModel::Step;

// Shows RescueView offscreen over the same simulated keys and manual clock, and checks for each
// step which labels and footer buttons appear, which are enabled, what Return does, and saves a
// light and a dark picture of each screen. Widgets are found by their localized text, accessible
// name or object name, and count only when visible relative to the view, so the checks follow what
// a user sees. init gives each test a fresh view that is shown and active; cleanup ends any
// leftover lease before destroying it. Steps are reached by clicking footer buttons and advancing
// the clock past the insert wait's sleep.
class RescueViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void rescueFromIntroductionToDone();
    void failureScreen_data();
    void failureScreen();
    void keyThatNeedsNoRescue();
    void codeErrorUnderTheField();
    void closingWhileWaitingStartsAfreshOnReopen();
    void returnPressesTheStepsDefaultButton_data();
    void returnPressesTheStepsDefaultButton();
    void busyAlertWhileAnotherOperationWrites();

private:
    // Each test uses fresh paths, so simulator state for an earlier path does not carry over.
    std::string nextPath() { return "/dev/hidraw-rescueview" + std::to_string(++paths_); }

    // The texts of the footer's visible buttons, leading to trailing.
    QStringList footer() const
    {
        QStringList texts;
        // isVisibleTo judges each button relative to the view, so buttons hidden for the current
        // step are left out.
        for (QPushButton* button : view_->findChild<QWidget*>(QStringLiteral("footer"))->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(view_.get()))
                texts << button->text();
        }
        return texts;
    }
    QPushButton* footerButton(const char* key) const
    {
        // Returns the first visible footer button with the key's localized text, or nullptr when
        // the step shows none.
        for (QPushButton* button : view_->findChild<QWidget*>(QStringLiteral("footer"))->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(view_.get()) && button->text() == L(key))
                return button;
        }
        return nullptr;
    }
    QPushButton* contentButton(const char* key) const
    {
        // Searches every button of the view, the footer's included, not only the content area.
        for (QPushButton* button : view_->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(view_.get()) && button->text() == L(key))
                return button;
        }
        return nullptr;
    }
    // Whether a label with exactly this text is shown.
    bool shows(const QString& text) const
    {
        for (QLabel* label : view_->findChildren<QLabel*>()) {
            // The whole text must match, so a label with more text around the string does not
            // count.
            if (label->isVisibleTo(view_.get()) && label->text() == text)
                return true;
        }
        return false;
    }
    bool shows(const char* key) const { return shows(L(key)); }
    // The rescue code is typed into the QTextEdit named rescueCode; the request code is shown in
    // one named requestCode.
    QTextEdit* codeField() const { return view_->findChild<QTextEdit*>(QStringLiteral("rescueCode")); }
    // The shown field named by the key, else the shown button or label with
    // the key's text.
    QWidget* shownWidget(const char* key) const
    {
        // Fields match by accessible name, since their text is what was typed; buttons and labels
        // match by text.
        for (QTextEdit* field : view_->findChildren<QTextEdit*>()) {
            if (field->isVisibleTo(view_.get()) && field->accessibleName() == L(key))
                return field;
        }
        if (QPushButton* button = contentButton(key))
            return button;
        for (QLabel* label : view_->findChildren<QLabel*>()) {
            if (label->isVisibleTo(view_.get()) && label->text() == L(key))
                return label;
        }
        return nullptr;
    }

    // Saves the window as it is now, in the light and the dark theme.
    void snapshot(const QString& name)
    {
        // Every control must have an accessible name before a picture is saved.
        QCOMPARE(accessibility::unnamedControls(view_.get()), QStringList());
        for (const ThemeManager::Theme theme : {ThemeManager::Theme::light, ThemeManager::Theme::dark}) {
            ThemeManager::apply(theme);
            // The theme change needs processed events before the width check and the grab; the
            // width must stay contentWidth in both themes.
            QCoreApplication::processEvents();
            QCOMPARE(view_->width(), RescueView::contentWidth);
            const QString suffix = theme == ThemeManager::Theme::dark ? QStringLiteral("_dark") : QString();
            screenshots::save(view_.get(), QStringLiteral("rescue_") + name + suffix);
        }
        // Back to light, so later checks and pictures start from the same theme.
        ThemeManager::apply(ThemeManager::Theme::light);
    }
    // Lets the insert wait poll once.
    void poll()
    {
        // Unlike the flow tests' poll, this does not wait for the next sleep; callers check the
        // step with QTRY afterwards.
        QTRY_COMPARE(clock_.sleepers(), 1);
        const std::size_t before = sim_.call_count("fido_dev_info_manifest");
        clock_.advance(RescueViewModel::insertPollInterval);
        QTRY_VERIFY(sim_.call_count("fido_dev_info_manifest") > before);
    }
    void startAndInsert(const std::string& path, bool withFactoryCredential)
    {
        footerButton("Rescue.Start")->click();
        QCOMPARE(view_->viewModel()->step(), Step::waitInsert);
        QTRY_COMPARE(clock_.sleepers(), 1);
        // Without the factory credential the key is blank, and the library resets it before
        // showing the codes.
        maker_.addKey(path);
        if (withFactoryCredential)
            maker_.addFactoryCredential(path);
        sim_.set_touch(path.c_str(), 1, 0);
        poll();
    }

    QTemporaryDir settings_;
    TavixTestMaker maker_;
    SimFido sim_{SIMFIDO_DIR, false};
    ManualClock clock_;
    // Made in init and destroyed in cleanup after any lease is ended.
    std::unique_ptr<RescueView> view_;
    int paths_ = 0;
};

void RescueViewTest::initTestCase()
{
    QVERIFY(settings_.isValid());
    maker_.installSettings(settings_.path().toStdString(), true);
    Clock::setCurrent(&clock_);
    // Fusion style is set for the whole application before any view is made.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ThemeManager::apply(ThemeManager::Theme::light);
}

void RescueViewTest::init()
{
    sim_.reset_all();
    view_ = std::make_unique<RescueView>();
    view_->show();
    // The view must be exposed and active so key clicks reach it and pictures show it.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
    view_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(view_.get()));
}

void RescueViewTest::cleanup()
{
    if (const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().current())
        lease->end();
    view_.reset();
}

void RescueViewTest::rescueFromIntroductionToDone()
{
    RescueViewModel* model = view_->viewModel();
    QCOMPARE(model->step(), Step::intro);
    QVERIFY(shows("Rescue.Title"));
    QVERIFY(shows("Rescue.Intro.StepsTitle"));
    QVERIFY(shows("Rescue.Intro.Warning"));
    QCOMPARE(footer(), (QStringList{L("Rescue.Close"), L("Rescue.Start")}));
    snapshot(QStringLiteral("1_intro"));

    // The working step lasts only while the library works: look at it then.
    QStringList workingFooter{QStringLiteral("not reached")};
    bool workingHint = false;
    connect(model, &RescueViewModel::stepChanged, this, [&] {
        if (model->step() != Step::working)
            return;
        workingFooter = footer();
        workingHint = shows("Rescue.Working.TouchHint");
        snapshot(QStringLiteral("3_working"));
    });

    const std::string path = nextPath();
    footerButton("Rescue.Start")->click();
    QCOMPARE(model->step(), Step::waitInsert);
    QVERIFY(shows("Rescue.Insert.Title"));
    QCOMPARE(footer(), QStringList{L("Rescue.Cancel")});
    snapshot(QStringLiteral("2_wait_insert"));

    // A blank key: the library resets it first and says so.
    QTRY_COMPARE(clock_.sleepers(), 1);
    maker_.addKey(path);
    sim_.set_touch(path.c_str(), 1, 0);
    poll();
    QTRY_COMPARE(model->step(), Step::awaitingCode);
    // The working step shows no footer buttons at all.
    QCOMPARE(workingFooter, QStringList());
    QVERIFY(workingHint);

    QVERIFY(shows("Rescue.Code.ResetDone"));
    QVERIFY(!shows("Rescue.Code.Copied"));
    // The request code field shows exactly the model's code.
    QCOMPARE(view_->findChild<QTextEdit*>(QStringLiteral("requestCode"))->toPlainText(), model->requestCode());
    QCOMPARE(footer(), (QStringList{L("Rescue.Later"), L("Rescue.Submit")}));
    QVERIFY(footerButton("Rescue.Later")->isEnabled());
    // Submit stays disabled until a code is typed.
    QVERIFY(!footerButton("Rescue.Submit")->isEnabled());
    snapshot(QStringLiteral("4_codes"));

    contentButton("Rescue.Code.CopyRequest")->click();
    QVERIFY(shows("Rescue.Code.Copied"));
    snapshot(QStringLiteral("5_codes_copied"));
    clock_.advance(RescueViewModel::copiedDuration);
    QTRY_VERIFY(!shows("Rescue.Code.Copied"));

    // White space alone reaches the model as typed but does not enable Submit.
    codeField()->setPlainText(QStringLiteral("  \n\n   "));
    QCOMPARE(model->rescueCode(), QStringLiteral("  \n\n   "));
    QVERIFY(!footerButton("Rescue.Submit")->isEnabled());

    codeField()->setPlainText(QString::fromStdString(maker_.rescueCodeFor(path)));
    QVERIFY(footerButton("Rescue.Submit")->isEnabled());
    // Return in the code field submits; the screen while the library works.
    HeldCalls opening(sim_, "fido_dev_open");
    QTest::keyClick(codeField(), Qt::Key_Return);
    // Return in the code field starts the submission at once instead of adding a line.
    QVERIFY(model->isSubmitting());
    QVERIFY(!footerButton("Rescue.Later")->isEnabled());
    QVERIFY(!footerButton("Rescue.Submit")->isEnabled());
    QVERIFY(!codeField()->isEnabled());
    QVERIFY(shows("Rescue.Working.TouchHint"));
    snapshot(QStringLiteral("6_submitting"));

    opening.release();
    QTRY_COMPARE(model->step(), Step::done);
    QVERIFY(shows("Rescue.Done.Title"));
    QCOMPARE(footer(), QStringList{L("Rescue.Close")});
    // Close is the default button on done, which the Return test relies on.
    QVERIFY(footerButton("Rescue.Close")->isDefault());
    snapshot(QStringLiteral("7_done"));
    QVERIFY(maker_.hasValidMarker(path));

    footerButton("Rescue.Close")->click();
    // Closing hides the view; shown again, the model is back at intro with both codes and the
    // field cleared.
    QVERIFY(!view_->isVisible());
    // Shown again, it starts afresh.
    view_->show();
    QCOMPARE(model->step(), Step::intro);
    QVERIFY(model->requestCode().isEmpty());
    QVERIFY(model->rescueCode().isEmpty());
    QVERIFY(codeField()->toPlainText().isEmpty());
}

void RescueViewTest::failureScreen_data()
{
    // The time-out row fails with no detail; the other plugs a key reported 10500 ms after
    // plugging, so the library fails with a detail.
    QTest::addColumn<bool>("timeOut");
    QTest::addColumn<bool>("hasDetail");
    QTest::newRow("library failure with its detail") << false << true;
    QTest::newRow("time-out without detail") << true << false;
}

void RescueViewTest::failureScreen()
{
    QFETCH(bool, timeOut);
    QFETCH(bool, hasDetail);
    RescueViewModel* model = view_->viewModel();
    if (timeOut) {
        footerButton("Rescue.Start")->click();
        QTRY_COMPARE(clock_.sleepers(), 1);
        clock_.advance(RescueViewModel::insertTimeout);
    } else {
        const std::string path = nextPath();
        footerButton("Rescue.Start")->click();
        QTRY_COMPARE(clock_.sleepers(), 1);
        maker_.addKey(path);
        sim_.set_touch(path.c_str(), 1, 0);
        sim_.set_ms_since_plug(path.c_str(), 10500);
        poll();
    }
    QTRY_COMPARE(model->step(), Step::failed);
    QVERIFY(shows("Rescue.Failed.Title"));
    QVERIFY(shows(model->errorMessage()));
    QCOMPARE(!model->errorDetail().isEmpty(), hasDetail);
    // The detail label is hidden exactly when the model has no detail.
    QCOMPARE(view_->findChild<QLabel*>(QStringLiteral("errorDetail"))->isVisibleTo(view_.get()), hasDetail);
    if (hasDetail)
        QVERIFY(shows(model->errorDetail()));
    QCOMPARE(footer(), (QStringList{L("Rescue.Close"), L("Rescue.Retry")}));
    snapshot(timeOut ? QStringLiteral("8_failed_no_detail") : QStringLiteral("8_failed_detail"));

    // Retry starts the wait again, and it is cancelled so the lease is given back before cleanup.
    footerButton("Rescue.Retry")->click();
    QCOMPARE(model->step(), Step::waitInsert);
    model->cancelWaiting();
    QTRY_VERIFY(!DeviceOperationGate::shared().current());
}

void RescueViewTest::keyThatNeedsNoRescue()
{
    const std::string path = nextPath();
    footerButton("Rescue.Start")->click();
    QTRY_COMPARE(clock_.sleepers(), 1);
    maker_.addMarkedKey(path);
    poll();
    QTRY_COMPARE(view_->viewModel()->step(), Step::alreadyTavixKey);
    QVERIFY(shows("Rescue.Already.Title"));
    QCOMPARE(footer(), QStringList{L("Rescue.Close")});
    snapshot(QStringLiteral("9_already"));
    // Return closes the window.
    QTest::keyClick(view_.get(), Qt::Key_Return);
    QVERIFY(!view_->isVisible());
}

void RescueViewTest::codeErrorUnderTheField()
{
    const std::string path = nextPath();
    startAndInsert(path, true);
    RescueViewModel* model = view_->viewModel();
    QTRY_COMPARE(model->step(), Step::awaitingCode);
    // The key kept its factory credential, so no reset notice appears.
    QVERIFY(!shows("Rescue.Code.ResetDone"));
    // Text shaped like a code that is not a valid one gives InvalidCode.
    codeField()->setPlainText(QStringLiteral("ABCDE-FGHIJ-KLMNP"));
    footerButton("Rescue.Submit")->click();
    QTRY_VERIFY(!model->isSubmitting());
    QVERIFY(shows("Rescue.Error.InvalidCode"));
    QVERIFY(codeField()->isEnabled());
    snapshot(QStringLiteral("10_code_error"));
    // Typing one character clears the error, as any edit does through the model.
    QTest::keyClick(codeField(), Qt::Key_Q);
    QVERIFY(!shows("Rescue.Error.InvalidCode"));
}

void RescueViewTest::closingWhileWaitingStartsAfreshOnReopen()
{
    RescueViewModel* model = view_->viewModel();
    footerButton("Rescue.Start")->click();
    QTRY_COMPARE(clock_.sleepers(), 1);
    // Closing while waiting cancels the wait and frees the gate at once, so reopening shows intro.
    view_->close();
    QCOMPARE(model->step(), Step::intro);
    QVERIFY(!DeviceOperationGate::shared().current());
    view_->show();
    QCOMPARE(model->step(), Step::intro);
    QCOMPARE(footer(), (QStringList{L("Rescue.Close"), L("Rescue.Start")}));
}

void RescueViewTest::returnPressesTheStepsDefaultButton_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<bool>("codeFilled");
    QTest::addColumn<QByteArray>("from"); // the key of the widget that gets the key press
    QTest::addColumn<int>("key");
    QTest::addColumn<Step>("stepAfter");
    QTest::addColumn<bool>("closes");
    // Each row reaches step, presses key on the widget named by from and expects stepAfter and
    // whether the window closed. Only done and the already-marked step have a default that closes,
    // intro, waiting and failed have none, and on the code screen Submit acts only when enabled;
    // keypad Enter must act like Return.
    const int enter = Qt::Key_Return;
    const int keypadEnter = Qt::Key_Enter;
    QTest::newRow("intro: no default, Start is not pressed")
        << Step::intro << false << QByteArray("Rescue.Intro.StepsTitle") << enter << Step::intro << false;
    QTest::newRow("waiting for the key: no default")
        << Step::waitInsert << false << QByteArray("Rescue.Insert.Title") << enter << Step::waitInsert << false;
    QTest::newRow("codes: Submit from the copy button")
        << Step::awaitingCode << true << QByteArray("Rescue.Code.CopyRequest") << enter << Step::done << false;
    QTest::newRow("codes: Submit disabled, from the copy button")
        << Step::awaitingCode << false << QByteArray("Rescue.Code.CopyRequest") << enter << Step::awaitingCode << false;
    QTest::newRow("codes: Submit disabled, in the code field")
        << Step::awaitingCode << false << QByteArray("Rescue.Code.InputTitle") << enter << Step::awaitingCode << false;
    QTest::newRow("done: Close from the title")
        << Step::done << false << QByteArray("Rescue.Done.Title") << enter << Step::done << true;
    QTest::newRow("done: keypad Enter")
        << Step::done << false << QByteArray("Rescue.Done.Body") << keypadEnter << Step::done << true;
    QTest::newRow("already a Tavix key: Close from the title")
        << Step::alreadyTavixKey << false << QByteArray("Rescue.Already.Title") << enter << Step::alreadyTavixKey << true;
    QTest::newRow("failed: no default, Retry is not pressed")
        << Step::failed << false << QByteArray("Rescue.Failed.Title") << enter << Step::failed << false;
}

void RescueViewTest::returnPressesTheStepsDefaultButton()
{
    QFETCH(Step, step);
    QFETCH(bool, codeFilled);
    QFETCH(QByteArray, from);
    QFETCH(int, key);
    QFETCH(Step, stepAfter);
    QFETCH(bool, closes);
    RescueViewModel* model = view_->viewModel();
    const std::string path = nextPath();
    // Each case reaches its step through the view; done goes through a real submission.
    switch (step) {
    case Step::intro:
        break;
    case Step::waitInsert:
        footerButton("Rescue.Start")->click();
        QTRY_COMPARE(clock_.sleepers(), 1);
        break;
    case Step::awaitingCode:
    case Step::done:
        startAndInsert(path, true);
        QTRY_COMPARE(model->step(), Step::awaitingCode);
        if (codeFilled || step == Step::done)
            codeField()->setPlainText(QString::fromStdString(maker_.rescueCodeFor(path)));
        if (step == Step::done) {
            footerButton("Rescue.Submit")->click();
            QTRY_COMPARE(model->step(), Step::done);
        }
        break;
    case Step::alreadyTavixKey:
        footerButton("Rescue.Start")->click();
        QTRY_COMPARE(clock_.sleepers(), 1);
        maker_.addMarkedKey(path);
        poll();
        QTRY_COMPARE(model->step(), Step::alreadyTavixKey);
        break;
    case Step::failed:
        footerButton("Rescue.Start")->click();
        QTRY_COMPARE(clock_.sleepers(), 1);
        clock_.advance(RescueViewModel::insertTimeout);
        QTRY_COMPARE(model->step(), Step::failed);
        break;
    // The working step lasts only while the library runs and has no footer, so no row uses it.
    case Step::working:
        QFAIL("the working step has no footer");
    }
    QCOMPARE(model->step(), step);
    // Kept to show that a Return that is not taken adds no line to the code.
    const QString code = codeField()->toPlainText();

    QWidget* target = shownWidget(from.constData());
    QVERIFY2(target, from.constData());
    // Keypad Enter is sent with the keypad modifier, as a keypad key press carries.
    QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QTRY_COMPARE(model->step(), stepAfter);
    QCOMPARE(!view_->isVisible(), closes);
    // A Return that is not taken leaves the code as it was.
    if (stepAfter == Step::awaitingCode) {
        QVERIFY(!model->isSubmitting());
        QCOMPARE(codeField()->toPlainText(), code);
    }
    // A wait left running would keep the lease into the next test.
    if (model->step() == Step::waitInsert)
        model->cancelWaiting();
}

void RescueViewTest::busyAlertWhileAnotherOperationWrites()
{
    const DeviceOperationGate::LeasePtr lease = DeviceOperationGate::shared().begin();
    // A critical lease keeps the gate busy, so Start raises the busy alert and stays on intro.
    lease->makeCritical();

    footerButton("Rescue.Start")->click();
    QVERIFY(view_->viewModel()->showBusyAlert());
    QCOMPARE(view_->viewModel()->step(), Step::intro);
    // The alert is a QMessageBox child of the view and becomes visible asynchronously.
    QMessageBox* alert = view_->findChild<QMessageBox*>();
    QVERIFY(alert);
    QTRY_VERIFY(alert->isVisible());
    QCOMPARE(alert->text(), L("Operation.Busy.Title"));
    QCOMPARE(alert->informativeText(), L("Operation.Busy.Message"));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), L("Common.OK"));
    screenshots::save(alert, QStringLiteral("rescue_11_busy_alert"));
    // Its single OK button clears showBusyAlert in the model.
    alert->buttons().first()->click();
    QTRY_VERIFY(!view_->viewModel()->showBusyAlert());

    // Ending the lease does not start the rescue by itself.
    lease->end();
    QCOMPARE(view_->viewModel()->step(), Step::intro);
}

QTEST_MAIN(RescueViewTest)
#include "tst_rescue_view.moc"

// The About window offscreen: header, copyright, notice box, the update
// control in every state, and the rescue link. Each state is saved as a PNG
// in the light and the dark theme.
#include "Localization/LocalizationManager.h"
#include "Services/Clock.h"
#include "Services/UpdateChecker.h"
#include "Theme/ThemeManager.h"
#include "Views/AboutView.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleFactory>
#include <QtTest>

#include <openssl/opensslv.h>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(UpdateState)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

using namespace std::chrono_literals;

// Pending events are processed first, so layout and repaint requests queued by the last change
// reach the widget before the screenshot helper captures it.
void save(QWidget& widget, const QString& name)
{
    QCoreApplication::processEvents();
    screenshots::save(&widget, name);
}

// Collects, in findChildren order, the object names of the control's push buttons that would be
// visible if the control were shown. isVisibleTo does not depend on the control being on screen,
// so a hidden button adds nothing and an empty list means no button shows. Callers compare the
// result with an exact ordered list.
QStringList visibleButtons(QWidget& control)
{
    QStringList names;
    for (QPushButton* button : control.findChildren<QPushButton*>()) {
        if (button->isVisibleTo(&control))
            names << button->objectName();
    }
    return names;
}

// Maps the child's origin into the area's coordinates and tests whether the child's whole
// rectangle lies within the area's own rect. For example, a 100x20 child at (350,10) ends at x
// 449: it is inside a 460-wide area, but not inside a 440-wide one, whose last column is 439.
bool fullyInside(const QWidget* child, const QWidget* area)
{
    const QRect rect(child->mapTo(area, QPoint(0, 0)), child->size());
    return area->rect().contains(rect);
}

} // namespace

// Qt Test runs the private slots in declaration order, calling initTestCase once and calling init
// and cleanup around every test function and every data row.
class TestAboutView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void copyrightSetting_data();
    void copyrightSetting();
    void licenseTableOfThisBuild();
    void headerAndLayout();
    void noticeBoxShowsThreeCards();
    void updateControlStates_data();
    void updateControlStates();
    void percentRounding_data();
    void percentRounding();
    void checkButtonStartsCheck();
    void rescueLinkClosesWindowFirst();

private:
    // Made fresh in each init and installed as the process-wide clock, so time advanced in one
    // test never carries into the next.
    std::unique_ptr<ManualClock> clock_;
    // Every AboutView takes this checker by reference, so it must outlive the views; each test's
    // views are locals that are gone before cleanup resets it.
    std::unique_ptr<UpdateChecker> checker_;
};

void TestAboutView::initTestCase()
{
    // Fixing the style and palette keeps measured sizes, such as the 460-pixel width, and the
    // screenshots independent of the host's platform style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(ThemeManager::palette(ThemeManager::Theme::light));
    // The folder comes from a build definition; mkpath also succeeds when the folder already
    // exists, so reruns pass.
    QVERIFY(QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR)));
}

void TestAboutView::init()
{
    clock_ = std::make_unique<ManualClock>();
    Clock::setCurrent(clock_.get());
    checker_ = std::make_unique<UpdateChecker>();
    // Port 1 on loopback is what lets checkButtonStartsCheck reach checkFailed without any
    // network.
    checker_->setManifestAddress(QUrl(QStringLiteral("https://127.0.0.1:1/linux.json"))); // refused at once
}

void TestAboutView::cleanup()
{
    // The checker is destroyed while the manual clock is still installed, and Clock stops pointing
    // at the clock before that clock is freed.
    checker_.reset();
    clock_->advance(1h);
    Clock::setCurrent(nullptr);
    clock_.reset();
}

// Three shapes of the optional setting: absent gives the built-in line, present but empty gives an
// empty line rather than the default, and any other value is shown unchanged.
void TestAboutView::copyrightSetting_data()
{
    QTest::addColumn<std::optional<QString>>("setting");
    QTest::addColumn<QString>("shown");
    QTest::newRow("absent: the maker's line")
        << std::optional<QString>() << QStringLiteral("Copyright \u00a9 2026 Tavix Technology Co., Ltd. All rights reserved.");
    QTest::newRow("empty: an empty line") << std::optional<QString>(QString()) << QString();
    QTest::newRow("given") << std::optional<QString>(QStringLiteral("(c) Someone")) << QStringLiteral("(c) Someone");
}

void TestAboutView::copyrightSetting()
{
    QFETCH(std::optional<QString>, setting);
    QFETCH(QString, shown);
    QCOMPARE(AboutView::copyrightFrom(setting), shown);
}

void TestAboutView::licenseTableOfThisBuild()
{
    const QList<LicenseEntry> table = AboutView::licenseTable();
    QStringList names;
    for (const LicenseEntry& entry : table) {
        names << entry.name;
        // Needs at least two numeric parts: 1.15 and 3.0.13 match, while 3 alone or 3.0.13-dev
        // fail.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$")).match(entry.version).hasMatch(),
                 qPrintable(entry.name + u' ' + entry.version));
        QVERIFY2(entry.copyright.contains(QLatin1String("Copyright"), Qt::CaseInsensitive), qPrintable(entry.name));
        QVERIFY(!entry.license.isEmpty());
    }
    QCOMPARE(names, (QStringList{"libfido2", "libcbor", "OpenSSL", "GNU C++ Library (libstdc++)", "spdlog"}));
    // The third entry must match the OpenSSL headers this test is built with. OPENSSL_VERSION_TEXT
    // has the form "OpenSSL <version> <build date>", and section(' ', 1, 1) takes the second
    // space-separated word, the version.
    QCOMPARE(table.at(2).version, QStringLiteral(OPENSSL_VERSION_TEXT).section(u' ', 1, 1));
}

// Shows the view with an empty rescue callback and looks for each expected string among the texts
// of all its labels, whichever label holds it.
void TestAboutView::headerAndLayout()
{
    AboutView view(*checker_, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.width(), 460);
    QStringList texts;
    for (QLabel* label : view.findChildren<QLabel*>())
        texts << label->text();
    QVERIFY(texts.contains(L("App.Title")));
    QVERIFY(texts.contains(QStringLiteral("v") + UpdateChecker::currentVersion()));
    QVERIFY(texts.contains(L("About.Tagline")));
    QVERIFY(texts.contains(L("About.Licenses")));
    QVERIFY(texts.contains(AboutView::copyright()));
    // If L returned its key unchanged, the label checks above would also pass with raw keys on
    // screen; this rules that out for the tagline.
    QVERIFY(L("About.Tagline") != QLatin1String("About.Tagline"));
    // Nothing is cut off at the bottom: the view is as tall as its content.
    auto* rescue = view.findChild<QPushButton*>(QStringLiteral("rescueLink"));
    // Checks both that the button exists and that its whole rectangle lies within the view, so a
    // view shorter than its content fails here.
    QVERIFY(rescue && fullyInside(rescue, &view));
    QCOMPARE(rescue->text(), L("Rescue.Entry"));
    save(view, QStringLiteral("about"));
}

// The notice box is a scroll area whose viewport is exactly three cards tall. The test checks the
// order and 8-pixel spacing of the five rows, that the fourth row starts clipped, and that
// scrolling to the bottom shows the fifth row whole.
void TestAboutView::noticeBoxShowsThreeCards()
{
    AboutView view(*checker_, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QScrollArea* box = view.noticeBox();
    const QList<LicenseRow*> rows = view.licenseRows();
    QCOMPARE(rows.size(), 5);
    // Starting at 1 lets each row be compared with the one before it.
    for (qsizetype i = 1; i < rows.size(); ++i) { // table order, 8 apart
        QCOMPARE(rows.at(i)->entry().name, AboutView::licenseTable().at(i).name);
        // bottom() is inclusive, so the next row starts at bottom + 1 plus the 8-pixel gap: a row
        // spanning y 0..59 puts the next one at 68.
        QCOMPARE(rows.at(i)->y(), rows.at(i - 1)->geometry().bottom() + 1 + 8);
    }
    // The viewport is exactly as tall as the bottom edge of the third row plus one, so rows 0 to 2
    // show whole and no more.
    QCOMPARE(box->viewport()->height(), rows.at(2)->geometry().bottom() + 1);
    QVERIFY(box->verticalScrollBar()->isVisible());
    QVERIFY(box->verticalScrollBar()->maximum() > 0);
    QVERIFY(!fullyInside(rows.at(3), box->viewport()));
    // Scrolling to the maximum and then processing events lets the scroll area move its content
    // before the fourth-row and fifth-row checks.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    QVERIFY(fullyInside(rows.at(4), box->viewport()));
    save(view, QStringLiteral("about-notices-scrolled"));
}

// Each row pairs a state with the exact ordered list of buttons that must be visible and a text
// that must appear among the visible labels. An empty text skips the label check.
void TestAboutView::updateControlStates_data()
{
    QTest::addColumn<UpdateState>("state");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle") << UpdateState::idle() << QStringList{"updateCheckButton"} << QString();
    QTest::newRow("checking") << UpdateState::checking() << QStringList{} << L("Update.Checking");
    QTest::newRow("upToDate") << UpdateState::upToDate() << QStringList{}
                              << QStringLiteral("\u2713 ") + L("Update.UpToDate");
    QTest::newRow("checkFailed") << UpdateState::checkFailed() << QStringList{} << L("Update.CheckFailed");
    QTest::newRow("available") << UpdateState::available(QStringLiteral("v2.0.0"))
                               << QStringList{"updateDownloadButton"} << L("Update.NewVersion") + " v2.0.0";
    // 0.425 is 42.5 percent, which must show as 43%, so the half rounds up, as percentRounding
    // also requires.
    QTest::newRow("downloading") << UpdateState::downloading(0.425) << QStringList{} << QStringLiteral("43%");
    QTest::newRow("downloaded") << UpdateState::downloaded(QStringLiteral("/tmp/Setup.dmg"))
                                << QStringList{"updateShowButton"} << QString();
    QTest::newRow("downloadFailed") << UpdateState::downloadFailed() << QStringList{} << L("Update.DownloadFailed");
}

void TestAboutView::updateControlStates()
{
    QFETCH(UpdateState, state);
    QFETCH(QStringList, buttons);
    QFETCH(QString, text);
    // Each state runs twice, light then dark; a new view on each pass is built after that pass's
    // application palette is set.
    for (const bool dark : {false, true}) {
        QApplication::setPalette(ThemeManager::palette(dark ? ThemeManager::Theme::dark : ThemeManager::Theme::light));
        // The guard puts the light palette back at the end of each pass, even when a QVERIFY
        // returns early, so a failure in the dark pass does not leave later rows dark.
        auto restore = qScopeGuard([] { QApplication::setPalette(ThemeManager::palette(ThemeManager::Theme::light)); });
        AboutView view(*checker_, {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        UpdateControl* control = view.updateControl();
        // The state is set on the control directly rather than through the checker, so no network
        // or timing is involved.
        control->showState(state);
        QCoreApplication::processEvents();
        QCOMPARE(visibleButtons(*control), buttons);
        if (!text.isEmpty()) {
            QStringList labels;
            for (QLabel* label : control->findChildren<QLabel*>()) {
                if (label->isVisibleTo(control))
                    labels << label->text();
            }
            QVERIFY2(labels.contains(text), qPrintable(labels.join(u'|')));
        }
        // The control is shown whole, never cut by the window's edge.
        QVERIFY(fullyInside(control, &view));
        // Lying inside the window is not enough: the control must also be at least as wide as it
        // asks to be.
        QVERIFY(control->width() >= control->sizeHint().width());
        if (state.kind() == UpdateState::Kind::downloaded) {
            auto* show = control->findChild<QPushButton*>(QStringLiteral("updateShowButton"));
            QCOMPARE(show->text(), QStringLiteral("\u2713 ") + L("Update.ShowInFinder"));
            QCOMPARE(show->toolTip(), L("Update.SavedToDownloads"));
        }
        if (state.kind() == UpdateState::Kind::downloading)
            QCOMPARE(control->findChild<QProgressBar*>()->width(), 60);
        // The name joins the data tag with a -dark suffix on the second pass, for example
        // about-update-downloading-dark.
        save(view, QStringLiteral("about-update-%1%2").arg(QString::fromLatin1(QTest::currentDataTag()),
                                                           dark ? QStringLiteral("-dark") : QString()));
    }
}

void TestAboutView::percentRounding_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QString>("shown");
    // Boundary cases for rounding to whole percent: 0.005 is half a percent and must round up to
    // 1%, while 0.004 must round down to 0%.
    QTest::newRow("0.005 rounds up") << 0.005 << "1%";
    QTest::newRow("0.004 rounds down") << 0.004 << "0%";
    QTest::newRow("start") << 0.0 << "0%";
    QTest::newRow("end") << 1.0 << "100%";
}

void TestAboutView::percentRounding()
{
    QFETCH(double, fraction);
    QFETCH(QString, shown);
    QCOMPARE(UpdateControl::percentText(fraction), shown);
}

// A click moves the checker to checking at once. The refused loopback address then yields
// checkFailed, and four seconds on the manual clock must bring back idle and the Check button.
void TestAboutView::checkButtonStartsCheck()
{
    AboutView view(*checker_, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* check = view.updateControl()->findChild<QPushButton*>(QStringLiteral("updateCheckButton"));
    QVERIFY(check);
    QTest::mouseClick(check, Qt::LeftButton);
    // A plain QCOMPARE, not QTRY: the state must already have changed by the time the click
    // returns.
    QCOMPARE(checker_->state(), UpdateState::checking());
    QTRY_COMPARE(visibleButtons(*view.updateControl()), QStringList{});
    QTRY_COMPARE(checker_->state(), UpdateState::checkFailed());
    // Time moves only when the test advances the manual clock, so the return to idle cannot happen
    // before this step; QTRY then lets the queued work run.
    clock_->advance(4s);
    QTRY_COMPARE(checker_->state(), UpdateState::idle());
    QTRY_COMPARE(visibleButtons(*view.updateControl()), QStringList{"updateCheckButton"});
}

void TestAboutView::rescueLinkClosesWindowFirst()
{
    // Starts as true, so a callback that never runs cannot pass the check that the window was
    // already closed.
    bool windowOpenWhenCalled = true;
    int calls = 0;
    auto* window = new QWidget;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // QPointer becomes null when the window is deleted, so the callback and the final check never
    // touch a freed widget.
    QPointer<QWidget> guard(window);
    auto* content = new AboutView(*checker_, [&] {
        ++calls;
        windowOpenWhenCalled = guard && guard->isVisible();
    }, window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(content->findChild<QPushButton*>(QStringLiteral("rescueLink")), Qt::LeftButton);
    QCOMPARE(calls, 1);
    QVERIFY(!windowOpenWhenCalled);
    // WA_DeleteOnClose deletes the window later through the event loop, so QTRY waits until the
    // pointer is cleared.
    QTRY_VERIFY(!guard);
}

QTEST_MAIN(TestAboutView)
#include "tst_about_view.moc"

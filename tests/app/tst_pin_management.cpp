// PIN management against the core library and simulated keys: the form's
// rules as a table, set and change journeys, and the form as a user sees it.
#include <QtTest>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QToolButton>
#include <QCoro/QCoroTask>

#include "Localization/LocalizationManager.h"
#include "Services/CoreBridge.h"
#include "Services/DeviceOperationGate.h"
#include "Theme/ThemeManager.h"
#include "Theme/ToneLabel.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "Views/PinManagementView.h"
#include "Views/RevealableSecureField.h"
#include "support/Screenshots.h"
#include "support/HeldCalls.h"
#include "support/Polling.h"
#include "support/SimFido.h"
#include "support/TestMaker.h"

using namespace Qt::StringLiterals;

namespace {

// Injected below as the failing return of the second key's retry-count read.
constexpr int kRxError = -2; // FIDO_ERR_RX

// Builds a row as the list would report a PIN-capable FIDO2 key, so a model can be loaded without
// the list; only the path, the PIN state and the length bounds vary between tests.
DeviceRow rowFor(const QString& path, bool hasPin, int minLength = 4, int maxLength = 63)
{
    DeviceRow row;
    row.path = path;
    row.displayName = u"Pelmo v1.2"_s;
    row.isFido2 = true;
    row.supportsPin = true;
    row.hasPin = hasPin;
    row.minPinLength = minLength;
    row.maxPinLength = maxLength;
    return row;
}

// Refreshes the list at once and returns the row for path, or an empty optional when the list does
// not report that key; callers check it before use.
std::optional<DeviceRow> listed(DeviceListViewModel& list, const QString& path)
{
    refreshNow(list);
    for (const DeviceRow& row : list.devices())
        if (row.path == path)
            return row;
    return std::nullopt;
}

// A maker's key plugged in, listed, and the form loaded for it as listed.
struct LoadedKey {
    // Declared before model, so it is built before and destroyed after the model that configure is
    // given.
    DeviceListViewModel list;
    PinManagementViewModel model;
    // Empty when the list did not report the key, and the model is then left unloaded.
    std::optional<DeviceRow> device;

    // prepare runs after the key is added and before it is listed, so a preset PIN or retry count
    // is what the list and the first count read see.
    LoadedKey(TavixTestMaker& maker, const QString& path, const std::function<void()>& prepare = {})
    {
        maker.addKey(path.toStdString());
        if (prepare)
            prepare();
        // Configured before load so the model's work goes through this list; tests later wait for
        // the list's suspendCount to return to zero.
        model.configure(&list);
        device = listed(list, path);
        if (device)
            model.load(*device);
    }
};

// Finds a secure field by object name, or null when there is none; callers here assume the field
// exists.
RevealableSecureField* field(QWidget& root, const char* name)
{
    return root.findChild<RevealableSecureField*>(QString::fromLatin1(name));
}

// Sends real key clicks to the focused inner line edit, so text arrives the way a user's typing
// does; it is added at the cursor or replaces a selection, not the whole field.
void type(QWidget& root, const char* name, const QString& text)
{
    QLineEdit* edit = field(root, name)->lineEdit();
    edit->setFocus();
    QTest::keyClicks(edit, text);
}

// Returns a label's text only while the label would be visible within root, so a hidden label
// reads as empty and tests compare with an empty string to mean not shown.
QString text(QWidget& root, const char* name)
{
    auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
    return label != nullptr && label->isVisibleTo(&root) ? label->text() : QString();
}

} // namespace

// One settings directory, test maker and simulator serve all slots; init resets every simulated
// key before each test, and cleanup waits until no operation holds the shared gate.
class PinManagementTest : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir_;
    TavixTestMaker maker_;
    // Created in initTestCase, after the maker's settings are installed.
    std::unique_ptr<SimFido> sim_;

    // formJourney passes a theme suffix, so the light and dark shots of one step get different
    // names.
    void saveShot(QWidget& widget, const QString& name)
    {
        screenshots::save(&widget, QStringLiteral("pin_") + name);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Settings live in a temporary directory removed when the test ends.
        QVERIFY(settingsDir_.isValid());
        maker_.installSettings(settingsDir_.path().toStdString(), false);
        sim_ = std::make_unique<SimFido>(SIMFIDO_DIR, false);
        // A fixed style, so screenshots and colors do not follow the desktop's style.
        QApplication::setStyle(QStyleFactory::create(u"Fusion"_s));
        // Created up front so the screenshots have a directory to go to.
        QDir().mkpath(QStringLiteral(TAVIX_SCREENSHOT_DIR));
    }
    // Each test starts from simulated keys in their default state; the tests rely on a fresh key
    // having no PIN and a retry count of 8.
    void init() { sim_->reset_all(); }
    // QTRY because a submit or count read may release the gate after the test body returns; an
    // operation left open would block the next test.
    void cleanup() { QTRY_VERIFY(!DeviceOperationGate::shared().current()); }

    // Each row sets the key's PIN state and maximum length, fills the three fields, and expects
    // one hint and whether submit is allowed; the minimum is 4 throughout.
    void validationRules_data()
    {
        QTest::addColumn<bool>("hasPin");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("newPin");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("canSubmit");
        // Built with 4 because every row loads a minimum length of 4.
        const QString tooShort = L("Pin.TooShort").arg(4);
        const QString mismatch = L("Pin.Mismatch");
        const QString eAcute = u"e\u0301"_s;    // e + combining acute: one character
        const QString eAcuteNfc = u"\u00e9"_s;  // the same, precomposed
        const QString thumbs = u"\U0001F44D\U0001F3FD"_s; // thumbs up, skin tone: one character
        // Too short shows even before any confirmation is typed.
        QTest::newRow("3 of minimum 4") << false << 63 << "" << "123" << "" << tooShort << false;
        QTest::newRow("too short wins over mismatch") << false << 63 << "" << "123" << "12" << tooShort << false;
        QTest::newRow("4 matching") << false << 63 << "" << "1234" << "1234" << "" << true;
        // A confirmation alone gives no hint and cannot be submitted.
        QTest::newRow("confirmation without new PIN") << false << 63 << "" << "" << "1234" << "" << false;
        QTest::newRow("confirmation differs") << false << 63 << "" << "1234" << "1243" << mismatch << false;
        // An empty confirmation shows no mismatch hint, yet still blocks submit.
        QTest::newRow("confirmation empty") << false << 63 << "" << "1234" << "" << "" << false;
        // Nine characters over a maximum of 8: submit is refused, yet no hint is shown.
        QTest::newRow("longer than maximum") << false << 8 << "" << "123456789" << "123456789" << "" << false;
        QTest::newRow("exactly maximum") << false << 8 << "" << "12345678" << "12345678" << "" << true;
        // With a PIN on the key the current PIN is required, though its absence shows no hint.
        QTest::newRow("change needs current PIN") << true << 63 << "" << "1234" << "1234" << "" << false;
        QTest::newRow("change with current PIN") << true << 63 << "9999" << "1234" << "1234" << "" << true;
        // Three times e plus combining acute is six UTF-16 units but three characters, so it is
        // too short for 4.
        QTest::newRow("combining marks: 3 characters") << false << 63 << "" << eAcute.repeated(3) << ""
                                                       << tooShort << false;
        // Each thumbs character is 2+2 UTF-16 units, so four of them are 16 units, yet they fit a
        // maximum of 8: length counts characters, not units.
        QTest::newRow("emoji: 4 characters of 16 units") << false << 8 << "" << thumbs.repeated(4)
                                                         << thumbs.repeated(4) << "" << true;
        // Sixteen UTF-16 units but eight characters, which fit a maximum of 8.
        QTest::newRow("8 decomposed characters fit 8") << false << 8 << "" << eAcute.repeated(8)
                                                       << eAcute.repeated(8) << "" << true;
        // A precomposed confirmation matches a decomposed new PIN, so the two forms compare equal.
        QTest::newRow("decomposed equals precomposed") << false << 63 << "" << eAcute.repeated(4)
                                                       << eAcuteNfc.repeated(4) << "" << true;
        // U+0000 would cut the PIN short on its way to the key; other control
        // characters are the key's to judge.
        const QString invalid = L("Pin.InvalidCharacter");
        // U+0000 in the middle: as a C string it would end after 123456.
        const QString cut = u"123456\u0000tail99"_s;
        QTest::newRow("U+0000 inside new and confirm") << false << 63 << "" << cut << cut << invalid << false;
        // The invalid-character hint also comes from the current PIN field, here with U+0000
        // first.
        QTest::newRow("U+0000 first in current PIN") << true << 63 << u"\u00002468"_s << "1234" << "1234"
                                                     << invalid << false;
        QTest::newRow("U+0000 only in confirmation") << false << 63 << "" << "1234" << u"1234\u0000"_s << invalid
                                                     << false;
        // U+0000 in the current PIN shows the hint even while new and confirm are still empty.
        QTest::newRow("U+0000 before a new PIN is typed") << true << 63 << u"\u0000"_s << "" << "" << invalid
                                                          << false;
        // U+0001, tab, U+001F and U+007F between digits; the row expects no hint and submit
        // allowed.
        const QString controls = u"1\u00012\t3\u001f4\u007f"_s;
        QTest::newRow("other control characters") << false << 63 << "" << controls << controls << "" << true;
    }
    // Checks the empty model first: no hint and no submit before any row is loaded.
    void validationRules()
    {
        QFETCH(bool, hasPin);
        QFETCH(int, maxLength);
        QFETCH(QString, current);
        QFETCH(QString, newPin);
        QFETCH(QString, confirm);
        QFETCH(QString, hint);
        QFETCH(bool, canSubmit);
        PinManagementViewModel model;
        QCOMPARE(model.validationMessage(), QString());
        QVERIFY(!model.canSubmit());
        // Only the PIN state and the maximum come from the row; the minimum stays 4.
        model.load(rowFor(u"/dev/hidraw-rules"_s, hasPin, 4, maxLength));
        model.setCurrentPin(current);
        model.setNewPin(newPin);
        model.setConfirmPin(confirm);
        QCOMPARE(model.validationMessage(), hint);
        QCOMPARE(model.canSubmit(), canSubmit);
    }

    // pinSetPath names the key just given a PIN: it survives a reload of that key while the list
    // still says no PIN, and is dropped when another key is loaded or the row reports the PIN.
    void loadResetsFormAndKeepsJustSetPath()
    {
        const QString path = u"/dev/hidraw-load"_s;
        LoadedKey key(maker_, path);
        auto& [list, model, device] = key;
        QVERIFY(device && !device->hasPin);
        // QTRY because the count is read after load returns; 8 is a fresh simulated key's count.
        QTRY_COMPARE(model.retriesValue(), QVariant::fromValue<std::int64_t>(8));
        model.setNewPin(u"2580"_s);
        model.setConfirmPin(u"2580"_s);
        // An empty success callback; waitFor runs the submit coroutine to its end.
        QCoro::waitFor(model.submit({}));
        QCOMPARE(model.pinSetPath(), path);

        // Reloaded for the same key still reported without a PIN: kept.
        model.setNewPin(u"1"_s);
        QList<bool> retriesKnown;
        // Records at each change whether a count is known, to see load clear it before reading it
        // again.
        const auto watch = connect(&model, &PinManagementViewModel::retriesChanged, this,
                                   [&] { retriesKnown.append(model.retries().has_value()); });
        model.load(*device);
        QCOMPARE(model.pinSetPath(), path);
        QVERIFY(model.newPin().isEmpty());
        // Forgotten at once, then read again.
        QTRY_COMPARE(retriesKnown, (QList<bool>{false, true}));
        disconnect(watch);
        // The row still says no PIN, yet the model reports one for this key, since pinSetPath
        // names it.
        QVERIFY(model.hasPin(*device));
        // For another key: dropped.
        model.load(rowFor(u"/dev/hidraw-elsewhere"_s, false));
        QVERIFY(model.pinSetPath().isEmpty());
        QTRY_COMPARE(list.suspendCount(), 0); // its read has ended

        // Set again (the key's PIN cleared meanwhile); once the list reports
        // the PIN the path is dropped as well.
        sim_->set_pin("/dev/hidraw-load", nullptr);
        model.load(*device);
        model.setNewPin(u"2580"_s);
        model.setConfirmPin(u"2580"_s);
        QCoro::waitFor(model.submit({}));
        QCOMPARE(model.pinSetPath(), path);
        // A row for the same path with hasPin true is enough to drop the path.
        model.load(rowFor(path, true));
        QVERIFY(model.pinSetPath().isEmpty());
        // That load started a fresh count read, which must finish before cleanup.
        QTRY_VERIFY(model.retries().has_value());
    }

    // A first PIN: no current PIN is sent, the callback runs once, the alert shows, pinSetPath is
    // recorded, the count is known and every field is emptied.
    void setFirstPinSendsItAsTyped()
    {
        const QString path = u"/dev/hidraw-set"_s;
        LoadedKey key(maker_, path);
        auto& [list, model, device] = key;
        QVERIFY(device);
        // Typed decomposed; the key gets exactly these bytes, not a normalised form.
        const QString typed = u"ae\u0301io"_s;
        model.setNewPin(typed);
        // The confirmation differs only in normal form, which validation accepts.
        model.setConfirmPin(u"a\u00e9io"_s);
        QVERIFY(model.canSubmit());
        int successes = 0;
        QCoro::waitFor(model.submit([&] { ++successes; }));
        QCOMPARE(successes, 1);
        // The simulator holds the UTF-8 of the typed string, so decoding it gives back the
        // decomposed form exactly.
        QCOMPARE(QString::fromStdString(sim_->pin(path.toUtf8().constData())), typed);
        // A null old-PIN pointer means the library was asked to set a PIN, not change one.
        QVERIFY(sim_->last_set_pin_old_ptr() == nullptr);
        QVERIFY(model.showSuccessAlert());
        QVERIFY(!model.isError());
        QVERIFY(model.statusMessage().isEmpty());
        QCOMPARE(model.pinSetPath(), path);
        // Compared without waiting: the count is known as soon as submit returns.
        QCOMPARE(model.retriesValue(), QVariant::fromValue<std::int64_t>(8));
        QVERIFY(model.newPin().isEmpty() && model.confirmPin().isEmpty() && model.currentPin().isEmpty());
        QTRY_COMPARE(list.suspendCount(), 0);
    }

    // The key holds 2468 with 3 tries; a wrong current PIN leaves the PIN as it was, costs one try
    // (3 to 2), skips the callback, shows the PIN-invalid text and clears every field.
    void wrongCurrentPinShowsErrorAndLowerCount()
    {
        const QString path = u"/dev/hidraw-wrong"_s;
        LoadedKey key(maker_, path, [this] {
            sim_->set_pin("/dev/hidraw-wrong", "2468");
            sim_->set_retries("/dev/hidraw-wrong", 3);
        });
        auto& [list, model, device] = key;
        QVERIFY(device && device->hasPin);
        QTRY_COMPARE(model.retriesValue(), QVariant::fromValue<std::int64_t>(3));
        model.setCurrentPin(u"1111"_s);
        model.setNewPin(u"1357"_s);
        model.setConfirmPin(u"1357"_s);
        bool succeeded = false;
        QCoro::waitFor(model.submit([&] { succeeded = true; }));
        QVERIFY(!succeeded);
        QVERIFY(model.isError());
        // startsWith, since a technical detail may follow the localized text on a new line.
        QVERIFY2(model.statusMessage().startsWith(L("Native.Error.PinInvalid")), qPrintable(model.statusMessage()));
        QVERIFY(model.currentPin().isEmpty() && model.newPin().isEmpty() && model.confirmPin().isEmpty());
        // Compared without waiting: the lowered count is known once submit returns.
        QCOMPARE(model.retriesValue(), QVariant::fromValue<std::int64_t>(2));
        QCOMPARE(QString::fromStdString(sim_->pin("/dev/hidraw-wrong")), u"2468"_s);
        QVERIFY(!model.showSuccessAlert());
    }

    // Another key loaded while the first key's count is still being read:
    // that count never shows on the other key's form.
    void countReadForAnotherKeyIsDropped()
    {
        // Only the first key gets 3 tries, so a 3 on the second key's form could only come from
        // the stale read.
        const QString first = u"/dev/hidraw-count-a"_s;
        const QString second = u"/dev/hidraw-count-b"_s;
        maker_.addKey(first.toStdString());
        maker_.addKey(second.toStdString());
        sim_->set_retries("/dev/hidraw-count-a", 3);
        DeviceListViewModel list;
        PinManagementViewModel model;
        model.configure(&list);

        // Retry-count calls are held from here until reading.release(); blocked_now counts those
        // waiting.
        HeldCalls reading(*sim_, "fido_dev_get_retry_count");
        model.load(rowFor(first, false));
        // Waits until the first key's read is waiting inside the library before switching keys.
        QTRY_COMPARE(sim_->blocked_now(), size_t(1));
        model.load(rowFor(second, false));
        // The library answers the two in turn; the second key's read fails,
        // so its form knows no count.
        sim_->inject("fido_dev_get_retry_count", kRxError, 1);
        reading.release();
        QTRY_COMPARE(list.suspendCount(), 0);
        // Exactly two reads, one per load.
        QCOMPARE(sim_->call_count("fido_dev_get_retry_count"), size_t(2));
        // The first key's 3 was dropped and the second's read failed, so no count is shown.
        QCOMPARE(model.retries(), std::nullopt);

        // Its own count is taken.
        QCoro::waitFor(model.refreshRetryCount());
        QCOMPARE(model.retriesValue(), QVariant::fromValue<std::int64_t>(8));
    }

    // Submitted as they are (the form would not allow it): nothing reaches the
    // key, and the form says why.
    void pinWithNulIsNeverSent_data()
    {
        // An empty keyPin leaves the key without a PIN, making the row a set; otherwise it is a
        // change.
        QTest::addColumn<QString>("keyPin");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("newPin");
        QTest::newRow("set, U+0000 inside") << "" << "" << u"123456\u0000tail99"_s;
        // U+0000 first would make the current PIN an empty C string.
        QTest::newRow("change, U+0000 first in current") << "2468" << u"\u00002468"_s << "1357";
        QTest::newRow("change, U+0000 inside new") << "2468" << "2468" << u"13\u000057"_s;
    }
    // Submits although canSubmit is false, to show submit checks on its own: no set-PIN call, the
    // key's PIN unchanged, the hint as an error status, not busy, and the typed PIN kept.
    void pinWithNulIsNeverSent()
    {
        QFETCH(QString, keyPin);
        QFETCH(QString, current);
        QFETCH(QString, newPin);
        const QString path = u"/dev/hidraw-nul"_s;
        LoadedKey key(maker_, path, [&] {
            // Only the change rows put a PIN on the key.
            if (!keyPin.isEmpty())
                sim_->set_pin("/dev/hidraw-nul", keyPin.toUtf8().constData());
        });
        auto& [list, model, device] = key;
        QVERIFY(device);
        model.setCurrentPin(current);
        model.setNewPin(newPin);
        model.setConfirmPin(newPin);
        QVERIFY(!model.canSubmit());
        QCOMPARE(model.validationMessage(), L("Pin.InvalidCharacter"));
        // Calls are counted before submit, so earlier tests' calls do not matter.
        const size_t calls = sim_->call_count("fido_dev_set_pin");
        bool succeeded = false;
        QCoro::waitFor(model.submit([&] { succeeded = true; }));
        QVERIFY(!succeeded);
        QCOMPARE(sim_->call_count("fido_dev_set_pin"), calls);
        // For the set row an empty keyPin equals the key's still-empty PIN.
        QCOMPARE(QString::fromStdString(sim_->pin("/dev/hidraw-nul")), keyPin);
        QCOMPARE(model.statusMessage(), L("Pin.InvalidCharacter"));
        QVERIFY(model.isError());
        QVERIFY(!model.showSuccessAlert());
        QVERIFY(!model.isBusy());
        QCOMPARE(model.newPin(), newPin);
    }

    // The bridge on its own never hands the library a PIN that its C string
    // would cut short.
    void bridgeRefusesPinWithNul()
    {
        const char* path = "/dev/hidraw-bridge-nul";
        maker_.addKey(path);
        const size_t calls = sim_->call_count("fido_dev_set_pin");
        // A PIN with U+0000 inside gives no result at all, not a result that failed.
        QVERIFY(!QCoro::waitFor(CoreBridge::setPin(QString::fromLatin1(path), u"1234\u00005678"_s)));
        // changePin is refused for U+0000 in either the old or the new PIN.
        QVERIFY(!QCoro::waitFor(CoreBridge::changePin(QString::fromLatin1(path), u"\u0000"_s, u"1234"_s)));
        QVERIFY(!QCoro::waitFor(CoreBridge::changePin(QString::fromLatin1(path), u"1234"_s, u"56\u000078"_s)));
        QCOMPARE(sim_->call_count("fido_dev_set_pin"), calls);
        QVERIFY(sim_->pin(path).empty());
        // A PIN with other control characters goes through whole.
        const auto set = QCoro::waitFor(CoreBridge::setPin(QString::fromLatin1(path), u"12\u00013\t4"_s));
        // This time a result comes back and reports ok.
        QVERIFY(set && set->ok);
        QCOMPARE(QString::fromStdString(sim_->pin(path)), u"12\u00013\t4"_s);
    }

    // While another operation holds the shared gate, submit reports the busy message as an error,
    // keeps the typed PIN, sends nothing and is not left busy.
    void busyGateSendsNothingAndKeepsFields()
    {
        const QString path = u"/dev/hidraw-busy"_s;
        maker_.addKey(path.toStdString());
        PinManagementViewModel model;
        model.load(rowFor(path, false));
        model.setNewPin(u"1234"_s);
        model.setConfirmPin(u"1234"_s);
        QVERIFY(!DeviceOperationGate::shared().current());
        // Taken as another operation would; ended right after submit so cleanup finds the gate
        // free.
        const auto other = DeviceOperationGate::shared().begin();
        const size_t calls = sim_->call_count("fido_dev_set_pin");
        QCoro::waitFor(model.submit({}));
        other->end();
        QCOMPARE(model.statusMessage(), L("Operation.Busy.Message"));
        QVERIFY(model.isError());
        QCOMPARE(model.newPin(), u"1234"_s);
        QCOMPARE(sim_->call_count("fido_dev_set_pin"), calls);
        QVERIFY(!model.isBusy());
    }

    // The journey runs once per theme, since colors are checked against each theme's values.
    void formJourney_data()
    {
        QTest::addColumn<ThemeManager::Theme>("theme");
        QTest::newRow("light") << ThemeManager::Theme::light;
        QTest::newRow("dark") << ThemeManager::Theme::dark;
    }
    // Drives the real view as a user would: a set with paste, typing, mismatch, reveal and submit,
    // then a change with a wrong current PIN, checking texts, colors, focus and enabled states.
    void formJourney()
    {
        QFETCH(ThemeManager::Theme, theme);
        // Set before the view is built so its widgets start with this theme's palette.
        QApplication::setPalette(ThemeManager::palette(theme));
        const bool dark = theme == ThemeManager::Theme::dark;
        // The theme's stored name keeps each row's key path and screenshot names apart.
        const QString suffix = ThemeManager::storedValue(theme);
        const QString path = u"/dev/hidraw-form-"_s + suffix;
        // Three tries, so the count shows and its drop to 2 after the wrong PIN can be checked.
        LoadedKey key(maker_, path, [&] { sim_->set_retries(path.toUtf8().constData(), 3); });
        auto& [list, model, device] = key;
        QVERIFY(device);
        int refreshes = 0;
        // Counts the view's refresh requests; only the successful set should make one.
        PinManagementView view(*device, &model, [&] { ++refreshes; });
        view.resize(640, 520);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // As a window manager would: a bare X server activates no window.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        // QTRY because the count arrives after the view is shown.
        QTRY_COMPARE(text(view, "retriesLabel"), L("Pin.RetriesRemaining").arg(3));
        // Secondary color at 3 tries; after the wrong PIN, at 2, it is red.
        QCOMPARE(view.findChild<ToneLabel*>(u"retriesLabel"_s)->textColor(), SemanticColors::secondary(dark));

        // A key without a PIN: set, no current PIN field.
        QCOMPARE(text(view, "title"), L("Pin.SetTitle"));
        QVERIFY(!field(view, "currentPinField")->isVisibleTo(&view));
        auto* submit = view.findChild<QPushButton*>(u"submitButton"_s);
        // Submit starts disabled while the fields are empty.
        QVERIFY(!submit->isEnabled());
        QCOMPARE(field(view, "newPinField")->lineEdit()->placeholderText(), L("Pin.EnterPlaceholder"));
        // Activated, the window gives the focus to the first shown field, not
        // to the page around the form.
        QCOMPARE(view.focusWidget(), field(view, "newPinField")->lineEdit());
        saveShot(view, u"empty_"_s + suffix);

        // A pasted PIN holding U+0000 reaches the form whole, and is refused.
        const QString cut = u"123456\u0000tail99"_s;
        // Pasted from the clipboard, so the text enters through each line edit rather than the
        // model.
        QGuiApplication::clipboard()->setText(cut);
        for (const char* name : {"newPinField", "confirmPinField"})
            field(view, name)->lineEdit()->paste();
        // The model receives the whole string, U+0000 and the part after it included.
        QCOMPARE(model.newPin(), cut);
        QCOMPARE(model.confirmPin(), cut);
        QCOMPARE(text(view, "validationLabel"), L("Pin.InvalidCharacter"));
        QVERIFY(!submit->isEnabled());
        saveShot(view, u"invalid_character_"_s + suffix);
        // Select all and Backspace, as a user would, so the model gets the empty text through the
        // fields.
        for (const char* name : {"newPinField", "confirmPinField"}) {
            field(view, name)->lineEdit()->selectAll();
            QTest::keyClick(field(view, name)->lineEdit(), Qt::Key_Backspace);
        }
        QVERIFY(model.newPin().isEmpty() && model.confirmPin().isEmpty());

        // Typed as 123 and then 4 below; the field keeps its text, so it reads 1234 after the
        // second call.
        type(view, "newPinField", u"123"_s);
        QCOMPARE(text(view, "validationLabel"), L("Pin.TooShort").arg(4));
        // Too short is shown in orange, not red.
        QCOMPARE(view.findChild<ToneLabel*>(u"validationLabel"_s)->textColor(), SemanticColors::orange(dark));
        type(view, "newPinField", u"4"_s);
        type(view, "confirmPinField", u"1243"_s);
        QCOMPARE(text(view, "validationLabel"), L("Pin.Mismatch"));
        QVERIFY(!submit->isEnabled());
        saveShot(view, u"mismatch_"_s + suffix);

        // Return in the confirmation while the form is invalid does nothing.
        const size_t calls = sim_->call_count("fido_dev_set_pin");
        // Return in the confirmation submits a valid form later on; with this mismatch it must
        // send nothing.
        QTest::keyClick(field(view, "confirmPinField")->lineEdit(), Qt::Key_Return);
        QCOMPARE(sim_->call_count("fido_dev_set_pin"), calls);
        QVERIFY(!model.isBusy());

        // The eye shows the PIN in clear and masks it again; the text stays.
        auto* confirm = field(view, "confirmPinField");
        auto* eye = confirm->findChild<QToolButton*>(u"revealButton"_s);
        // The accessible name follows the state, naming what a click will do.
        QCOMPARE(eye->accessibleName(), u"Show"_s);
        QCOMPARE(confirm->lineEdit()->echoMode(), QLineEdit::Password);
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(confirm->lineEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(eye->accessibleName(), u"Hide"_s);
        saveShot(view, u"revealed_"_s + suffix);
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(confirm->lineEdit()->echoMode(), QLineEdit::Password);
        // Masking again leaves 1243 in place.
        QCOMPARE(confirm->text(), u"1243"_s);

        // Selected so the typed 1234 replaces 1243 instead of adding to it.
        confirm->lineEdit()->selectAll();
        type(view, "confirmPinField", u"1234"_s);
        QVERIFY(text(view, "validationLabel").isEmpty());
        QVERIFY(submit->isEnabled());
        saveShot(view, u"ready_"_s + suffix);

        // Submit: the fields empty at once after the call, the alert opens and
        // the title reads as a change before the list reports the PIN.
        QTest::mouseClick(submit, Qt::LeftButton);
        // QTRY because submit runs after the click returns.
        QTRY_VERIFY(view.successAlert() != nullptr);
        QTRY_COMPARE(refreshes, 1);
        QCOMPARE(QString::fromStdString(sim_->pin(path.toUtf8().constData())), u"1234"_s);
        for (const char* name : {"currentPinField", "newPinField", "confirmPinField"})
            QVERIFY(field(view, name)->text().isEmpty());
        QCOMPARE(text(view, "title"), L("Pin.ChangeTitle"));
        QVERIFY(field(view, "currentPinField")->isVisibleTo(&view));
        QMessageBox* alert = view.successAlert();
        // Window-modal: it blocks this view only, not the whole application.
        QCOMPARE(alert->windowModality(), Qt::WindowModal);
        QCOMPARE(alert->text(), L("Pin.Success"));
        QCOMPARE(alert->button(QMessageBox::Ok)->text(), L("Common.OK"));
        saveShot(view, u"set_done_"_s + suffix);
        saveShot(*alert, u"success_alert_"_s + suffix);
        // Clicking OK clears the model's alert flag.
        alert->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!model.showSuccessAlert());

        // A wrong current PIN: red message, emptied fields, count in red.
        sim_->set_retries(path.toUtf8().constData(), 3);
        // The current-PIN field, shown since the set, takes 9999 while the key holds 1234.
        type(view, "currentPinField", u"9999"_s);
        type(view, "newPinField", u"5678"_s);
        type(view, "confirmPinField", u"5678"_s);
        QVERIFY(submit->isEnabled());
        // Return in a valid form submits, the path the mouse click above did not take.
        QTest::keyClick(field(view, "confirmPinField")->lineEdit(), Qt::Key_Return);
        QTRY_VERIFY(model.isError());
        QTRY_COMPARE(text(view, "retriesLabel"), L("Pin.RetriesRemaining").arg(2));
        QCOMPARE(view.findChild<ToneLabel*>(u"retriesLabel"_s)->textColor(), SemanticColors::red(dark));
        QCOMPARE(text(view, "statusLabel"), model.statusMessage());
        QCOMPARE(view.findChild<ToneLabel*>(u"statusLabel"_s)->textColor(), SemanticColors::red(dark));
        for (const char* name : {"currentPinField", "newPinField", "confirmPinField"})
            QVERIFY(field(view, name)->text().isEmpty());
        // Still 1: a failed change asks for no refresh.
        QCOMPARE(refreshes, 1);
        saveShot(view, u"wrong_pin_"_s + suffix);
    }
};

// QTEST_MAIN builds a QApplication, which these widget tests need.
QTEST_MAIN(PinManagementTest)
#include "tst_pin_management.moc"

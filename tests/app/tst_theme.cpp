// The theme's start-up and toggle rules, how it is applied to the windows, and
// the brand buttons and symbol icons as drawn.
#include <QtTest>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "Theme/BrandStyles.h"
#include "Theme/ThemeManager.h"
#include "Views/RevealableSecureField.h"
#include "Views/TextStyle.h"
#include "support/PrivateSettings.h"
#include "support/Screenshots.h"
#include "support/Windows.h"

using namespace Qt::StringLiterals;
using Theme = ThemeManager::Theme;

// Registers TextStyle so it can be a test-data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(TextStyle)

namespace {

QSettings themeSettings()
{
    // Uses the same organisation and application names as ThemeManager, so the test reads and
    // writes the very store the manager consults.
    return QSettings(QString::fromLatin1(ThemeManager::settingsOrganization),
                     QString::fromLatin1(ThemeManager::settingsApplication));
}

QVariant storedTheme()
{
    return themeSettings().value(QLatin1String(ThemeManager::settingsKey));
}

void saveShot(QWidget& widget, const QString& name)
{
    screenshots::save(&widget, QStringLiteral("theme_") + name);
}

// Colour distance in 8-bit channel units.
int distance(const QColor& a, const QColor& b)
{
    // Takes the largest single-channel difference, so (10,20,30) against (12,25,30) gives 5.
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor over(const QColor& top, qreal alpha, const QColor& bottom)
{
    // Blends top over bottom at the given opacity and returns an opaque colour. For example, white
    // over black at 0.5 gives about 128 in each channel.
    return QColor::fromRgbF(float(top.redF() * alpha + bottom.redF() * (1 - alpha)),
                            float(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
                            float(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

// A button on a window of the palette's own background, grabbed with its
// surroundings so that translucent fills show over the window colour.
struct ButtonOnWindow {
    // The window is the button's parent and owns it, so the button pointer is only a view into the
    // window's children.
    QWidget window;
    QPushButton* button;

    explicit ButtonOnWindow(const QString& text)
    {
        auto* layout = new QVBoxLayout(&window);
        button = new QPushButton(text, &window);
        layout->addWidget(button);
        // Auto-fill paints the palette's Window colour behind the button, so a translucent fill in
        // the grab sits over exactly the colour windowColor() reports.
        window.setAutoFillBackground(true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    // A pixel inside the button's fill, clear of the label.
    QColor fillPixel()
    {
        const QImage image = window.grab().toImage();
        // Six pixels in from the left edge at mid height lands inside the fill and to the left of
        // a centred label.
        const QPoint at = button->geometry().topLeft() + QPoint(6, button->height() / 2);
        return image.pixelColor(at);
    }
    QColor windowColor() const { return window.palette().color(QPalette::Window); }
};

} // namespace

class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { settings_.use(); }
    void init()
    {
        QSettings settings = themeSettings();
        // Each test starts with no stored theme, and sync() writes the removal out before any
        // manager reads the store.
        settings.remove(QLatin1String(ThemeManager::settingsKey));
        settings.sync();
    }

    void startsFromStoredValueElseSystem_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<Theme>("system");
        QTest::addColumn<Theme>("expected");
        QTest::newRow("nothing stored, system dark") << QVariant() << Theme::dark << Theme::dark;
        QTest::newRow("nothing stored, system light") << QVariant() << Theme::light << Theme::light;
        QTest::newRow("stored light beats dark system") << QVariant(u"light"_s) << Theme::dark << Theme::light;
        QTest::newRow("stored dark beats light system") << QVariant(u"dark"_s) << Theme::light << Theme::dark;
        QTest::newRow("\"Dark\" is not a theme") << QVariant(u"Dark"_s) << Theme::light << Theme::light;
        QTest::newRow("\"Dark\" ignored, system dark") << QVariant(u"Dark"_s) << Theme::dark << Theme::dark;
        QTest::newRow("\" dark\" ignored") << QVariant(u" dark"_s) << Theme::light << Theme::light;
        // An empty QString is a valid QVariant, so unlike the invalid rows it is really written
        // and then rejected as a theme.
        QTest::newRow("empty text ignored") << QVariant(QString()) << Theme::dark << Theme::dark;
    }
    void startsFromStoredValueElseSystem()
    {
        QFETCH(QVariant, stored);
        QFETCH(Theme, system);
        QFETCH(Theme, expected);
        // An invalid QVariant stands for "nothing stored", so nothing is written for those rows.
        if (stored.isValid())
            themeSettings().setValue(QLatin1String(ThemeManager::settingsKey), stored);
        int probes = 0;
        // The callback counts how often the manager asks for the system theme.
        ThemeManager manager([&] {
            ++probes;
            return system;
        });
        QCOMPARE(manager.current(), expected);
        // The system is asked exactly once when the stored text is not a recognised theme, and
        // never when it is. The "Dark" and " dark" rows show the match is exact in case and
        // spacing.
        QCOMPARE(probes, ThemeManager::themeFromStoredValue(stored.toString()) ? 0 : 1);
        // Nothing is written at start: an unknown value stays until a toggle.
        QCOMPARE(storedTheme(), stored);
    }

    void toggleSwitchesAndStores()
    {
        ThemeManager manager([] { return Theme::dark; });
        // Each toggle must emit currentChanged once, giving two signals for two toggles.
        QSignalSpy changed(&manager, &ThemeManager::currentChanged);
        manager.toggle();
        QCOMPARE(manager.current(), Theme::light);
        QCOMPARE(storedTheme(), QVariant(u"light"_s));
        manager.toggle();
        QCOMPARE(manager.current(), Theme::dark);
        QCOMPARE(storedTheme(), QVariant(u"dark"_s));
        QCOMPARE(changed.count(), 2);
        // The stored choice decides at the next start, whatever the system says.
        ThemeManager next([] { return Theme::light; });
        QCOMPARE(next.current(), Theme::dark);
    }

    void toggleOverwritesUnknownValue()
    {
        // "Dark" is not recognised, so this manager starts from the light system theme, and the
        // toggle stores the recognised lowercase "dark" over the unknown text.
        themeSettings().setValue(QLatin1String(ThemeManager::settingsKey), u"Dark"_s);
        ThemeManager manager([] { return Theme::light; });
        manager.toggle();
        QCOMPARE(storedTheme(), QVariant(u"dark"_s));
    }

    void paletteLightnessJudgesSystemTheme_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<Theme>("expected");
        QTest::newRow("white") << QColor(Qt::white) << Theme::light;
        // 0xef grey is judged light and 0x30 grey dark, so the manager must separate these two
        // greys by the window colour's lightness.
        QTest::newRow("light gray") << QColor(0xef, 0xef, 0xef) << Theme::light;
        QTest::newRow("dark gray") << QColor(0x30, 0x30, 0x30) << Theme::dark;
        QTest::newRow("black") << QColor(Qt::black) << Theme::dark;
    }
    void paletteLightnessJudgesSystemTheme()
    {
        QFETCH(QColor, window);
        QFETCH(Theme, expected);
        QPalette palette;
        palette.setColor(QPalette::Window, window);
        QCOMPARE(ThemeManager::themeOfPalette(palette), expected);
    }

    // The shared manager styles the application; a toggle re-styles windows
    // that are already open.
    void sharedManagerStylesOpenWindows()
    {
        ThemeManager& theme = ThemeManager::shared();
        // The style and palette are read right after shared() is first called, so these checks
        // depend on that call having applied them to the application.
        QCOMPARE(QApplication::style()->name().toLower(), u"fusion"_s);
        QCOMPARE(QApplication::palette().color(QPalette::Highlight), BrandControlColors::background());
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const Theme before = theme.current();
        const QColor windowBefore = window.palette().color(QPalette::Window);
        // Windows are compared through themeOfPalette, not exact colours, so the check holds
        // whichever theme the shared manager started in.
        QCOMPARE(ThemeManager::themeOfPalette(window.palette()), before);
        theme.toggle();
        QCOMPARE(ThemeManager::themeOfPalette(window.palette()), theme.current());
        QVERIFY(window.palette().color(QPalette::Window) != windowBefore);
        QCOMPARE(window.palette().color(QPalette::Highlight), BrandControlColors::background());
        // The shared manager outlives this test, so it is toggled back to leave the same theme for
        // the following tests.
        theme.toggle();
        QCOMPARE(theme.current(), before);
    }

    void actionButtonDrawsBrandColours_data()
    {
        QTest::addColumn<Theme>("theme");
        QTest::newRow("light") << Theme::light;
        QTest::newRow("dark") << Theme::dark;
    }
    void actionButtonDrawsBrandColours()
    {
        QFETCH(Theme, theme);
        // The palette is set before the window is built, so the window and button take the theme
        // under test.
        QApplication::setPalette(ThemeManager::palette(theme));
        ButtonOnWindow shot(u"Try Again"_s);
        applyBrandActionButtonStyle(shot.button);
        // adjustSize fits the window to the button's size hint before anything is grabbed.
        shot.window.adjustSize();
        const QSize label = shot.button->fontMetrics().size(Qt::TextShowMnemonic, shot.button->text());
        // The button must be at least 32 px wider and 16 px taller than its label, which is room
        // for 16 px beside and 8 px above and below the text on average.
        QVERIFY(shot.button->sizeHint().width() >= label.width() + 32);
        QVERIFY(shot.button->sizeHint().height() >= label.height() + 16);

        QVERIFY2(distance(shot.fillPixel(), BrandControlColors::background()) <= 2,
                 qPrintable(shot.fillPixel().name()));
        saveShot(shot.window, u"action_enabled_%1"_s.arg(ThemeManager::storedValue(theme)));

        // setDown shows the pressed look without a mouse, and the button is released right after
        // the pixel is read.
        shot.button->setDown(true);
        const QColor pressed = shot.fillPixel();
        shot.button->setDown(false);
        // The pressed colour is (180,217,43) with 0.08 taken off each channel in 0–1 units, about
        // 20 in 8-bit units. That gives roughly (160,197,23), the same in both themes.
        const QColor darker = QColor::fromRgbF(180 / 255.f - 0.08f, 217 / 255.f - 0.08f, 43 / 255.f - 0.08f);
        QVERIFY2(distance(pressed, darker) <= 2, qPrintable(pressed.name()));

        shot.button->setEnabled(false);
        const QColor disabled = shot.fillPixel();
        // A disabled fill is the brand colour at half opacity over the window colour. The
        // tolerance of 3 allows for rounding in two blends.
        const QColor expected = over(BrandControlColors::background(), 0.5, shot.windowColor());
        QVERIFY2(distance(disabled, expected) <= 3, qPrintable(disabled.name() + u" vs "_s + expected.name()));
        saveShot(shot.window, u"action_disabled_%1"_s.arg(ThemeManager::storedValue(theme)));
    }

    void secondaryButtonDrawsGrayFill_data() { actionButtonDrawsBrandColours_data(); }
    void secondaryButtonDrawsGrayFill()
    {
        QFETCH(Theme, theme);
        QApplication::setPalette(ThemeManager::palette(theme));
        ButtonOnWindow shot(u"Copy"_s);
        applyBrandSecondaryButtonStyle(shot.button);
        shot.window.adjustSize();
        // The secondary fill is this grey at 18% over the window colour when enabled and at 9%
        // when disabled.
        const QColor gray(142, 142, 147);
        QVERIFY2(distance(shot.fillPixel(), over(gray, 0.18, shot.windowColor())) <= 3,
                 qPrintable(shot.fillPixel().name()));
        // The label is drawn in the palette's text colour.
        const QImage image = shot.window.grab().toImage();
        const QRect area = shot.button->geometry();
        const QColor text = shot.window.palette().color(QPalette::ButtonText);
        bool foundText = false;
        // Scans the button area until one pixel lies within 12 of the ButtonText colour. The wide
        // tolerance allows for antialiased glyph edges, and both loops stop at the first hit.
        for (int y = area.top(); y <= area.bottom() && !foundText; ++y)
            for (int x = area.left(); x <= area.right() && !foundText; ++x)
                foundText = distance(image.pixelColor(x, y), text) <= 12;
        QVERIFY(foundText);
        saveShot(shot.window, u"secondary_%1"_s.arg(ThemeManager::storedValue(theme)));
        shot.button->setEnabled(false);
        QVERIFY(distance(shot.fillPixel(), over(gray, 0.09, shot.windowColor())) <= 3);
    }

    void everySymbolHasADrawing_data()
    {
        QTest::addColumn<QString>("symbol");
        // Each name becomes one data row, so every listed symbol must have its own drawing.
        for (const char* symbol :
             {"hand.tap", "xmark.octagon.fill", "eye", "eye.slash", "key.fill", "key.slash", "sun.max.fill", "sun.max",
              "moon.fill", "moon", "arrow.clockwise", "checkmark.circle.fill", "exclamationmark.triangle.fill",
              "info.circle", "cable.connector", "doc.on.doc", "envelope", "lifepreserver", "sidebar.left"})
            QTest::newRow(symbol) << QString::fromLatin1(symbol);
    }
    void everySymbolHasADrawing()
    {
        QFETCH(QString, symbol);
        QVERIFY(SymbolIcons::hasFallback(symbol));
        const QColor tint(200, 30, 30);
        const QImage image = SymbolIcons::icon(symbol, tint).pixmap(48, 48).toImage();
        QCOMPARE(image.size(), QSize(48, 48));
        int inked = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) {
                const QColor c = image.pixelColor(x, y);
                // Only nearly opaque pixels are counted, so antialiased edges blended with
                // transparency need not match. Every such pixel must be within 4 of the tint, so
                // the tint colours the whole drawing.
                if (c.alpha() > 200) {
                    ++inked;
                    QVERIFY(distance(c, tint) <= 4);
                }
            }
        // More than 48 inked pixels of the 2304 means more than one row's worth of ink, so a
        // near-empty icon fails.
        QVERIFY2(inked > 48, qPrintable(QString::number(inked)));
    }

    // A name with no drawing gives a null icon rather than a blank image.
    void unknownSymbolGivesNullIcon() { QVERIFY(SymbolIcons::icon(u"no.such.symbol"_s).isNull()); }

    void iconTileAndProductImage()
    {
        QApplication::setPalette(ThemeManager::palette(Theme::dark));
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(new BrandIconTile(u"hand.tap"_s, 36, 12));
        layout->addWidget(new BrandIconTile(u"key.fill"_s, 22, 5));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        saveShot(window, u"icon_tiles"_s);
        const QImage product(QStringLiteral(TAVIX_BUILD_RESOURCES_DIR "/Images/TAVIX Key.png"));
        // The product image in the build's resources must be a 128×128 picture with an alpha
        // channel.
        QCOMPARE(product.size(), QSize(128, 128));
        QVERIFY(product.hasAlphaChannel());
    }

    // Symbols drawn in a theme colour follow a theme switch while shown.
    void symbolsFollowTheThemeSwitch()
    {
        ThemeManager manager([] { return Theme::light; });
        // This manager is built here, so apply() is called after each change to put its theme on
        // the application before the icon is read.
        manager.apply();
        RevealableSecureField field(u"PIN"_s);
        field.show();
        QVERIFY(QTest::qWaitForWindowExposed(&field));
        // The eye button is found by its object name "revealButton".
        auto* eye = field.findChild<QToolButton*>(u"revealButton"_s);
        const QImage light = eye->icon().pixmap(16).toImage();
        manager.toggle();
        manager.apply();
        // Icons are compared as rendered 16-pixel images. Toggling back must give the identical
        // image, not merely a different one.
        QVERIFY(eye->icon().pixmap(16).toImage() != light);
        manager.toggle();
        manager.apply();
        QCOMPARE(eye->icon().pixmap(16).toImage(), light);
    }

    // The text styles from a body font sized in points and from one sized in
    // pixels (16 px is 12 pt on the offscreen screen's 96 dpi): the size
    // changes in the body's own unit, and a given weight replaces the style's.
    void styledFontFromPointAndPixelBodies_data()
    {
        QTest::addColumn<bool>("pixelSized");
        QTest::addColumn<TextStyle>("style");
        QTest::addColumn<int>("weight"); // 0: the style's own
        QTest::addColumn<int>("expectedSize");
        QTest::addColumn<int>("expectedWeight");
        // Each entry gives the expected size in points for a 12 pt body and in pixels for a 16 px
        // body. title3, for example, expects 16 pt or 21 px.
        const struct {
            const char* name;
            TextStyle style;
            int weight;
            int points;
            int pixels;
            int expectedWeight;
        } rows[] = {
            {"body", TextStyle::body, 0, 12, 16, QFont::Normal},
            {"callout", TextStyle::callout, 0, 11, 15, QFont::Normal},
            {"callout semibold", TextStyle::callout, QFont::DemiBold, 11, 15, QFont::DemiBold},
            {"caption", TextStyle::caption, 0, 10, 13, QFont::Normal},
            {"headline", TextStyle::headline, 0, 12, 16, QFont::DemiBold},
            {"title3", TextStyle::title3, 0, 16, 21, QFont::DemiBold},
            {"title3 bold", TextStyle::title3, QFont::Bold, 16, 21, QFont::Bold},
        };
        // Every entry becomes two rows, one per body unit, with the expected size taken from the
        // matching column.
        for (const auto& row : rows) {
            QTest::addRow("%s in points", row.name) << false << row.style << row.weight << row.points << row.expectedWeight;
            QTest::addRow("%s in pixels", row.name) << true << row.style << row.weight << row.pixels << row.expectedWeight;
        }
    }
    void styledFontFromPointAndPixelBodies()
    {
        QFETCH(bool, pixelSized);
        QFETCH(TextStyle, style);
        QFETCH(int, weight);
        QFETCH(int, expectedSize);
        QFETCH(int, expectedWeight);
        QFont body(u"DejaVu Sans"_s);
        if (pixelSized)
            body.setPixelSize(16);
        else
            body.setPointSize(12);
        // A weight of 0 selects the two-argument overload, which keeps the style's own weight.
        const QFont font = weight ? styledFont(style, body, QFont::Weight(weight)) : styledFont(style, body);
        if (pixelSized) {
            // A pixel-sized QFont reports -1 for its point size, and a point-sized one -1 for its
            // pixel size. So these pairs check that the unit was kept, not converted.
            QCOMPARE(font.pointSizeF(), -1.0);
            QCOMPARE(font.pixelSize(), expectedSize);
        } else {
            QCOMPARE(font.pixelSize(), -1);
            QCOMPARE(font.pointSizeF(), qreal(expectedSize));
        }
        QCOMPARE(font.weight(), QFont::Weight(expectedWeight));
        QCOMPARE(font.family(), body.family());
        // Its fixed-width counterpart (codes, the download percentage) keeps
        // the size in the same unit.
        const QFont fixed = monospacedFont(font);
        QCOMPARE(fixed.pixelSize(), font.pixelSize());
        QCOMPARE(fixed.pointSizeF(), font.pointSizeF());
    }

    // Line-spaced texts: taller by the extra spacing between wrapped lines,
    // and shown as written (markup in a text stays text).
    void lineSpacedText()
    {
        // The text carries markup, an ampersand and a newline, all of which must come back
        // unchanged.
        const QString text = u"<b>Not bold</b> & a text long enough to wrap over several lines in a narrow label.\nEnd"_s;
        QLabel plain(text);
        plain.setTextFormat(Qt::PlainText);
        plain.setWordWrap(true);
        QLabel spaced;
        spaced.setWordWrap(true);
        setLineSpacedText(&spaced, text, 2);
        // Counts the plain label's wrapped lines at width 120. The +1 covers a height one pixel
        // short of a whole multiple, so 67 for four 17-pixel lines gives 68 / 17 = 4.
        const int lines = (plain.heightForWidth(120) + 1) / plain.fontMetrics().lineSpacing();
        QVERIFY(lines >= 4);
        // With a spacing of 2, the spaced label is 2 px taller per line, so four lines add 8 px.
        QCOMPARE(spaced.heightForWidth(120), plain.heightForWidth(120) + 2 * lines);
        QCOMPARE(windows::plainText(&spaced), text);
    }

private:
    // The private settings store is switched on once in initTestCase and lives as long as the test
    // object.
    PrivateSettings settings_;
};

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"

/*
 * Decides, stores and applies the light or dark theme. The starting theme comes from the settings
 * value, else from a probe; the shared manager's probe asks the desktop portal over D-Bus and
 * falls back to the default palette's window lightness. toggle writes the choice to the same key
 * the constructor reads. A manager that applies itself then installs Fusion and the built palette
 * and sends a palette-change event to every widget. palette() and the detection helpers are static
 * and hold no state.
 */
#include "Theme/ThemeManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "Theme/BrandStyles.h"

namespace {

// Built fresh on each call from the fixed names, so the constructor and toggle use the same file
// and key.
QSettings themeSettings()
{
    return QSettings(QString::fromLatin1(ThemeManager::settingsOrganization),
                     QString::fromLatin1(ThemeManager::settingsApplication));
}

// The portal answers a Read with the value wrapped in one or two variants.
QVariant unwrapped(QVariant value)
{
    // Strips one layer per pass while the value holds a QDBusVariant: variant(variant(uint 1))
    // takes two passes and yields uint 1, and an unwrapped value comes back unchanged.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

// These two strings are the only ones themeFromStoredValue accepts, so each stored theme reads
// back as itself.
QString ThemeManager::storedValue(Theme theme)
{
    return theme == Theme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

std::optional<ThemeManager::Theme> ThemeManager::themeFromStoredValue(const QString& value)
{
    if (value == QLatin1String("light"))
        return Theme::light;
    if (value == QLatin1String("dark"))
        return Theme::dark;
    return std::nullopt;
}

ThemeManager& ThemeManager::shared()
{
    // Created once, on the first call, and parented to the application object. It applies the
    // theme only under a QApplication, not a bare QCoreApplication, since apply sets a widget
    // style and sends events to widgets.
    static ThemeManager* manager = [] {
        auto* created = new ThemeManager(&ThemeManager::detectSystemTheme, qApp);
        created->appliesItself_ = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
        if (created->appliesItself_)
            created->apply();
        return created;
    }();
    return *manager;
}

ThemeManager::ThemeManager(std::function<Theme()> systemThemeProbe, QObject* parent) : QObject(parent)
{
    const QSettings settings = themeSettings();
    const auto stored = themeFromStoredValue(settings.value(QLatin1String(settingsKey)).toString());
    // A valid stored choice wins over the desktop. An unknown string such as "Dark" counts as
    // none, so the probe decides, or light when the probe is empty.
    current_ = stored ? *stored : (systemThemeProbe ? systemThemeProbe() : Theme::light);
}

void ThemeManager::toggle()
{
    current_ = current_ == Theme::dark ? Theme::light : Theme::dark;
    // The choice is written before the signal, so a handler that reads the settings already finds
    // the new theme.
    QSettings settings = themeSettings();
    settings.setValue(QLatin1String(settingsKey), storedValue(current_));
    if (appliesItself_)
        apply();
    Q_EMIT currentChanged();
}

void ThemeManager::apply(Theme theme)
{
    // Fusion is installed only when another style is active, so applying again keeps the current
    // style object.
    if (QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(palette(theme));
    // Qt passes a new application palette on to the widgets only while the
    // event loop runs; pass it on here so that every open window changes at
    // once in any case (a second pass only resolves the same palette again).
    QEvent changed(QEvent::ApplicationPaletteChange);
    for (QWidget* widget : QApplication::allWidgets())
        QCoreApplication::sendEvent(widget, &changed);
}

QPalette ThemeManager::palette(Theme theme)
{
    const QColor accent = BrandControlColors::background();
    const QColor onAccent = BrandControlColors::foreground();
    QPalette p;
    if (theme == Theme::dark) {
        const QColor window(0x2b, 0x2b, 0x2d);
        const QColor base(0x1f, 0x1f, 0x21);
        const QColor text(0xec, 0xec, 0xee);
        const QColor button(0x3a, 0x3a, 0x3d);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
        p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3d));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, button);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
        p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4e));
        p.setColor(QPalette::Midlight, QColor(0x42, 0x42, 0x45));
        p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x33));
        p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x1a));
        p.setColor(QPalette::Shadow, QColor(0x0c, 0x0c, 0x0d));
        p.setColor(QPalette::Link, accent);
        // darker(130) divides the colour's value by 1.3: for the brand colour 180, 217, 43 (value
        // 217) the visited link gets a value of about 167.
        p.setColor(QPalette::LinkVisited, accent.darker(130));
        // Roles set without a group apply to every colour group; these lines then override only
        // the three disabled text roles, so the other disabled roles keep the active colours.
        const QColor disabledText(0x7a, 0x7a, 0x7f);
        p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
        p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    } else {
        const QColor text(0x1d, 0x1d, 0x1f);
        p.setColor(QPalette::Window, QColor(0xf2, 0xf2, 0xf4));
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, Qt::white);
        p.setColor(QPalette::AlternateBase, QColor(0xf7, 0xf7, 0xf9));
        p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xf2));
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, QColor(0x8e, 0x8e, 0x93));
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, QColor(0xe8, 0xe8, 0xeb));
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::BrightText, QColor(0xd7, 0x00, 0x15));
        p.setColor(QPalette::Light, Qt::white);
        p.setColor(QPalette::Midlight, QColor(0xf0, 0xf0, 0xf2));
        p.setColor(QPalette::Mid, QColor(0xb8, 0xb8, 0xbd));
        p.setColor(QPalette::Dark, QColor(0x9a, 0x9a, 0x9f));
        p.setColor(QPalette::Shadow, QColor(0x50, 0x50, 0x55));
        // The brand green is too light for link text on white.
        p.setColor(QPalette::Link, QColor(0x4d, 0x6b, 0x00));
        p.setColor(QPalette::LinkVisited, QColor(0x3a, 0x50, 0x00));
        const QColor disabledText(0xa0, 0xa0, 0xa5);
        p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
        p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    }
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, onAccent);
    p.setColor(QPalette::Inactive, QPalette::Highlight, accent);
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, onAccent);
    return p;
}

// Only an explicit portal preference overrides the palette test.
ThemeManager::Theme ThemeManager::detectSystemTheme()
{
    if (const auto fromPortal = portalColorScheme())
        return *fromPortal;
    return themeOfPalette(QGuiApplication::palette());
}

std::optional<ThemeManager::Theme> ThemeManager::portalColorScheme()
{
    // Without a session bus there is no portal to ask, so the palette decides.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage read = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Asked once at start; a missing portal answers at once, a stuck one must
    // not hold up the window for long.
    const QDBusMessage reply = bus.call(read, QDBus::Block, 300);
    // An error reply, which includes the 300 ms timeout and an absent portal, or a reply without
    // arguments, gives no preference.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    const uint scheme = unwrapped(reply.arguments().constFirst()).toUInt(&ok);
    if (!ok)
        return std::nullopt;
    // 1 prefers dark, 2 prefers light, 0 states no preference.
    if (scheme == 1)
        return Theme::dark;
    if (scheme == 2)
        return Theme::light;
    // Any other number is treated like 0.
    return std::nullopt;
}

ThemeManager::Theme ThemeManager::themeOfPalette(const QPalette& palette)
{
    // Uses HSL lightness with 0.5 as the cut. The dark palette's 0x2b grey window is about 0.17
    // and reads dark; the light one's 0xf2 grey is about 0.95 and reads light. So isDark agrees
    // with an applied palette.
    return palette.color(QPalette::Window).lightnessF() < 0.5 ? Theme::dark : Theme::light;
}

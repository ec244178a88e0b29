/*
 * Gives the application its brand look. A proxy style built on Fusion paints push buttons as
 * rounded fills of two kinds, and a fixed-size widget shows a symbol icon on a rounded tile.
 * SymbolIcons maps the screens' symbol names to freedesktop theme icons, with bundled SVG drawings
 * as fallbacks. icon() prefers the theme icon, recoloured by a source-in fill when a tint is
 * given; otherwise it loads the SVG from resources and recolours it each time it paints. Button
 * styles are shared per kind and owned by the application, and the tile rebuilds its icon whenever
 * its symbol or inversion changes.
 */
#include "Theme/BrandStyles.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QSvgRenderer>

// The drawn icons live in the static application library, whose resource
// object is linked only when something refers to it.
static void loadIconResources()
{
    // The static's initialiser runs once, even if called from several threads, so the resources
    // are registered once.
    static const bool loaded = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace BrandControlColors {
QColor background()
{
    return QColor::fromRgb(180, 217, 43);
}
QColor foreground()
{
    return QColor::fromRgb(24, 32, 8);
}
} // namespace BrandControlColors

namespace {

constexpr int horizontalPadding = 16;
constexpr int verticalPadding = 8;
constexpr qreal buttonRadius = 8;
constexpr qreal tileRadius = 10;
constexpr qreal pressedBrightness = -0.08;
constexpr qreal disabledOpacity = 0.5;
constexpr qreal secondaryFillOpacity = 0.18;

// A brightness change as an offset on each colour channel.
QColor brightened(const QColor& color, qreal amount)
{
    // For example, a channel of 0.5 shifted by -0.08 becomes 0.42, and 0.05 clamps to 0.
    const auto shift = [amount](float channel) { return std::clamp(channel + float(amount), 0.0f, 1.0f); };
    return QColor::fromRgbF(shift(color.redF()), shift(color.greenF()), shift(color.blueF()), color.alphaF());
}

// Draws push buttons in a brand style on top of Fusion; everything else is
// Fusion's. One instance per kind, set on each styled button.
class BrandButtonStyle final : public QProxyStyle {
public:
    enum class Kind { action, secondary };

    // QProxyStyle takes ownership of the Fusion style it is given.
    explicit BrandButtonStyle(Kind kind) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), kind_(kind) {}

    static BrandButtonStyle* instance(Kind kind)
    {
        // One slot per kind. A QPointer clears if its style is deleted, and a new one is then
        // made.
        static QPointer<BrandButtonStyle> styles[2];
        auto& style = styles[kind == Kind::action ? 0 : 1];
        if (!style) {
            style = new BrandButtonStyle(kind);
            // Owned by the application, since many buttons share it.
            style->setParent(qApp);
        }
        return style;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        // Anything other than a push button with a button option is left to Fusion.
        if (element != CE_PushButton || button == nullptr) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const bool enabled = option->state.testFlag(State_Enabled);
        // A checked button (State_On) is drawn as pressed.
        const bool pressed = option->state.testFlag(State_Sunken) || option->state.testFlag(State_On);
        const qreal brightness = pressed ? pressedBrightness : 0;

        QColor fill;
        QColor label;
        if (kind_ == Kind::action) {
            fill = BrandControlColors::background();
            label = BrandControlColors::foreground();
        } else {
            // The secondary fill is translucent grey, so the background shows through.
            fill = QColor(142, 142, 147);
            fill.setAlphaF(secondaryFillOpacity);
            // The label keeps its colours while disabled: the opacity shows it.
            label = option->palette.color(QPalette::Active, QPalette::ButtonText);
        }
        fill = brightened(fill, brightness);
        label = brightened(label, brightness);

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A disabled button multiplies the current opacity by 0.5 instead of changing colours.
        painter->setOpacity(painter->opacity() * (enabled ? 1.0 : disabledOpacity));
        QPainterPath shape;
        // The half-pixel inset keeps the antialiased edge inside the widget's rectangle.
        shape.addRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), buttonRadius, buttonRadius);
        painter->fillPath(shape, fill);
        // The ring shows only when focus arrived from the keyboard, not on a click.
        if (option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange)) {
            QPen ring(option->palette.color(QPalette::WindowText), 1.5);
            painter->setPen(ring);
            painter->drawPath(shape);
        }

        const QRect content = option->rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                                    -verticalPadding);
        const QFontMetrics metrics(option->fontMetrics);
        const int textWidth = metrics.horizontalAdvance(button->text);
        const bool hasIcon = !button->icon.isNull();
        // The 6-pixel gap applies only when there is both an icon and text.
        const int iconGap = hasIcon && !button->text.isEmpty() ? 6 : 0;
        const int iconWidth = hasIcon ? button->iconSize.width() : 0;
        // The group is centred in the content area but never wider than it. With 100 pixels of
        // content, a 16-pixel icon, the 6-pixel gap and 120 pixels of text, total is 100, so x
        // starts at the left edge.
        const int total = std::min(content.width(), iconWidth + iconGap + textWidth);
        int x = content.left() + (content.width() - total) / 2;
        if (hasIcon) {
            const QRect iconRect(x, content.top() + (content.height() - button->iconSize.height()) / 2,
                                 button->iconSize.width(), button->iconSize.height());
            button->icon.paint(painter, iconRect);
            x += iconWidth + iconGap;
        }
        painter->setPen(label);
        // The text area runs to the content's right edge, so the text is elided to fit whatever
        // width the icon leaves.
        const QRect textRect(x, content.top(), content.right() - x + 1, content.height());
        // TextShowMnemonic shows the &-marked letter underlined instead of the ampersand.
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
                          metrics.elidedText(button->text, Qt::ElideRight, textRect.width()));
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (type != CT_PushButton || button == nullptr)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        // size is the label's own size (text and icon) as the button measured it.
        return {size.width() + 2 * horizontalPadding, size.height() + 2 * verticalPadding};
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // The label never shifts on press; darkening alone shows the press.
        if (metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    Kind kind_;
};

void applyBrandStyle(QAbstractButton* button, BrandButtonStyle::Kind kind)
{
    if (button == nullptr)
        return;
    button->setStyle(BrandButtonStyle::instance(kind));
    // WA_Hover makes the widget receive hover events and repaint as the pointer enters and leaves.
    button->setAttribute(Qt::WA_Hover);
    button->setCursor(Qt::PointingHandCursor);
    // The style's new size hint takes effect in the layout at once.
    button->updateGeometry();
}

// A drawn fallback: the SVG with its colour replaced by the tint (or the
// palette's text colour at paint time), rendered at the size asked for.
class TintedSvgIconEngine final : public QIconEngine {
public:
    TintedSvgIconEngine(QByteArray svg, QColor tint) : svg_(std::move(svg)), tint_(std::move(tint)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // With no tint, the palette is read at each paint, so the icon follows theme changes.
        QColor color = tint_.isValid() ? tint_ : QApplication::palette().color(QPalette::WindowText);
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.45);
        QByteArray svg = svg_;
        // Every literal "#000000" in the drawing takes the colour. HexRgb carries no alpha, so the
        // next lines apply it as opacity.
        svg.replace("#000000", color.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        painter->save();
        painter->setOpacity(painter->opacity() * color.alphaF());
        renderer.render(painter, QRectF(rect));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // Drawn at scale times size in device pixels; setting the ratio afterwards keeps the
        // logical size equal to size.
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        {
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            paint(&painter, QRect(QPoint(0, 0), size * scale), mode, state);
        }
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    // Vector drawings scale, so any size asked for is given.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new TintedSvgIconEngine(svg_, tint_); }
    QString key() const override { return QStringLiteral("TintedSvgIconEngine"); }

private:
    QByteArray svg_;
    QColor tint_;
};

// A theme icon recoloured in the tint (symbolic icons are single-colour
// shapes, so the alpha mask keeps the shape).
class TintedThemeIconEngine final : public QIconEngine {
public:
    TintedThemeIconEngine(QIcon icon, QColor tint) : icon_(std::move(icon)), tint_(std::move(tint)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Drawn at the target device's pixel ratio so the icon stays sharp on high-density
        // screens.
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, painter->device()->devicePixelRatioF()));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap = icon_.pixmap(size, scale, mode, state);
        QPainter painter(&pixmap);
        // SourceIn keeps the icon's alpha and replaces its colour with the tint, so only the shape
        // remains.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor color = tint_;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.45);
        painter.fillRect(pixmap.rect(), color);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon_.actualSize(size, mode, state);
    }
    QIconEngine* clone() const override { return new TintedThemeIconEngine(icon_, tint_); }
    QString key() const override { return QStringLiteral("TintedThemeIconEngine"); }

private:
    QIcon icon_;
    QColor tint_;
};

// Symbol names as the screens use them, with the freedesktop names tried first.
const QHash<QString, QString>& themeNames()
{
    // Each name here is tried in the icon theme before the bundled drawing. Names not listed go
    // straight to the drawing.
    static const QHash<QString, QString> names{
        {QStringLiteral("xmark.octagon.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("eye"), QStringLiteral("view-reveal-symbolic")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-conceal-symbolic")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password-symbolic")},
        {QStringLiteral("sun.max"), QStringLiteral("weather-clear-symbolic")},
        {QStringLiteral("sun.max.fill"), QStringLiteral("weather-clear-symbolic")},
        {QStringLiteral("moon"), QStringLiteral("weather-clear-night-symbolic")},
        {QStringLiteral("moon.fill"), QStringLiteral("weather-clear-night-symbolic")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("checkmark.circle.fill"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("help-about-symbolic")},
        {QStringLiteral("cable.connector"), QStringLiteral("media-removable-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("lifepreserver"), QStringLiteral("help-browser-symbolic")},
        {QStringLiteral("sidebar.left"), QStringLiteral("view-dual-symbolic")},
    };
    return names;
}

// The drawn fallbacks: a few symbols share one drawing.
QString fallbackFile(const QString& symbol)
{
    loadIconResources();
    // sun.max and moon use the filled drawings.
    if (symbol == QLatin1String("sun.max"))
        return QStringLiteral(":/icons/sun.max.fill.svg");
    if (symbol == QLatin1String("moon"))
        return QStringLiteral(":/icons/moon.fill.svg");
    return QStringLiteral(":/icons/%1.svg").arg(symbol);
}

} // namespace

void applyBrandActionButtonStyle(QAbstractButton* button)
{
    applyBrandStyle(button, BrandButtonStyle::Kind::action);
}

void applyBrandSecondaryButtonStyle(QAbstractButton* button)
{
    applyBrandStyle(button, BrandButtonStyle::Kind::secondary);
}

BrandIconTile::BrandIconTile(const QString& symbol, int iconSize, int padding, QWidget* parent)
    : QWidget(parent), symbol_(symbol), iconSize_(iconSize), padding_(padding)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    loadIcon();
}

void BrandIconTile::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    loadIcon();
}

void BrandIconTile::setInverted(bool inverted)
{
    if (inverted_ == inverted)
        return;
    inverted_ = inverted;
    loadIcon();
}

void BrandIconTile::loadIcon()
{
    // Inverted uses the background colour for the icon, to match the foreground-coloured fill in
    // paintEvent.
    icon_ = SymbolIcons::icon(symbol_, inverted_ ? BrandControlColors::background() : BrandControlColors::foreground());
    update();
}

QSize BrandIconTile::sizeHint() const
{
    return {iconSize_ + 2 * padding_, iconSize_ + 2 * padding_};
}

void BrandIconTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), tileRadius, tileRadius);
    const QColor background = BrandControlColors::background();
    const QColor foreground = BrandControlColors::foreground();
    painter.fillPath(shape, inverted_ ? foreground : background);
    // The icon is square and centred. A 40-by-40 tile with a padding of 8 gives a 24-pixel icon.
    const int side = std::min(width(), height()) - 2 * padding_;
    icon_.paint(&painter, QRect((width() - side) / 2, (height() - side) / 2, side, side));
}

namespace SymbolIcons {

QString themeName(const QString& symbol)
{
    return themeNames().value(symbol);
}

bool hasFallback(const QString& symbol)
{
    // True when the bundled drawing exists in resources.
    return QFile::exists(fallbackFile(symbol));
}

QIcon icon(const QString& symbol, const QColor& tint)
{
    const QString name = themeName(symbol);
    // The theme icon is used only when the symbol has a mapping and the current theme has that
    // icon.
    if (!name.isEmpty() && QIcon::hasThemeIcon(name)) {
        const QIcon themed = QIcon::fromTheme(name);
        return tint.isValid() ? QIcon(new TintedThemeIconEngine(themed, tint)) : themed;
    }
    QFile file(fallbackFile(symbol));
    // With neither a theme icon nor a drawing, the icon is null.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An invalid tint leaves the colour to the palette at paint time.
    return QIcon(new TintedSvgIconEngine(file.readAll(), tint));
}

} // namespace SymbolIcons

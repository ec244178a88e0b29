#include "Theme/BrandStyles.h"

#include <QAbstractButton>
#include <QPainter>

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

void applyBrandActionButtonStyle(QAbstractButton* button)
{
    button->setProperty("brandStyle", QStringLiteral("action"));
}

void applyBrandSecondaryButtonStyle(QAbstractButton* button)
{
    button->setProperty("brandStyle", QStringLiteral("secondary"));
}

BrandIconTile::BrandIconTile(const QString& symbol, int iconSize, int padding, QWidget* parent)
    : QWidget(parent), symbol_(symbol), iconSize_(iconSize), padding_(padding)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BrandIconTile::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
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
    painter.setPen(Qt::NoPen);
    painter.setBrush(BrandControlColors::background());
    painter.drawRoundedRect(rect(), 10, 10);
    const QIcon icon = SymbolIcons::icon(symbol_, BrandControlColors::foreground());
    icon.paint(&painter, QRect(padding_, padding_, iconSize_, iconSize_));
}

namespace SymbolIcons {
QIcon icon(const QString& symbol, const QColor&)
{
    return QIcon::fromTheme(symbol);
}
} // namespace SymbolIcons

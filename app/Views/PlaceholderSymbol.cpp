/*
 * A label whose pixmap is a symbol in the palette's placeholder-text colour. draw renders it at a
 * square size and the current pixel ratio, and it runs again on every palette change, so the
 * symbol follows the theme.
 */
#include "Views/PlaceholderSymbol.h"

#include <QEvent>

#include "Theme/BrandStyles.h"

PlaceholderSymbol::PlaceholderSymbol(const QString& symbol, int size, QWidget* parent)
    : QLabel(parent), symbol_(symbol), size_(size)
{
    setAlignment(Qt::AlignCenter);
    draw();
}

void PlaceholderSymbol::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        draw();
}

void PlaceholderSymbol::draw()
{
    const QIcon icon = SymbolIcons::icon(symbol_, palette().color(QPalette::PlaceholderText));
    setPixmap(icon.pixmap(QSize(size_, size_), devicePixelRatioF()));
}

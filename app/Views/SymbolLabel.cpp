#include "Views/SymbolLabel.h"

#include <QEvent>

#include "Theme/BrandStyles.h"

SymbolLabel::SymbolLabel(const QString& symbol, int size, QWidget* parent)
    : QLabel(parent), symbol_(symbol), size_(size)
{
    setAlignment(Qt::AlignCenter);
    draw();
}

void SymbolLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        draw();
}

void SymbolLabel::draw()
{
    const QIcon icon = SymbolIcons::icon(symbol_, palette().color(QPalette::PlaceholderText));
    setPixmap(icon.pixmap(QSize(size_, size_), devicePixelRatioF()));
}

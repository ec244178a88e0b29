/*
 * Pairs an icon label with a wrapping ToneLabel. The icon is drawn from the symbol name in the
 * text's current colour and sized to the text font's line height. updateIcon runs again when the
 * symbol or the font changes, and, through an event filter on the text, on every palette change of
 * the text, which covers both new tones and theme switches.
 */
#include "Views/SymbolLabel.h"

#include <QEvent>
#include <QHBoxLayout>

#include "Theme/BrandStyles.h"

ToneLabel* makeWrappingLabel(Tone tone, QWidget* parent)
{
    auto* label = new ToneLabel(tone, parent);
    label->setWordWrap(true);
    return label;
}

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(makeWrappingLabel(Tone::primary, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(icon_, 0, Qt::AlignTop);
    layout->addWidget(text_, 1);
    text_->setObjectName(QStringLiteral("symbolLabelText"));
    text_->installEventFilter(this);
    icon_->setVisible(false);
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    if (symbol_ == symbol)
        return;
    symbol_ = symbol;
    updateIcon();
}

// A new tone changes the text's palette, which redraws the icon.
void SymbolLabel::setTone(Tone tone)
{
    text_->setTone(tone);
}

void SymbolLabel::setTextFont(const QFont& font)
{
    text_->setFont(font);
    updateIcon();
}

bool SymbolLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == text_ && event->type() == QEvent::PaletteChange)
        updateIcon();
    return QWidget::eventFilter(watched, event);
}

void SymbolLabel::updateIcon()
{
    // A side of one line height keeps the icon level with the first line, where AlignTop places
    // it.
    const int side = QFontMetrics(text_->font()).height();
    const QIcon icon = SymbolIcons::icon(symbol_, text_->textColor());
    icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(side, side));
    icon_->setFixedSize(side, side);
    icon_->setVisible(!symbol_.isEmpty());
}

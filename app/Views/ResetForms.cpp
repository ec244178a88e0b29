/*
 * Paints the rounded form sections, places them in a scrolling column, and builds SymbolLabel, a
 * wrapping tone-coloured text with an optional icon before it. SymbolLabel watches its text label
 * for palette changes, so a new tone or theme re-renders the icon in the text's colour, and a new
 * font resizes the icon.
 */
#include "Views/ResetForms.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Theme/BrandStyles.h"

FormSection::FormSection(QWidget* parent) : QFrame(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
}

void FormSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on pixel centres, so antialiasing does not
    // clip it at the widget's edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, palette().color(QPalette::Base));
    // The border is the text colour at 12% opacity, so it stays faint in either theme.
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.12f);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);
}

QScrollArea* makeFormPage(const QList<FormSection*>& sections)
{
    auto* column = new QWidget;
    column->setMaximumWidth(720);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    for (FormSection* section : sections)
        columnLayout->addWidget(section);
    // The stretch after the sections holds them at the top. widgetResizable lets the content
    // follow the viewport's width, and the unfilled backgrounds let the window's background show
    // through.
    columnLayout->addStretch(1);

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(20, 20, 20, 20);
    row->addWidget(column);

    auto* page = new QScrollArea;
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    page->setWidget(content);
    page->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return page;
}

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
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1);
    text_->setObjectName(QStringLiteral("symbolLabelText"));
    text_->installEventFilter(this);
    // The icon stays hidden until a non-empty symbol is set.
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
    // The event is only observed: it is passed on unconsumed, so the text label still handles its
    // own palette change.
    if (watched == text_ && event->type() == QEvent::PaletteChange)
        updateIcon();
    return QWidget::eventFilter(watched, event);
}

void SymbolLabel::updateIcon()
{
    // The icon is square, with the text font's line height as its side; for a 17-pixel line it is
    // 17×17. An empty symbol hides it, so it takes no room.
    const int side = QFontMetrics(text_->font()).height();
    const QIcon icon = SymbolIcons::icon(symbol_, text_->textColor());
    icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(side, side));
    icon_->setFixedSize(side, side);
    icon_->setVisible(!symbol_.isEmpty());
}

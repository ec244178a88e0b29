#include "Views/ResetForms.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Theme/BrandStyles.h"

QColor toneColor(FormTone tone, const QPalette& palette)
{
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    switch (tone) {
    case FormTone::primary:
        break;
    case FormTone::secondary: {
        QColor color = palette.color(QPalette::WindowText);
        color.setAlphaF(0.62f);
        return color;
    }
    case FormTone::orange:
        return dark ? QColor(255, 159, 10) : QColor(201, 104, 0);
    case FormTone::red:
        return dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
    case FormTone::green:
        return dark ? QColor(48, 209, 88) : QColor(36, 138, 61);
    }
    return palette.color(QPalette::WindowText);
}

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
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 10, 10);
    painter.fillPath(path, palette().color(QPalette::Base));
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

FormLabel::FormLabel(FormTone tone, QWidget* parent) : QLabel(parent), tone_(tone)
{
    setWordWrap(true);
    applyTone();
}

void FormLabel::setTone(FormTone tone)
{
    tone_ = tone;
    applyTone();
}

void FormLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        applyTone();
}

void FormLabel::applyTone()
{
    // The tone follows the surrounding palette, which the theme replaces.
    const QPalette source = parentWidget() ? parentWidget()->palette() : QPalette();
    const QColor color = toneColor(tone_, source);
    if (palette().color(QPalette::WindowText) == color)
        return;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, color);
    setPalette(own);
}

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(new FormLabel(FormTone::primary, this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(icon_, 0, Qt::AlignVCenter);
    layout->addWidget(text_, 1);
    text_->setObjectName(QStringLiteral("symbolLabelText"));
    icon_->setVisible(false);
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    symbol_ = symbol;
    updateIcon();
}

void SymbolLabel::setTone(FormTone tone)
{
    text_->setTone(tone);
    updateIcon();
}

void SymbolLabel::setTextFont(const QFont& font)
{
    text_->setFont(font);
    updateIcon();
}

void SymbolLabel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
}

void SymbolLabel::updateIcon()
{
    const int side = QFontMetrics(text_->font()).height();
    const QIcon icon = SymbolIcons::icon(symbol_, toneColor(text_->tone(), palette()));
    icon_->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(side, side));
    icon_->setFixedSize(side, side);
    icon_->setVisible(!symbol_.isEmpty());
}

QFont title3Font(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 1.25);
    font.setWeight(QFont::DemiBold);
    return font;
}

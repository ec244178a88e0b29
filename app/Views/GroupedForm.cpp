/*
 * Provides the grouped-form building blocks. FormSection is a rounded, padded panel whose column
 * holds rows separated by thin hairlines. makeFormPage stacks such sections top-down inside a
 * width-limited column. It places that column in a borderless scroll area that lets the window
 * background show through.
 */
#include "Views/GroupedForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Theme/ThemeManager.h"
#include "Views/TextStyle.h"

namespace {
// A 1-pixel separator painted in the window text colour at low opacity, so it follows light and
// dark palettes without a fixed colour.
class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12f);
        painter.fillRect(rect(), line);
    }
};
} // namespace

FormSection::FormSection(QWidget* parent) : QFrame(parent), column_(new QVBoxLayout(this))
{
    column_->setContentsMargins(16, 12, 16, 12);
    column_->setSpacing(8);
}

void FormSection::addRow(QWidget* widget)
{
    // count() includes every item already in the column, even one added directly through column().
    // So any row after existing content gets a hairline, and the first item never does.
    if (column_->count() > 0)
        column_->addWidget(new Hairline(this));
    // Reparenting makes the section own the widget, even if the caller created it without a
    // parent.
    widget->setParent(this);
    column_->addWidget(widget);
}

QLabel* FormSection::addLabeledRow(const QString& label, const QString& value)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* name = new QLabel(label, row);
    auto* shown = new QLabel(value, row);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With stretch 1 and word wrap, a long value wraps on the right instead of pushing the label
    // off the row.
    shown->setWordWrap(true);
    applySecondaryColor(shown);
    layout->addWidget(name);
    layout->addWidget(shown, 1);
    addRow(row);
    // The value label is returned so callers can update the shown value later without rebuilding
    // the row.
    return shown;
}

void FormSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset puts the 1-pixel outline on pixel centres inside the widget, so the
    // antialiased edge is not clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const bool dark = ThemeManager::isDark(palette());
    // Dark palettes fill with AlternateBase and light ones with Base, so the section stays set
    // apart from the window in both themes.
    painter.fillPath(shape, palette().color(dark ? QPalette::AlternateBase : QPalette::Base));
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.08f);
    painter.setPen(edge);
    painter.drawPath(shape);
}

QScrollArea* makeFormPage(const QList<FormSection*>& sections, int maximumWidth)
{
    auto* column = new QWidget;
    column->setMaximumWidth(maximumWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    for (FormSection* section : sections)
        columnLayout->addWidget(section);
    // The trailing stretch takes the leftover height, which keeps the sections packed at the top
    // of a tall page.
    columnLayout->addStretch(1);

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(20, 20, 20, 20);
    row->addWidget(column);

    auto* page = new QScrollArea;
    // Resizable content follows the viewport's width. The page scrolls only vertically, once the
    // sections are taller than the window.
    page->setWidgetResizable(true);
    page->setFrameShape(QFrame::NoFrame);
    // Focus belongs to the fields and buttons in the page, never to the page.
    page->setFocusPolicy(Qt::NoFocus);
    page->setWidget(content);
    // Turning off background filling on both the viewport and the content lets the window
    // background show between and around the sections.
    page->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return page;
}

#include "Views/GroupedForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Views/TextStyle.h"
#include "Theme/ThemeManager.h"

namespace {
class Hairline : public QWidget {
public:
    explicit Hairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.12);
        painter.fillRect(rect().adjusted(12, 0, 0, 0), line);
    }
};
} // namespace

GroupedSection::GroupedSection(QWidget* parent) : QFrame(parent), rows_(new QVBoxLayout(this))
{
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void GroupedSection::addRow(QWidget* widget)
{
    if (rows_->count() > 0)
        rows_->addWidget(new Hairline(this));
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 9, 12, 9);
    layout->addWidget(widget);
    widget->setParent(row);
    rows_->addWidget(row);
}

QLabel* GroupedSection::addLabeledRow(const QString& label, const QString& value)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* name = new QLabel(label, row);
    auto* shown = new QLabel(value, row);
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shown->setWordWrap(true);
    applySecondaryColor(shown);
    layout->addWidget(name);
    layout->addWidget(shown, 1);
    addRow(row);
    return shown;
}

void GroupedSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor window = palette().color(QPalette::Window);
    const bool dark = ThemeManager::isDark(palette());
    QColor fill = dark ? window.lighter(135) : palette().color(QPalette::Base);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(dark ? 0.10 : 0.08);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, fill);
    painter.setPen(border);
    painter.drawPath(shape);
}

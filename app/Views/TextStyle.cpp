#include "Views/TextStyle.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

QFont styledFont(TextStyle style, QFont body, std::optional<QFont::Weight> weight)
{
    const qreal size = body.pointSizeF();
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::callout:
        body.setPointSizeF(size - 1);
        break;
    case TextStyle::caption:
        body.setPointSizeF(size - 2);
        break;
    case TextStyle::headline:
        body.setWeight(QFont::DemiBold);
        break;
    case TextStyle::title3:
        body.setPointSizeF(size + 4);
        body.setWeight(QFont::DemiBold);
        break;
    }
    if (weight)
        body.setWeight(*weight);
    return body;
}

void applyTextStyle(QWidget* widget, TextStyle style)
{
    widget->setFont(styledFont(style, QApplication::font()));
}

void applySecondaryColor(QWidget* widget)
{
    widget->setForegroundRole(QPalette::PlaceholderText);
}

void setLineSpacedText(QLabel* label, const QString& text, int extraSpacing)
{
    label->setTextFormat(Qt::RichText);
    QString escaped = text.toHtmlEscaped();
    escaped.replace(u'\n', QStringLiteral("<br>"));
    label->setText(QStringLiteral("<div style=\"-qt-line-height-type:line-distance; line-height:%1px;\">%2</div>")
                       .arg(QString::number(extraSpacing), escaped));
}

#include "Views/TextStyle.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

void applyTextStyle(QWidget* widget, TextStyle style)
{
    QFont font = QApplication::font();
    const qreal body = font.pointSizeF();
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::callout:
        font.setPointSizeF(body - 1);
        break;
    case TextStyle::caption:
        font.setPointSizeF(body - 2);
        break;
    case TextStyle::headline:
        font.setWeight(QFont::DemiBold);
        break;
    case TextStyle::title3:
        font.setPointSizeF(body + 4);
        font.setWeight(QFont::DemiBold);
        break;
    }
    widget->setFont(font);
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

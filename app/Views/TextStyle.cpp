/*
 * Derives fonts for the named text styles from a body font and gives a fixed-width font the same
 * size. Helpers set a widget's style font or its secondary foreground role, or give a label
 * line-spaced rich text.
 */
#include "Views/TextStyle.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <algorithm>

QFont styledFont(TextStyle style, QFont body, std::optional<QFont::Weight> weight)
{
    // Grows the body by a number of points. A font sized in pixels has no
    // point size (-1), so its pixel size is scaled by the same ratio instead.
    const auto grow = [&body](qreal points) {
        if (body.pixelSize() > 0) {
            const qreal size = QFontInfo(body).pointSizeF();
            // Scales by the ratio of the new point size to the actual one; e.g. a 13 px body that
            // QFontInfo reports as 10 pt, grown by -1 for callout, becomes round(13 × 9 / 10) = 12
            // px, never below 1.
            body.setPixelSize(std::max(1, qRound(body.pixelSize() * (size + points) / size)));
        } else {
            body.setPointSizeF(body.pointSizeF() + points);
        }
    };
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::callout:
        grow(-1);
        break;
    case TextStyle::caption:
        grow(-2);
        break;
    case TextStyle::headline:
        body.setWeight(QFont::DemiBold);
        break;
    case TextStyle::title3:
        grow(4);
        body.setWeight(QFont::DemiBold);
        break;
    }
    // The explicit weight is applied last, so it overrides the DemiBold that headline and title3
    // set.
    if (weight)
        body.setWeight(*weight);
    return body;
}

QFont monospacedFont(const QFont& sized)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (sized.pixelSize() > 0)
        font.setPixelSize(sized.pixelSize());
    else
        font.setPointSizeF(sized.pointSizeF());
    return font;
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
    // Newlines become line breaks only after escaping, so these breaks are the only markup that
    // reaches the label.
    escaped.replace(u'\n', QStringLiteral("<br>"));
    label->setText(QStringLiteral("<div style=\"-qt-line-height-type:line-distance; line-height:%1px;\">%2</div>")
                       .arg(QString::number(extraSpacing), escaped));
}

/*
 * A plain-text editor that reports a height-for-width. Its height follows the wrapped content,
 * clamped between minLines and maxLines line heights, with 0 meaning no upper limit. It shows a
 * scroll bar only when the content reaches the upper limit.
 */
#include "Views/RescueCodeField.h"

#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

RescueCodeField::RescueCodeField(int minLines, int maxLines, QWidget* parent)
    : QTextEdit(parent), minLines_(minLines), maxLines_(maxLines)
{
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextEdit::textChanged, this, [this] {
        // updateGeometry makes the layout ask for the height again after each edit.
        updateGeometry();
        setVerticalScrollBarPolicy(heightForWidth(width()) >= limit(maxLines_) && maxLines_ > 0
                                       ? Qt::ScrollBarAsNeeded
                                       : Qt::ScrollBarAlwaysOff);
    });
}

void RescueCodeField::setPadding(int padding)
{
    document()->setDocumentMargin(padding);
}

int RescueCodeField::heightForWidth(int width) const
{
    // The height is measured on a clone, so probing other widths never disturbs the live
    // document's layout.
    std::unique_ptr<QTextDocument> measure(document()->clone());
    measure->setDefaultFont(font());
    // The frame is removed from both sides of the width, which is kept at least 1 so a narrow or
    // zero width still lays out.
    measure->setTextWidth(std::max(1, width - 2 * frameWidth()));
    const int content = int(std::ceil(measure->size().height()));
    const int height = std::max(content, limit(minLines_));
    // For example, with a line spacing of 16 and a margin of 4, limit(3) is 56 and limit(5) is 88.
    // A 120-pixel content height is clamped to 88, and both frames are then added.
    return (maxLines_ > 0 ? std::min(height, limit(maxLines_)) : height) + 2 * frameWidth();
}

QSize RescueCodeField::sizeHint() const
{
    return {QTextEdit::sizeHint().width(), heightForWidth(width())};
}

QSize RescueCodeField::minimumSizeHint() const
{
    // A zero minimum width lets the field shrink sideways, with its height then growing through
    // heightForWidth.
    return {0, heightForWidth(width())};
}

int RescueCodeField::limit(int lines) const
{
    // Line count times line spacing, plus the document margin on top and bottom.
    return lines * QFontMetrics(font()).lineSpacing() + int(2 * document()->documentMargin());
}

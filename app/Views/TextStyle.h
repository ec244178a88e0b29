// The standard text styles of the screens, relative to the body font, and the
// secondary text colour (which follows theme changes).
#pragma once

class QLabel;
class QString;
class QWidget;

enum class TextStyle { body, callout, caption, headline, title3 };

void applyTextStyle(QWidget* widget, TextStyle style);
void applySecondaryColor(QWidget* widget);

// Shows plain text with extra space between its wrapped lines (in pixels). The
// text is escaped, so nothing in it is read as markup.
void setLineSpacedText(QLabel* label, const QString& text, int extraSpacing = 2);

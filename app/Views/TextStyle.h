// The standard text styles of the screens, relative to the body font, and the
// secondary text colour (which follows theme changes).
#pragma once

class QWidget;

enum class TextStyle { body, callout, caption, headline, title3 };

void applyTextStyle(QWidget* widget, TextStyle style);
void applySecondaryColor(QWidget* widget);

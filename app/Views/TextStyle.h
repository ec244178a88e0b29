// The standard text styles of the screens, relative to the body font, and the
// secondary text colour (which follows theme changes).
#pragma once

#include <QFont>

#include <optional>

class QLabel;
class QString;
class QWidget;

enum class TextStyle { body, callout, caption, headline, title3 };

// The style's font derived from a body font (a widget's own, or the
// application's): callout and caption one and two points smaller, headline
// semibold, title3 four points larger and semibold (a body sized in pixels is
// scaled by the same ratio and stays in pixels). A weight, when given,
// replaces the style's own.
QFont styledFont(TextStyle style, QFont body, std::optional<QFont::Weight> weight = std::nullopt);
// The system's fixed-width font at the size of the given one, in points or in
// pixels as that one is sized.
QFont monospacedFont(const QFont& sized);
// Gives the widget the style's font, derived from the application's.
void applyTextStyle(QWidget* widget, TextStyle style);
void applySecondaryColor(QWidget* widget);

// Shows plain text with extra space between its wrapped lines (in pixels). The
// text is escaped, so nothing in it is read as markup.
void setLineSpacedText(QLabel* label, const QString& text, int extraSpacing = 2);

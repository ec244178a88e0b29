// The brand colours and the button and icon styles built on them.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace BrandControlColors {
QColor background(); // sRGB 180, 217, 43
QColor foreground(); // sRGB 24, 32, 8
} // namespace BrandControlColors

// Main action buttons: brand background, foreground label, 16/8 padding,
// radius 8, darker while pressed, half opacity while disabled.
void applyBrandActionButtonStyle(QAbstractButton* button);
// Secondary buttons: as the action style, with the palette's text colour on
// gray at 0.18 opacity.
void applyBrandSecondaryButtonStyle(QAbstractButton* button);

// An icon on the brand background in a rounded tile (radius 10).
class BrandIconTile : public QWidget {
    Q_OBJECT
public:
    BrandIconTile(const QString& symbol, int iconSize, int padding, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    const QString& symbol() const { return symbol_; }
    // Swaps the tile's two colours, so it stands out on a brand-coloured
    // background such as a selected row.
    void setInverted(bool inverted);
    bool isInverted() const { return inverted_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    void loadIcon();

    int iconSize_;
    int padding_;
    bool inverted_ = false;
    QIcon icon_; // the symbol in the tile's foreground colour
};

// Symbol icons by the names the screens use ("hand.tap", "eye", ...): the
// desktop's icon theme when it has the matching freedesktop icon, else a
// drawn fallback from the resources (":/icons/<symbol>.svg"). With a valid
// tint the icon is drawn in that colour; without one the drawn fallbacks take
// the palette's text colour of the moment they are painted.
namespace SymbolIcons {
QIcon icon(const QString& symbol, const QColor& tint = QColor());
// The freedesktop icon name tried first; empty when there is none.
QString themeName(const QString& symbol);
// Whether a drawn fallback exists for the symbol.
bool hasFallback(const QString& symbol);
} // namespace SymbolIcons

/*
 * Gives labels semantic text colours that follow the theme. Each tone maps through SemanticColors
 * to a light or a dark shade, chosen by whether the application palette is dark. The shade is set
 * as the label's only own palette role and re-applied on every palette change of the label.
 */
#include "Theme/ToneLabel.h"
#include "Theme/ThemeManager.h"

#include <QApplication>
#include <QEvent>

namespace SemanticColors {
QColor secondary(bool dark)
{
    return dark ? QColor(0x98, 0x98, 0x9d) : QColor(0x6e, 0x6e, 0x73);
}
QColor red(bool dark)
{
    return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15);
}
QColor orange(bool dark)
{
    return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xc9, 0x34, 0x00);
}
QColor green(bool dark)
{
    return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x24, 0x8a, 0x3d);
}
} // namespace SemanticColors

ToneLabel::ToneLabel(Tone tone, QWidget* parent) : QLabel(parent), tone_(tone)
{
    applyTone();
}

ToneLabel::ToneLabel(const QString& text, Tone tone, QWidget* parent) : QLabel(text, parent), tone_(tone)
{
    applyTone();
}

void ToneLabel::setTone(Tone tone)
{
    if (tone_ == tone)
        return;
    tone_ = tone;
    applyTone();
}

void ToneLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A theme switch reaches a label as a change of its own palette.
    if (event->type() == QEvent::PaletteChange)
        applyTone();
}

void ToneLabel::applyTone()
{
    // The theme is judged from the application palette, not the label's own, because this function
    // overrides the label's WindowText.
    const QPalette application = QApplication::palette();
    const bool dark = ThemeManager::isDark(application);
    QPalette own;
    // With an empty resolve mask the label sets no role of its own: the primary tone inherits
    // everything, and the other tones resolve only WindowText.
    own.setResolveMask(0);
    QColor color;
    switch (tone_) {
    case Tone::primary:
        // The inherited text colour.
        setPalette(own);
        return;
    case Tone::secondary:
        color = SemanticColors::secondary(dark);
        break;
    case Tone::red:
        color = SemanticColors::red(dark);
        break;
    case Tone::orange:
        color = SemanticColors::orange(dark);
        break;
    case Tone::green:
        color = SemanticColors::green(dark);
        break;
    }
    own.setColor(QPalette::WindowText, color);
    setPalette(own);
}

// Text in one of the semantic colours the screens use (secondary, red,
// orange, green), in the shade that suits the current theme.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

namespace SemanticColors {
QColor secondary(bool dark);
QColor red(bool dark);
QColor orange(bool dark);
QColor green(bool dark);
} // namespace SemanticColors

class ToneLabel : public QLabel {
    Q_OBJECT
public:
    enum class Tone { primary, secondary, red, orange, green };

    explicit ToneLabel(Tone tone = Tone::primary, QWidget* parent = nullptr);
    ToneLabel(const QString& text, Tone tone, QWidget* parent = nullptr);

    Tone tone() const { return tone_; }
    void setTone(Tone tone);
    // The colour the text is drawn in now.
    QColor textColor() const { return palette().color(QPalette::WindowText); }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    Tone tone_;
};

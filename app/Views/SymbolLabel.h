// Labels of the operation screens: a wrapping label in a tone, and a text with
// a symbol before it.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "Theme/ToneLabel.h"

using Tone = ToneLabel::Tone;

// A wrapping label in a tone.
ToneLabel* makeWrappingLabel(Tone tone, QWidget* parent);

// A wrapping text with a symbol before its first line, both in the label's
// tone; without a symbol only the text shows.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setText(const QString& text) { text_->setText(text); }
    QString text() const { return text_->text(); }
    void setTone(Tone tone);
    Tone tone() const { return text_->tone(); }
    void setTextFont(const QFont& font);

protected:
    // The symbol follows the text's colour, which the theme changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateIcon();

    QLabel* icon_;
    ToneLabel* text_;
    QString symbol_;
};

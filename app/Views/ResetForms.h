// Building blocks of the reset screens: grouped forms of rounded sections,
// icon labels, and the status colours that stay readable in both themes.
#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QScrollArea;

// One rounded group of a form; its children go into layout().
class FormSection : public QFrame {
    Q_OBJECT
public:
    explicit FormSection(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A vertical list of sections, top-aligned, at most 720 wide and centred,
// scrolling when the window is short.
QScrollArea* makeFormPage(const QList<FormSection*>& sections);

enum class FormTone { primary, secondary, orange, red, green };
QColor toneColor(FormTone tone, const QPalette& palette);

// A wrapping label drawn in a tone, recoloured when the theme changes.
class FormLabel : public QLabel {
    Q_OBJECT
public:
    explicit FormLabel(FormTone tone = FormTone::primary, QWidget* parent = nullptr);
    void setTone(FormTone tone);
    FormTone tone() const { return tone_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();

    FormTone tone_;
};

// A text with a symbol before it, both in the label's tone.
class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    explicit SymbolLabel(QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    void setText(const QString& text) { text_->setText(text); }
    QString text() const { return text_->text(); }
    QString symbol() const { return symbol_; }
    void setTone(FormTone tone);
    FormTone tone() const { return text_->tone(); }
    void setTextFont(const QFont& font);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();

    QLabel* icon_;
    FormLabel* text_;
    QString symbol_;
};

// The title-3 text style, semibold.
QFont title3Font(const QFont& base);

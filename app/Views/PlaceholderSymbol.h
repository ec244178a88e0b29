// A symbol drawn at a fixed size in the secondary text colour, redrawn when
// the theme changes.
#pragma once

#include <QLabel>

class PlaceholderSymbol : public QLabel {
    Q_OBJECT
public:
    PlaceholderSymbol(const QString& symbol, int size, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void draw();

    QString symbol_;
    int size_;
};

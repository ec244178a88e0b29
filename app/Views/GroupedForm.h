// A form in the grouped style: sections drawn as rounded groups on the window
// background, each holding rows separated by hairlines.
#pragma once

#include <QFrame>

class QLabel;
class QVBoxLayout;

class GroupedSection : public QFrame {
    Q_OBJECT
public:
    explicit GroupedSection(QWidget* parent = nullptr);

    // Adds a row holding the widget.
    void addRow(QWidget* widget);
    // Adds a row with a label on the left and a value on the right; returns the
    // value's label.
    QLabel* addLabeledRow(const QString& label, const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* rows_;
};

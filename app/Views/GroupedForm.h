// A form in the grouped style: rounded sections on the window background,
// stacked in a page.
#pragma once

#include <QFrame>
#include <QList>

class QLabel;
class QScrollArea;
class QVBoxLayout;

// One rounded group of a form, lighter than the window in both themes so that
// the fields in it keep their edges. Its content goes into column(), padded
// from the edge; addRow() and addLabeledRow() make it a list of rows
// separated by hairlines.
class FormSection : public QFrame {
    Q_OBJECT
public:
    explicit FormSection(QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }
    // Adds the widget as a row, after a hairline when a row precedes it.
    void addRow(QWidget* widget);
    // Adds a row with a label on the left and a value on the right; returns the
    // value's label.
    QLabel* addLabeledRow(const QString& label, const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// The widest the sections of a tab's form get; the steps of the reset keep
// the narrower default.
constexpr int tabFormWidth = 880;

// A vertical list of sections, top-aligned, at most maximumWidth wide and
// centred, scrolling when the window is short.
QScrollArea* makeFormPage(const QList<FormSection*>& sections, int maximumWidth = 720);

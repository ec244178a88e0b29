// A PIN entry: a titled line edit, masked until the eye button reveals it.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

class RevealableSecureField : public QWidget {
    Q_OBJECT
public:
    explicit RevealableSecureField(const QString& title, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setTitle(const QString& title);
    void setPlaceholder(const QString& placeholder);
    // Width of the title column, so that several fields line up.
    void setTitleWidth(int width);
    int titleWidthHint() const;
    void setRevealed(bool revealed);
    QLineEdit* lineEdit() const { return edit_; }

Q_SIGNALS:
    // The user changed the text (not setText).
    void textEdited(const QString& text);
    // Return was pressed in the field.
    void submitted();

protected:
    void changeEvent(QEvent* event) override;

private:
    void renderEye();

    QLabel* title_;
    QLineEdit* edit_;
    QToolButton* eye_;
    bool isRevealed_ = false;
};

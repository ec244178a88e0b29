// The screens of the Rescue window's steps, which RescueView shows one at a
// time between its title line and its footer. Each builds its widgets, sets
// its texts, shows what the model holds and follows the theme by itself.
#pragma once

#include <QList>
#include <QWidget>

#include "Theme/ToneLabel.h"
#include "ViewModels/RescueViewModel.h"

class QLabel;
class QPushButton;
class RescueCodeField;
class SymbolLabel;

// A button of the Rescue window: the brand's action style or its secondary
// one. It is never a default button by itself.
QPushButton* makeRescueButton(QWidget* parent, bool action);

// The widget inside a box with the given margins.
QWidget* padded(QWidget* child, const QMargins& margins, QWidget* parent);

// What the rescue does, in three steps, and what it costs.
class RescueIntroPage : public QWidget {
    Q_OBJECT
public:
    explicit RescueIntroPage(QWidget* parent = nullptr);
    void retranslate();

private:
    QLabel* introText_;
    QLabel* stepsTitle_;
    QList<QLabel*> stepLines_;
    SymbolLabel* warning_;
};

// Waiting for the key to be inserted, or for the work on it.
class RescueProgressPage : public QWidget {
    Q_OBJECT
public:
    explicit RescueProgressPage(QWidget* parent = nullptr);
    void render(RescueViewModel::Step step);

private:
    QLabel* title_;
    QLabel* body_;
};

// The request code to send to the maker and the field for the rescue code
// from its reply.
class RescueCodesPage : public QWidget {
    Q_OBJECT
public:
    explicit RescueCodesPage(RescueViewModel* model, QWidget* parent = nullptr);
    void retranslate();
    void render(const RescueViewModel& model);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyColors();

    RescueViewModel* model_;
    QLabel* resetDone_;
    QLabel* requestTitle_;
    QLabel* requestBody_;
    RescueCodeField* requestField_;
    QPushButton* copyRequestButton_;
    QPushButton* copyEmailButton_;
    QLabel* copiedNote_;
    QLabel* inputTitle_;
    QLabel* inputBody_;
    RescueCodeField* codeField_;
    QLabel* codeError_;
    QWidget* submittingRow_;
    QLabel* submittingText_;
};

// An outcome: a title in a tone, after a symbol in that tone's colour when
// one is given, above a body.
class RescueResultPage : public QWidget {
    Q_OBJECT
public:
    RescueResultPage(ToneLabel::Tone tone, const QString& symbol, QWidget* parent = nullptr);
    void setTitle(const QString& text);
    void setBody(const QString& text);

private:
    SymbolLabel* title_;
    QLabel* body_;
};

// A failed rescue: the error's message and, when there is one, its detail.
class RescueFailedPage : public RescueResultPage {
    Q_OBJECT
public:
    explicit RescueFailedPage(QWidget* parent = nullptr);
    void retranslate();
    void render(const RescueViewModel& model);

private:
    QLabel* detail_;
};

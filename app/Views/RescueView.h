// The content of the Rescue window: a title line, the screen of the rescue's
// current step and a footer of buttons. 520 wide and exactly as tall as its
// content; the window that holds it should take its size (a top-level view
// does so by itself). Showing the view starts the rescue afresh; hiding it
// stops waiting for a key. The application guards the window like the main
// window: no close button while a device write blocks quitting.
#pragma once

#include <QPointer>
#include <QWidget>

#include "Theme/ToneLabel.h"
#include "ViewModels/RescueViewModel.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QTextEdit;
class RescueCodeField;

class RescueView : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 520;

    explicit RescueView(QWidget* parent = nullptr);

    RescueViewModel* viewModel() const { return viewModel_; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildIntro();
    QWidget* buildProgress();
    QWidget* buildCodes();
    // A result screen: a title (after an icon when one is asked for) and a body.
    QWidget* buildResult(QLabel** icon, QLabel** title, ToneLabel::Tone tone, QLabel** body);
    QWidget* buildFailed();
    void buildFooter(QWidget* footer);

    void setTexts();
    void applyColors();
    void render();
    void updateHeight();
    void updateBusyAlert();
    void dismiss();
    // The enabled default button of the current step, if any.
    QPushButton* defaultButton() const;

    RescueViewModel* viewModel_;

    QLabel* title_;
    QWidget* introPage_;
    QWidget* progressPage_;
    QWidget* codesPage_;
    QWidget* donePage_;
    QWidget* alreadyPage_;
    QWidget* failedPage_;

    QLabel* introText_;
    QLabel* stepsTitle_;
    QList<QLabel*> stepLines_;
    QLabel* warningIcon_;
    QLabel* warningText_;

    QLabel* progressTitle_;
    QLabel* progressBody_;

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

    QLabel* doneIcon_;
    QLabel* doneTitle_;
    QLabel* doneBody_;
    QLabel* alreadyTitle_;
    QLabel* alreadyBody_;
    QLabel* failedIcon_;
    QLabel* failedTitle_;
    QLabel* errorMessage_;
    QLabel* errorDetail_;

    QPushButton* closeSecondaryButton_;
    QPushButton* startButton_;
    QPushButton* cancelButton_;
    QPushButton* laterButton_;
    QPushButton* submitButton_;
    QPushButton* retryButton_;
    QPushButton* closeActionButton_;

    QPointer<QMessageBox> busyAlert_;
    bool updatingHeight_ = false;
};

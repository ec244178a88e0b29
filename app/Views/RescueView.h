// The content of the Rescue window: a title line, the screen of the rescue's
// current step and a footer of buttons. 520 wide and exactly as tall as its
// content; the window that holds it should take its size (a top-level view
// does so by itself). Showing the view starts the rescue afresh; hiding it
// stops waiting for a key. The application guards the window like the main
// window: no close button while a device write blocks quitting.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ViewModels/RescueViewModel.h"

class QLabel;
class QMessageBox;
class QPushButton;
class RescueCodesPage;
class RescueFailedPage;
class RescueIntroPage;
class RescueProgressPage;
class RescueResultPage;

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

private:
    void buildFooter(QWidget* footer);

    void setTexts();
    void render();
    void updateHeight();
    void updateBusyAlert();
    void dismiss();

    RescueViewModel* viewModel_;

    QLabel* title_;
    RescueIntroPage* introPage_;
    RescueProgressPage* progressPage_;
    RescueCodesPage* codesPage_;
    RescueResultPage* donePage_;
    RescueResultPage* alreadyPage_;
    RescueFailedPage* failedPage_;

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

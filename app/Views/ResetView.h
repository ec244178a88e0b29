// The reset tab: one screen per step of the guided reset (warning with the
// key check, unplug and replug, working with a countdown, pending-rewrite
// retry, result). Its buttons call the model or the detail screen's callbacks;
// it shows the model's busy and failure alerts.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "Models/BridgeRecords.h"
#include "ViewModels/ResetViewModel.h"

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class SymbolLabel;
class ToneLabel;

class ResetView : public QWidget {
    Q_OBJECT
public:
    explicit ResetView(ResetViewModel* viewModel, QWidget* parent = nullptr);
    ~ResetView() override;


    std::function<void()> onResetSuccess;
    std::function<void()> onCancelGuided;
    std::function<void()> onTryAgain;

    // The screen on show, and the working screen's countdown.
    ResetViewModel::Step shownStep() const;
    int remainingSeconds() const { return remainingSeconds_; }

private:
    void buildWarning();
    void buildGuided();
    void buildWorking();
    void buildRetry();
    void buildResult();
    // The texts that do not depend on the flow's state.
    void retranslate();
    void render();
    void renderBusyAlert();
    void startCountdown();
    void stopCountdown();
    static QCoro::Task<> runCountdown(QPointer<ResetView> view, QPointer<QObject> token);

    QPointer<ResetViewModel> viewModel_;
    int remainingSeconds_ = 10;
    // Alive while the countdown runs; deleting it ends the countdown at once.
    QObject* countdownToken_ = nullptr;
    QPointer<QMessageBox> busyAlert_;

    QStackedWidget* stack_ = nullptr;
    QWidget* pages_[5] = {};

    SymbolLabel* warningTitle_ = nullptr;
    QLabel* warningTexts_[5] = {};
    QWidget* checkSection_ = nullptr;
    SymbolLabel* blockedLabel_ = nullptr;
    QWidget* checkingRow_ = nullptr;
    ToneLabel* checkingText_ = nullptr;
    QPushButton* proceedButton_ = nullptr;

    QLabel* guidedTitle_ = nullptr;
    QLabel* guidedSteps_[4] = {};
    SymbolLabel* phaseLabel_ = nullptr;
    QPushButton* cancelGuidedButton_ = nullptr;
    QPushButton* continueButton_ = nullptr;

    QLabel* workingText_ = nullptr;
    ToneLabel* countdownLabel_ = nullptr;

    SymbolLabel* retryTitle_ = nullptr;
    ToneLabel* retryMessage_ = nullptr;
    QPushButton* retryCancelButton_ = nullptr;
    QPushButton* retryButton_ = nullptr;

    SymbolLabel* resultTitle_ = nullptr;
    QWidget* resultMessageSection_ = nullptr;
    ToneLabel* resultMessage_ = nullptr;
    QPushButton* resultButton_ = nullptr;
};

/*
 * Shows the reset flow as a stacked widget of five pages, one per ResetViewModel step. Each page
 * is stored in pages_ at its step's value and added in that order, so stack index and step convert
 * directly both ways. The model's change signals lead to render(), which refreshes all pages,
 * switches the stack and starts or stops the working page's countdown. Buttons either call the
 * model, guarded against a null model, or call the onCancelGuided, onResetSuccess and onTryAgain
 * callbacks set by the owner. A failure the model presents opens a separate alert.
 */
#include "Views/ResetView.h"
#include "Views/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Services/Clock.h"
#include "Theme/BrandStyles.h"
#include "Views/BusyAlert.h"
#include "Views/DefaultAction.h"
#include "Views/GroupedForm.h"
#include "Views/ResetFailureAlert.h"
#include "Views/SymbolLabel.h"

namespace {
using Step = ResetViewModel::Step;
using Phase = ResetViewModel::GuidedPhase;

QPushButton* makeButton(const char* objectName, QWidget* parent)
{
    // Every button on these pages gets the brand action style.
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    applyBrandActionButtonStyle(button);
    return button;
}

QHBoxLayout* buttonRow(QPushButton* leading, QPushButton* trailing)
{
    // The stretch between the two buttons puts the leading one at the left edge and the trailing
    // one at the right.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leading);
    row->addStretch(1);
    row->addWidget(trailing);
    return row;
}

// A title-3 label with its symbol, the first row of a section.
SymbolLabel* addTitle(FormSection* section, const char* objectName, const char* symbol, Tone tone)
{
    // The tone is set before the font, and setTextFont() then re-renders the icon at the new
    // font's height.
    auto* title = new SymbolLabel(section);
    title->setObjectName(QString::fromLatin1(objectName));
    title->setSymbol(QString::fromLatin1(symbol));
    title->setTone(tone);
    title->setTextFont(styledFont(TextStyle::title3, section->font()));
    section->layout()->addWidget(title);
    return title;
}

QProgressBar* busyIndicator(int width)
{
    auto* indicator = new QProgressBar;
    // A range of 0 to 0 turns QProgressBar into an indeterminate busy bar; no value is ever set on
    // it.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedWidth(width);
    return indicator;
}
} // namespace

ResetView::ResetView(ResetViewModel* viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), stack_(new QStackedWidget(this))
{
    // All pages are built before the loop below adds them, since the loop reads pages_ in step
    // order. The closing retranslate(), render() and renderBusyAlert() bring the screen in line
    // with the model's current state without waiting for a signal.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    buildWarning();
    buildGuided();
    buildWorking();
    buildRetry();
    buildResult();
    for (QWidget* page : pages_)
        stack_->addWidget(page);

    for (auto signal : {&ResetViewModel::keyCheckChanged, &ResetViewModel::stepChanged,
                        &ResetViewModel::guidedPhaseChanged, &ResetViewModel::isSuccessChanged,
                        &ResetViewModel::resultMessageChanged, &ResetViewModel::isRewriteBusyChanged})
        connect(viewModel, signal, this, &ResetView::render);
    connect(viewModel, &ResetViewModel::showBusyAlertChanged, this, &ResetView::renderBusyAlert);
    // presentFailure() opens the alert without waiting, and the alert deletes itself when closed,
    // so the returned pointer is dropped.
    connect(viewModel, &ResetViewModel::failurePresented, this, [](const QString& message) { presentFailure(message); });
    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this, [this] {
        retranslate();
        render();
    });
    retranslate();
    render();
    renderBusyAlert();
}

ResetView::~ResetView()
{
    // Deleting the countdown token ends the running countdown at its next wake-up. An open busy
    // alert is deleted on a later pass of the event loop; the QPointer check skips one that is
    // already gone.
    stopCountdown();
    if (busyAlert_)
        busyAlert_->deleteLater();
}

ResetViewModel::Step ResetView::shownStep() const
{
    // This relies on the stack's pages being in step order, so each index is a step value.
    return Step(stack_->currentIndex());
}

void ResetView::buildWarning()
{
    // The check section holds either the blocked message or the checking row, and render() hides
    // the whole section when neither applies. Of the five warning texts, the second is bold and
    // the last, in the primary tone, is semibold; the others are secondary.
    auto* titleSection = new FormSection;
    warningTitle_ = addTitle(titleSection, "warningTitle", "exclamationmark.triangle.fill", Tone::orange);

    auto* textSection = new FormSection;
    const Tone tones[5] = {Tone::secondary, Tone::secondary, Tone::secondary, Tone::secondary, Tone::primary};
    for (int i = 0; i < 5; ++i) {
        auto* label = makeWrappingLabel(tones[i], textSection);
        label->setObjectName(QStringLiteral("warningText%1").arg(i + 1));
        warningTexts_[i] = label;
        textSection->layout()->addWidget(label);
    }
    QFont bold = font();
    bold.setBold(true);
    warningTexts_[1]->setFont(bold);
    QFont semibold = font();
    semibold.setWeight(QFont::DemiBold);
    warningTexts_[4]->setFont(semibold);

    auto* checkSection = new FormSection;
    checkSection->setObjectName(QStringLiteral("checkSection"));
    checkSection_ = checkSection;
    blockedLabel_ = new SymbolLabel(checkSection);
    blockedLabel_->setObjectName(QStringLiteral("blockedLabel"));
    blockedLabel_->setSymbol(QStringLiteral("xmark.octagon.fill"));
    blockedLabel_->setTone(Tone::red);
    checkingRow_ = new QWidget(checkSection);
    checkingRow_->setObjectName(QStringLiteral("checkingRow"));
    auto* checkingLayout = new QHBoxLayout(checkingRow_);
    checkingLayout->setContentsMargins(0, 0, 0, 0);
    checkingLayout->setSpacing(8);
    checkingLayout->addWidget(busyIndicator(60));
    checkingText_ = makeWrappingLabel(Tone::secondary, checkingRow_);
    checkingLayout->addWidget(checkingText_, 1);
    checkSection->layout()->addWidget(blockedLabel_);
    checkSection->layout()->addWidget(checkingRow_);

    auto* buttonSection = new FormSection;
    proceedButton_ = makeButton("proceedButton", buttonSection);
    buttonSection->layout()->addWidget(proceedButton_);
    buttonSection->layout()->setAlignment(proceedButton_, Qt::AlignLeading);
    // Proceed does nothing once the model is gone; render() enables it only while canProceed()
    // holds.
    connect(proceedButton_, &QPushButton::clicked, this, [this] {
        if (viewModel_)
            viewModel_->proceedToGuided();
    });

    // Storing the page at its step's index is what keeps stack order and step values in line.
    pages_[int(Step::warning)] = makeFormPage({titleSection, textSection, checkSection, buttonSection});
}

void ResetView::buildGuided()
{
    auto* titleSection = new FormSection;
    guidedTitle_ = makeWrappingLabel(Tone::primary, titleSection);
    guidedTitle_->setObjectName(QStringLiteral("guidedTitle"));
    guidedTitle_->setFont(styledFont(TextStyle::title3, font()));
    titleSection->layout()->addWidget(guidedTitle_);

    auto* stepSection = new FormSection;
    for (int i = 0; i < 4; ++i) {
        guidedSteps_[i] = makeWrappingLabel(Tone::primary, stepSection);
        guidedSteps_[i]->setObjectName(QStringLiteral("guidedStep%1").arg(i + 1));
        stepSection->layout()->addWidget(guidedSteps_[i]);
    }

    auto* phaseSection = new FormSection;
    phaseLabel_ = new SymbolLabel(phaseSection);
    phaseLabel_->setObjectName(QStringLiteral("phaseLabel"));
    phaseSection->layout()->addWidget(phaseLabel_);

    auto* buttonSection = new FormSection;
    cancelGuidedButton_ = makeButton("cancelGuidedButton", buttonSection);
    continueButton_ = makeButton("continueButton", buttonSection);
    static_cast<QVBoxLayout*>(buttonSection->layout())->addLayout(buttonRow(cancelGuidedButton_, continueButton_));
    // Cancelling the guided step is left to the owner through onCancelGuided; nothing happens if
    // no callback is set.
    connect(cancelGuidedButton_, &QPushButton::clicked, this, [this] {
        if (onCancelGuided)
            onCancelGuided();
    });
    connect(continueButton_, &QPushButton::clicked, this, [this] {
        if (viewModel_)
            viewModel_->startReset();
    });

    QScrollArea* page = makeFormPage({titleSection, stepSection, phaseSection, buttonSection});
    makeWindowDefaultAction(continueButton_);
    pages_[int(Step::guided)] = page;
}

void ResetView::buildWorking()
{
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // The stretches above and below centre the busy bar, the text and the countdown vertically.
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(busyIndicator(200), 0, Qt::AlignHCenter);
    workingText_ = makeWrappingLabel(Tone::primary, page);
    workingText_->setObjectName(QStringLiteral("workingText"));
    workingText_->setAlignment(Qt::AlignHCenter);
    workingText_->setFont(styledFont(TextStyle::callout, font()));
    column->addWidget(workingText_);
    countdownLabel_ = makeWrappingLabel(Tone::secondary, page);
    countdownLabel_->setObjectName(QStringLiteral("countdownLabel"));
    // Wrapping is turned off again after makeWrappingLabel, so the large 36-point number stays on
    // one line.
    countdownLabel_->setWordWrap(false);
    countdownLabel_->setAlignment(Qt::AlignHCenter);
    QFont large = font();
    large.setPointSize(36);
    large.setWeight(QFont::DemiBold);
    countdownLabel_->setFont(large);
    column->addWidget(countdownLabel_);
    column->addStretch(1);
    pages_[int(Step::working)] = page;
}

void ResetView::buildRetry()
{
    auto* titleSection = new FormSection;
    retryTitle_ = addTitle(titleSection, "retryTitle", "exclamationmark.triangle.fill", Tone::orange);

    auto* messageSection = new FormSection;
    retryMessage_ = makeWrappingLabel(Tone::secondary, messageSection);
    retryMessage_->setObjectName(QStringLiteral("retryMessage"));
    messageSection->layout()->addWidget(retryMessage_);

    auto* buttonSection = new FormSection;
    retryCancelButton_ = makeButton("retryCancelButton", buttonSection);
    retryButton_ = makeButton("retryButton", buttonSection);
    static_cast<QVBoxLayout*>(buttonSection->layout())->addLayout(buttonRow(retryCancelButton_, retryButton_));
    // render() disables both retry buttons while the model reports a rewrite as busy, so neither
    // can be pressed during a running rewrite.
    connect(retryCancelButton_, &QPushButton::clicked, this, [this] {
        if (viewModel_)
            viewModel_->abandonRewrite();
    });
    connect(retryButton_, &QPushButton::clicked, this, [this] {
        if (viewModel_)
            viewModel_->retryPendingRewrite();
    });

    QScrollArea* page = makeFormPage({titleSection, messageSection, buttonSection});
    makeWindowDefaultAction(retryButton_);
    pages_[int(Step::retryRewrite)] = page;
}

void ResetView::buildResult()
{
    auto* titleSection = new FormSection;
    // The result title starts without a symbol; render() sets its symbol, tone and text from the
    // outcome.
    resultTitle_ = addTitle(titleSection, "resultTitle", "", Tone::primary);

    auto* messageSection = new FormSection;
    resultMessageSection_ = messageSection;
    resultMessage_ = makeWrappingLabel(Tone::secondary, messageSection);
    resultMessage_->setObjectName(QStringLiteral("resultMessage"));
    messageSection->layout()->addWidget(resultMessage_);

    auto* buttonSection = new FormSection;
    resultButton_ = makeButton("resultButton", buttonSection);
    buttonSection->layout()->addWidget(resultButton_);
    buttonSection->layout()->setAlignment(resultButton_, Qt::AlignLeading);
    connect(resultButton_, &QPushButton::clicked, this, [this] {
        if (!viewModel_)
            return;
        // The callback is chosen at click time from isSuccess(): Done leads to onResetSuccess and
        // Try again to onTryAgain, matching the text render() gave the button.
        const std::function<void()>& action = viewModel_->isSuccess() ? onResetSuccess : onTryAgain;
        if (action)
            action();
    });

    QScrollArea* page = makeFormPage({titleSection, messageSection, buttonSection});
    makeWindowDefaultAction(resultButton_);
    pages_[int(Step::result)] = page;
}

void ResetView::retranslate()
{
    warningTitle_->setText(L("Reset.WarningTitle"));
    const char* warningKeys[5] = {"Reset.WarningMessage", "Tavix.VaultWarning", "Reset.KeepsWorking",
                                  "Reset.OtherTools", "Reset.Irreversible"};
    // The warning texts go through setLineSpacedText(), while the other labels take plain text.
    // The guided step keys are built as Reset.GuidedStep1 to Reset.GuidedStep4.
    for (int i = 0; i < 5; ++i)
        setLineSpacedText(warningTexts_[i], L(warningKeys[i]));
    checkingText_->setText(L("Tavix.Check.Checking"));
    proceedButton_->setText(L("Reset.Proceed"));
    guidedTitle_->setText(L("Reset.GuidedTitle"));
    for (int i = 0; i < 4; ++i)
        guidedSteps_[i]->setText(L(QStringLiteral("Reset.GuidedStep%1").arg(i + 1)));
    cancelGuidedButton_->setText(L("Common.Cancel"));
    continueButton_->setText(L("Reset.Continue"));
    workingText_->setText(L("Reset.Working"));
    retryTitle_->setText(L("Tavix.Retry.Title"));
    retryMessage_->setText(L("Tavix.Retry.Message"));
    retryCancelButton_->setText(L("Common.Cancel"));
    retryButton_->setText(L("Reset.TryAgain"));
}

void ResetView::render()
{
    // Every page is refreshed on each call, not just the one shown, so a page is already current
    // when the stack switches to it.
    if (!viewModel_)
        return;
    const ResetViewModel& model = *viewModel_;

    const bool blocked = model.isKeyBlocked();
    // The checking row shows only while a device is present, its key check has no result yet and
    // the key is not blocked. For example, a device just plugged in with no result shows the row;
    // once a result arrives that does not block, the whole check section hides.
    const bool checking = !blocked && model.device() && !model.keyCheck();
    blockedLabel_->setText(model.keyBlockedMessage());
    blockedLabel_->setVisible(blocked);
    checkingRow_->setVisible(checking);
    checkSection_->setVisible(blocked || checking);
    proceedButton_->setEnabled(model.canProceed());

    // Each guided phase sets text, symbol and tone together; only readyToContinue turns green and
    // enables Continue below.
    switch (model.guidedPhase()) {
    case Phase::waitingForUnplug:
        phaseLabel_->setText(L("Reset.WaitingUnplug"));
        phaseLabel_->setSymbol(QStringLiteral("arrow.down.to.line"));
        phaseLabel_->setTone(Tone::secondary);
        break;
    case Phase::waitingForReplug:
        phaseLabel_->setText(L("Reset.WaitingReplug"));
        phaseLabel_->setSymbol(QStringLiteral("arrow.up.to.line"));
        phaseLabel_->setTone(Tone::secondary);
        break;
    case Phase::readyToContinue:
        phaseLabel_->setText(L("Reset.ReadyToContinue"));
        phaseLabel_->setSymbol(QStringLiteral("checkmark.circle.fill"));
        phaseLabel_->setTone(Tone::green);
        break;
    }
    continueButton_->setEnabled(model.guidedPhase() == Phase::readyToContinue);
    retryCancelButton_->setEnabled(!model.isRewriteBusy());
    retryButton_->setEnabled(!model.isRewriteBusy());
    // The label is redrawn from the last value the countdown stored, so a render caused by any
    // other change does not reset the number shown.
    countdownLabel_->setText(QString::number(remainingSeconds_));

    const bool success = model.isSuccess();
    resultTitle_->setText(L(success ? "Reset.SuccessTitle" : "Reset.FailureTitle"));
    resultTitle_->setSymbol(QString::fromLatin1(success ? "checkmark.circle.fill" : "xmark.circle.fill"));
    resultTitle_->setTone(success ? Tone::green : Tone::red);
    // A missing result message becomes an empty string, and an empty message hides its section.
    const QString message = model.resultMessage().value_or(QString());
    resultMessage_->setText(message);
    resultMessageSection_->setVisible(!message.isEmpty());
    resultButton_->setText(L(success ? "Reset.Done" : "Reset.TryAgain"));

    const Step step = model.step();
    // This must be read before the stack switches. It is true only when the working page was
    // already shown with a live countdown, so repeated renders during the working step leave the
    // countdown running, while entering working from another step starts a fresh one at 10.
    const bool wasWorking = shownStep() == Step::working && countdownToken_ != nullptr;
    stack_->setCurrentIndex(int(step));
    if (step == Step::working && !wasWorking)
        startCountdown();
    else if (step != Step::working)
        stopCountdown();
}

void ResetView::renderBusyAlert()
{
    if (viewModel_)
        followBusyAlert(busyAlert_, this, viewModel_.data());
}

void ResetView::startCountdown()
{
    // Any earlier countdown is stopped first. The new token is a child of this view, and deleting
    // it is how stopCountdown() ends the coroutine, which holds only QPointers to the token and
    // the view and so notices when either goes away.
    stopCountdown();
    countdownToken_ = new QObject(this);
    runCountdown(QPointer<ResetView>(this), QPointer<QObject>(countdownToken_));
}

void ResetView::stopCountdown()
{
    delete countdownToken_;
    countdownToken_ = nullptr;
}

QCoro::Task<> ResetView::runCountdown(QPointer<ResetView> view, QPointer<QObject> token)
{
    // show() dereferences the view without a check, so after each sleep it runs only once both
    // pointers are confirmed alive.
    const auto show = [&view](int seconds) {
        view->remainingSeconds_ = seconds;
        view->countdownLabel_->setText(QString::number(seconds));
    };
    // The count starts at 10 and drops by one each second; after 0 it wraps back to 10, giving 10,
    // 9, …, 1, 0, 10, 9 and so on until the token or the view is gone.
    show(10);
    Clock& clock = Clock::current();
    while (true) {
        // The sleep ends early when the countdown is stopped or the screen goes.
        co_await clock.sleep(std::chrono::seconds(1), token.data());
        // If the countdown was stopped or the view destroyed during the sleep, the coroutine ends
        // without touching the view.
        if (!token || !view)
            co_return;
        show(view->remainingSeconds_ > 0 ? view->remainingSeconds_ - 1 : 10);
    }
}

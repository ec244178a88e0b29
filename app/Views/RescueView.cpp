/*
 * Builds the Rescue window's content as one fixed-width column: a headline, a divider, a content
 * area holding all six step pages, a second divider and a footer of seven buttons. Pages are
 * switched by visibility, so a hidden page takes no room in the layout. The listed model change
 * signals all lead to render(), which shows the page and buttons of the current step and then
 * fixes the view's height to its content. A language change reruns setTexts() and then render().
 */
#include "Views/RescueView.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/ToneLabel.h"
#include "Views/BusyAlert.h"
#include "Views/DefaultAction.h"
#include "Views/RescuePages.h"
#include "Views/TextStyle.h"

namespace {

// Side margins of the title, content and footer, and also the content's top and bottom margin.
constexpr int kPadding = 24;

using Tone = ToneLabel::Tone;

// A plain QFrame line is drawn in its foreground role, here Mid, so the one-pixel divider follows
// the palette.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

} // namespace

// The view model takes this view as parent and so is owned by it. The pages and footer buttons
// must exist before the connections and the first setTexts() and render() below, which touch all
// of them.
RescueView::RescueView(QWidget* parent) : QWidget(parent), viewModel_(new RescueViewModel(this))
{
    setFixedWidth(contentWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    title_ = new QLabel(this);
    title_->setFont(styledFont(TextStyle::headline, font()));
    layout->addWidget(padded(title_, QMargins(kPadding, 16, kPadding, 16), this));
    layout->addWidget(divider(this));

    auto* content = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    contentLayout->setSpacing(0);
    introPage_ = new RescueIntroPage(content);
    progressPage_ = new RescueProgressPage(content);
    codesPage_ = new RescueCodesPage(viewModel_, content);
    donePage_ = new RescueResultPage(Tone::green, QStringLiteral("checkmark.circle.fill"), content);
    alreadyPage_ = new RescueResultPage(Tone::primary, QString(), content);
    failedPage_ = new RescueFailedPage(content);
    for (QWidget* page : std::initializer_list<QWidget*>{introPage_, progressPage_, codesPage_, donePage_,
                                                         alreadyPage_, failedPage_})
        contentLayout->addWidget(page);
    layout->addWidget(content);
    layout->addWidget(divider(this));

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    buildFooter(footer);
    layout->addWidget(footer);

    RescueViewModel* model = viewModel_;
    for (auto signal : {&RescueViewModel::stepChanged, &RescueViewModel::requestCodeChanged,
                        &RescueViewModel::justResetChanged, &RescueViewModel::rescueCodeChanged,
                        &RescueViewModel::codeErrorChanged, &RescueViewModel::errorMessageChanged,
                        &RescueViewModel::errorDetailChanged, &RescueViewModel::isSubmittingChanged,
                        &RescueViewModel::copiedChanged})
        connect(model, signal, this, &RescueView::render);
    connect(model, &RescueViewModel::showBusyAlertChanged, this, &RescueView::updateBusyAlert);
    // Texts are set before render() so that the height it computes is the height of the translated
    // texts.
    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this, [this] {
        setTexts();
        render();
    });

    setTexts();
    render();
}

// The stretch ahead of the buttons pushes them to the right edge. render() then shows only the
// current step's buttons, e.g. Close and Start on the intro step, Later and Submit while awaiting
// the code, and Close and Retry after a failure.
void RescueView::buildFooter(QWidget* footer)
{
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(kPadding, 12, kPadding, 12);
    layout->setSpacing(8);
    layout->addStretch(1);
    closeSecondaryButton_ = makeRescueButton(footer, false);
    startButton_ = makeRescueButton(footer, true);
    startButton_->setProperty("buttonRole", QStringLiteral("destructive"));
    cancelButton_ = makeRescueButton(footer, false);
    laterButton_ = makeRescueButton(footer, false);
    submitButton_ = makeRescueButton(footer, true);
    retryButton_ = makeRescueButton(footer, true);
    closeActionButton_ = makeRescueButton(footer, true);
    for (QPushButton* button : {closeSecondaryButton_, startButton_, cancelButton_, laterButton_, submitButton_,
                                retryButton_, closeActionButton_})
        layout->addWidget(button);

    // Submit shows only while awaiting the code and the action Close only on the done or already
    // step, so at most one of these two default actions is visible at a time.
    makeWindowDefaultAction(submitButton_);
    makeWindowDefaultAction(closeActionButton_);
    for (QPushButton* button : {closeSecondaryButton_, laterButton_, closeActionButton_})
        connect(button, &QPushButton::clicked, this, &RescueView::dismiss);
    connect(startButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::start);
    connect(retryButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::start);
    connect(cancelButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::cancelWaiting);
    connect(submitButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::submit);
}

// The done and already pages have no retranslate of their own, so their fixed texts are set here.
void RescueView::setTexts()
{
    title_->setText(L("Rescue.Title"));
    introPage_->retranslate();
    codesPage_->retranslate();
    donePage_->setTitle(L("Rescue.Done.Title"));
    donePage_->setBody(L("Rescue.Done.Body"));
    alreadyPage_->setTitle(L("Rescue.Already.Title"));
    alreadyPage_->setBody(L("Rescue.Already.Body"));
    failedPage_->retranslate();

    closeSecondaryButton_->setText(L("Rescue.Close"));
    closeActionButton_->setText(L("Rescue.Close"));
    startButton_->setText(L("Rescue.Start"));
    cancelButton_->setText(L("Rescue.Cancel"));
    laterButton_->setText(L("Rescue.Later"));
    submitButton_->setText(L("Rescue.Submit"));
    retryButton_->setText(L("Rescue.Retry"));
}

// One progress page serves both waiting for the key and working. The codes and failed pages render
// the model on each call even while hidden, so they are current when they appear.
void RescueView::render()
{
    using Step = RescueViewModel::Step;
    const RescueViewModel& model = *viewModel_;
    const Step step = model.step();

    introPage_->setVisible(step == Step::intro);
    progressPage_->setVisible(step == Step::waitInsert || step == Step::working);
    codesPage_->setVisible(step == Step::awaitingCode);
    donePage_->setVisible(step == Step::done);
    alreadyPage_->setVisible(step == Step::alreadyTavixKey);
    failedPage_->setVisible(step == Step::failed);

    progressPage_->render(step);
    codesPage_->render(model);
    failedPage_->render(model);

    closeSecondaryButton_->setVisible(step == Step::intro || step == Step::failed);
    startButton_->setVisible(step == Step::intro);
    cancelButton_->setVisible(step == Step::waitInsert);
    laterButton_->setVisible(step == Step::awaitingCode);
    // Later is shown while awaiting the code but disabled when the model says it cannot close;
    // Submit follows canSubmit() the same way.
    laterButton_->setEnabled(model.canClose());
    submitButton_->setVisible(step == Step::awaitingCode);
    submitButton_->setEnabled(model.canSubmit());
    retryButton_->setVisible(step == Step::failed);
    closeActionButton_->setVisible(step == Step::done || step == Step::alreadyTavixKey);

    updateHeight();
}

// The flag stops a nested call while this one activates the layout or sets the height, since
// either may send a layout request back through event().
void RescueView::updateHeight()
{
    if (updatingHeight_)
        return;
    updatingHeight_ = true;
    QLayout* column = layout();
    column->activate();
    // Word-wrapped labels make the height depend on the width, so the height is asked for at the
    // fixed 520 width; sizeHint() would give a height for the labels' preferred width.
    const int height = column->hasHeightForWidth() ? column->heightForWidth(contentWidth) : column->sizeHint().height();
    if (minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
    updatingHeight_ = false;
}

void RescueView::updateBusyAlert()
{
    followBusyAlert(busyAlert_, this, viewModel_);
}

void RescueView::dismiss()
{
    // Closing the window hides this view, and that non-spontaneous hide cancels any waiting for
    // the key through hideEvent().
    window()->close();
}

bool RescueView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // This runs after the base handling, so the height also follows content changes that happen
    // outside render().
    if (event->type() == QEvent::LayoutRequest)
        updateHeight();
    return handled;
}

void RescueView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows come from the window system, such as restoring a minimised window; only a
    // show made by the program restarts the rescue.
    if (event->spontaneous())
        return;
    viewModel_->reset();
}

void RescueView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Minimising sends a spontaneous hide, which leaves the wait for the key running.
    if (event->spontaneous())
        return;
    viewModel_->cancelWaiting();
}

void RescueView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    // The headline font is derived from the widget's current font, so it is rebuilt whenever that
    // font or the palette changes.
    if (type == QEvent::PaletteChange || type == QEvent::FontChange)
        title_->setFont(styledFont(TextStyle::headline, font()));
}

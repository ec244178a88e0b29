/*
 * Builds a centred column for one key that is waiting for a touch: an icon, the key's name, then
 * either a red blocked row, a busy bar with a verifying label, or a prompt, followed by an error
 * label and a retry button that appear together. render reads the unlock model's blocked,
 * verifying and error state and only sets texts and visibility. It runs whenever the model signals
 * a change, the language changes or the palette changes. showEvent and setDevice start a check
 * through startCheck, which clears the model's messages before asking it to verify the key.
 */
#include "Views/TouchGateView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Theme/ToneLabel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "Views/TextStyle.h"

TouchGateView::TouchGateView(const DeviceRow& device, DeviceUnlockViewModel* viewModel, QWidget* parent)
    : QWidget(parent), device_(device), viewModel_(viewModel)
{
    icon_ = new BrandIconTile(QStringLiteral("hand.tap"), 36, 12, this);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("deviceName"));
    name_->setFont(styledFont(TextStyle::title3, font()));
    name_->setAlignment(Qt::AlignCenter);

    blockedRow_ = new QWidget(this);
    blockedRow_->setObjectName(QStringLiteral("blockedRow"));
    blockedIcon_ = new ToneLabel(ToneLabel::Tone::red, blockedRow_);
    blockedText_ = new ToneLabel(ToneLabel::Tone::red, blockedRow_);
    blockedText_->setObjectName(QStringLiteral("blockedLabel"));
    blockedText_->setFont(styledFont(TextStyle::headline, font()));
    auto* blockedLayout = new QHBoxLayout(blockedRow_);
    blockedLayout->setContentsMargins(0, 0, 0, 0);
    blockedLayout->setSpacing(6);
    blockedLayout->addWidget(blockedIcon_);
    blockedLayout->addWidget(blockedText_);

    verifyingRow_ = new QWidget(this);
    verifyingRow_->setObjectName(QStringLiteral("verifyingRow"));
    spinner_ = new QProgressBar(verifyingRow_);
    // A range of 0 to 0 turns the bar into an endless busy indicator instead of a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(120, 6);
    verifyingText_ = new QLabel(verifyingRow_);
    verifyingText_->setObjectName(QStringLiteral("verifyingLabel"));
    auto* verifyingLayout = new QVBoxLayout(verifyingRow_);
    verifyingLayout->setContentsMargins(0, 0, 0, 0);
    verifyingLayout->setSpacing(8);
    verifyingLayout->addWidget(spinner_, 0, Qt::AlignHCenter);
    verifyingLayout->addWidget(verifyingText_, 0, Qt::AlignHCenter);

    prompt_ = new ToneLabel(ToneLabel::Tone::secondary, this);
    prompt_->setObjectName(QStringLiteral("promptLabel"));
    prompt_->setAlignment(Qt::AlignCenter);

    error_ = new ToneLabel(ToneLabel::Tone::red, this);
    error_->setObjectName(QStringLiteral("errorLabel"));
    error_->setFont(styledFont(TextStyle::callout, font()));
    error_->setAlignment(Qt::AlignCenter);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Side margins keep long wrapped error text away from the pane's edges.
    error_->setContentsMargins(24, 0, 24, 0);

    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("retryButton"));
    applyBrandActionButtonStyle(retry_);
    connect(retry_, &QPushButton::clicked, this, [this] {
        // The model clears the messages itself once it holds the gate.
        viewModel_->verifyTouch(device_);
    });

    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(icon_, 0, Qt::AlignHCenter);
    column->addWidget(name_);
    column->addWidget(blockedRow_, 0, Qt::AlignHCenter);
    column->addWidget(verifyingRow_, 0, Qt::AlignHCenter);
    column->addWidget(prompt_);
    column->addWidget(error_);
    column->addWidget(retry_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // All three signals lead to the same full render, so the order in which the model changes its
    // flags does not matter.
    connect(viewModel_, &DeviceUnlockViewModel::isVerifyingChanged, this, &TouchGateView::render);
    connect(viewModel_, &DeviceUnlockViewModel::isTavixBlockedChanged, this, &TouchGateView::render);
    connect(viewModel_, &DeviceUnlockViewModel::lastErrorChanged, this, &TouchGateView::render);
    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this, &TouchGateView::retranslate);
    // Sets every text, including the name, and renders once, so the widgets are correct before the
    // first signal arrives.
    retranslate();
}

void TouchGateView::setDevice(const DeviceRow& device)
{
    // Compared before the assignment, because afterwards device_ already holds the new path.
    const bool pathChanged = device.path != device_.path;
    device_ = device;
    name_->setText(device_.displayName);
    // A new name on the same key only relabels it. A different path while visible restarts the
    // check. While the view is hidden, the next showEvent starts the check.
    if (pathChanged && isVisible())
        startCheck();
}

void TouchGateView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from being minimised is not a new appearance.
    if (!checkStartedWhileShown_) {
        checkStartedWhileShown_ = true;
        startCheck();
    }
}

void TouchGateView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        checkStartedWhileShown_ = false;
}

void TouchGateView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The blocked symbol is drawn in the theme's red.
    if (event->type() == QEvent::PaletteChange)
        render();
}

void TouchGateView::startCheck()
{
    // Clearing first means a message left from an earlier check is not kept for this one.
    viewModel_->clearMessages();
    viewModel_->verifyTouch(device_);
}

void TouchGateView::retranslate()
{
    name_->setText(device_.displayName);
    blockedText_->setText(L("Tavix.Blocked.Title"));
    verifyingText_->setText(L("Touch.Verifying"));
    prompt_->setText(L("Touch.Prompt"));
    retry_->setText(L("Touch.Retry"));
    render();
}

void TouchGateView::render()
{
    const bool blocked = viewModel_->isTavixBlocked();
    // Blocked wins over verifying: with both flags true only the blocked row shows. Example:
    // blocked false and verifying true shows the busy row and hides the prompt; with both false
    // the prompt shows.
    const bool verifying = !blocked && viewModel_->isVerifying();
    blockedRow_->setVisible(blocked);
    if (blocked) {
        // The symbol is redrawn at the label's line height in the label's current text colour, so
        // it matches the headline font and follows a palette change.
        const int side = blockedText_->fontMetrics().height();
        blockedIcon_->setPixmap(SymbolIcons::icon(QStringLiteral("xmark.octagon.fill"), blockedIcon_->textColor())
                                    .pixmap(side, side));
    }
    verifyingRow_->setVisible(verifying);
    prompt_->setVisible(!blocked && !verifying);
    // The error and the retry button follow hasLastError alone, so they can appear beside any of
    // the three rows.
    const bool hasError = viewModel_->hasLastError();
    error_->setText(viewModel_->lastError());
    error_->setVisible(hasError);
    retry_->setVisible(hasError);
}

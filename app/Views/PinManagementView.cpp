/*
 * Builds the PIN form as three sections: a heading with the title and attempts left, the entry
 * fields with a validation hint, and the action with submit, a busy bar and the outcome. Each
 * field is bound both ways to the view model. Every relevant model signal triggers render, which
 * re-reads all shown state from the model and the stored device. A language change also relabels
 * and then renders. A success alert opens when the model asks for one, and closing it clears that
 * request in the model.
 */
#include "Views/PinManagementView.h"

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Theme/ToneLabel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "Views/DefaultAction.h"
#include "Views/GroupedForm.h"
#include "Views/RevealableSecureField.h"
#include "Views/TextStyle.h"

PinManagementView::PinManagementView(const DeviceRow& device, PinManagementViewModel* viewModel,
                                     std::function<void()> onDeviceStateChanged, QWidget* parent)
    : QWidget(parent), device_(device), viewModel_(viewModel), onDeviceStateChanged_(std::move(onDeviceStateChanged))
{
    auto* heading = new FormSection;
    title_ = new QLabel(heading);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(styledFont(TextStyle::title3, font()));
    retries_ = new ToneLabel(ToneLabel::Tone::secondary, heading);
    retries_->setObjectName(QStringLiteral("retriesLabel"));
    heading->column()->addWidget(title_);
    heading->column()->addWidget(retries_);

    auto* entry = new FormSection;
    current_ = new RevealableSecureField(QString(), entry);
    current_->setObjectName(QStringLiteral("currentPinField"));
    new_ = new RevealableSecureField(QString(), entry);
    new_->setObjectName(QStringLiteral("newPinField"));
    confirm_ = new RevealableSecureField(QString(), entry);
    confirm_->setObjectName(QStringLiteral("confirmPinField"));
    validation_ = new ToneLabel(ToneLabel::Tone::orange, entry);
    validation_->setObjectName(QStringLiteral("validationLabel"));
    validation_->setFont(styledFont(TextStyle::callout, font()));
    validation_->setWordWrap(true);
    entry->column()->addWidget(current_);
    entry->column()->addWidget(new_);
    entry->column()->addWidget(confirm_);
    entry->column()->addWidget(validation_);

    auto* action = new FormSection;
    submit_ = new QPushButton(action);
    submit_->setObjectName(QStringLiteral("submitButton"));
    applyBrandActionButtonStyle(submit_);
    makeWindowDefaultAction(submit_);
    progress_ = new QProgressBar(action);
    progress_->setObjectName(QStringLiteral("progress"));
    // A 0–0 range makes the bar an indeterminate busy indicator. render only shows it while the
    // model is busy.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(120, 6);
    status_ = new ToneLabel(ToneLabel::Tone::red, action);
    status_->setObjectName(QStringLiteral("statusLabel"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    action->column()->addWidget(submit_, 0, Qt::AlignLeft);
    action->column()->addWidget(progress_, 0, Qt::AlignLeft);
    action->column()->addWidget(status_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeFormPage({heading, entry, action}, tabFormWidth));

    // The fields edit the model; the model's changes (emptying after a
    // submission, a new key) come back to the fields.
    const auto bind = [this](RevealableSecureField* field, void (PinManagementViewModel::*set)(const QString&),
                             void (PinManagementViewModel::*changed)(), const QString& (PinManagementViewModel::*get)() const) {
        // Edits by the user go into the model through its setter.
        connect(field, &RevealableSecureField::textEdited, viewModel_, set);
        // When the model reports a change, such as clearing after a submission, the field is
        // refilled from the getter.
        connect(viewModel_, changed, field, [this, field, get] { field->setText((viewModel_->*get)()); });
        // The initial fill from the getter covers a model that already holds text when the view is
        // built.
        field->setText((viewModel_->*get)());
    };
    bind(current_, &PinManagementViewModel::setCurrentPin, &PinManagementViewModel::currentPinChanged,
         &PinManagementViewModel::currentPin);
    bind(new_, &PinManagementViewModel::setNewPin, &PinManagementViewModel::newPinChanged,
         &PinManagementViewModel::newPin);
    bind(confirm_, &PinManagementViewModel::setConfirmPin, &PinManagementViewModel::confirmPinChanged,
         &PinManagementViewModel::confirmPin);
    // Return in any field is the form's default action, taken only while the
    // form may be submitted.
    for (RevealableSecureField* field : {current_, new_, confirm_})
        connect(field, &RevealableSecureField::submitted, this, [this] {
            if (viewModel_->canSubmit())
                startSubmit();
        });
    connect(submit_, &QPushButton::clicked, this, &PinManagementView::startSubmit);

    // Each of these six model signals triggers a full render, so the view never patches its state
    // piecemeal.
    for (auto signal : {&PinManagementViewModel::formChanged, &PinManagementViewModel::isBusyChanged,
                        &PinManagementViewModel::retriesChanged, &PinManagementViewModel::statusMessageChanged,
                        &PinManagementViewModel::isErrorChanged, &PinManagementViewModel::pinSetPathChanged})
        connect(viewModel_, signal, this, &PinManagementView::render);
    connect(viewModel_, &PinManagementViewModel::showSuccessAlertChanged, this, &PinManagementView::showAlertIfWanted);
    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this,
            &PinManagementView::retranslate);
    // retranslate ends with render, so this one call both labels and fills the form for the first
    // time.
    retranslate();
    // Covers a model that already wants the success alert when the view is created.
    showAlertIfWanted();
}

void PinManagementView::setDevice(const DeviceRow& device)
{
    device_ = device;
    // A new device can change hasPin, and with it the title and whether the current-PIN field is
    // visible, so a render follows.
    render();
}

void PinManagementView::startSubmit()
{
    // The stored callback is handed to the model's submit along with the request.
    viewModel_->submit(onDeviceStateChanged_);
}

void PinManagementView::retranslate()
{
    current_->setTitle(L("Pin.Current"));
    new_->setTitle(L("Pin.New"));
    confirm_->setTitle(L("Pin.Confirm"));
    // The widest title hint among the three fields becomes the title width of all three, so their
    // input areas line up in every language.
    int titleWidth = 0;
    for (RevealableSecureField* field : {current_, new_, confirm_}) {
        field->setPlaceholder(L("Pin.EnterPlaceholder"));
        titleWidth = std::max(titleWidth, field->titleWidthHint());
    }
    for (RevealableSecureField* field : {current_, new_, confirm_})
        field->setTitleWidth(titleWidth);
    submit_->setText(L("Pin.Submit"));
    // An alert that is already open is relabelled too, so it follows a language change while
    // visible.
    if (alert_) {
        alert_->setText(L("Pin.Success"));
        alert_->button(QMessageBox::Ok)->setText(L("Common.OK"));
    }
    render();
}

void PinManagementView::render()
{
    // A key without a PIN gets the set-PIN title and no current-PIN field, since there is nothing
    // to confirm yet.
    const bool hasPin = viewModel_->hasPin(device_);
    title_->setText(hasPin ? L("Pin.ChangeTitle") : L("Pin.SetTitle"));

    const auto retries = viewModel_->retries();
    retries_->setVisible(retries.has_value());
    if (retries) {
        retries_->setText(L("Pin.RetriesRemaining").arg(*retries));
        // More than two attempts left shows the count in the secondary tone, and two or fewer in
        // red. For example, 3 is secondary and 2 is red.
        retries_->setTone(*retries > 2 ? ToneLabel::Tone::secondary : ToneLabel::Tone::red);
    }

    current_->setVisible(hasPin);
    const QString hint = viewModel_->validationMessage();
    validation_->setText(hint);
    // The hint and the status below are hidden when empty, so they take no space.
    validation_->setVisible(!hint.isEmpty());

    submit_->setEnabled(viewModel_->canSubmit());
    progress_->setVisible(viewModel_->isBusy());
    status_->setText(viewModel_->statusMessage());
    status_->setTone(viewModel_->isError() ? ToneLabel::Tone::red : ToneLabel::Tone::primary);
    status_->setVisible(!viewModel_->statusMessage().isEmpty());
}

void PinManagementView::showAlertIfWanted()
{
    // Only one alert exists at a time. alert_ is a QPointer and the box deletes itself on close,
    // so the pointer clears and a later success can open a new alert.
    if (!viewModel_->showSuccessAlert() || alert_)
        return;
    // Window-modal on the window showing the form; open() never blocks.
    alert_ = new QMessageBox(QMessageBox::Information, L("Pin.Success"), L("Pin.Success"), QMessageBox::Ok, window());
    alert_->setObjectName(QStringLiteral("pinSuccessAlert"));
    alert_->button(QMessageBox::Ok)->setText(L("Common.OK"));
    alert_->setWindowModality(Qt::WindowModal);
    alert_->setAttribute(Qt::WA_DeleteOnClose);
    // The model is captured as a QPointer, so the flag is only reset if the model still exists
    // when the alert finishes.
    connect(alert_, &QMessageBox::finished, viewModel_, [model = QPointer(viewModel_)] {
        if (model)
            model->setShowSuccessAlert(false);
    });
    alert_->open();
}

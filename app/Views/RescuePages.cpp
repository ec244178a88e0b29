/*
 * Builds the pages of the rescue flow. An intro page explains the steps, a progress page covers
 * waiting for the key, and a codes page shows the request code and takes the rescue code. Result
 * pages report the outcome, with the failed page adding an error detail. Pages show text through
 * retranslate and model state through render, both called by their owner. The codes page also
 * pushes typed codes into RescueViewModel and copies through its slots. Shared helpers make
 * wrapping labels, zero-margin columns, styled buttons and padded boxes.
 */
#include "Views/RescuePages.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Theme/ThemeManager.h"
#include "Views/RescueCodeField.h"
#include "Views/SymbolLabel.h"
#include "Views/TextStyle.h"

namespace {

using Tone = ToneLabel::Tone;

QLabel* wrappingLabel(QWidget* parent, Tone tone = Tone::primary)
{
    QLabel* label = makeWrappingLabel(tone, parent);
    // Plain text keeps translated strings from being read as markup. The Minimum vertical policy
    // lets the label keep its full wrapped height.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLabel* secondaryLabel(QWidget* parent)
{
    return wrappingLabel(parent, Tone::secondary);
}

// The column has zero margins, so padding comes only from the page's container.
QVBoxLayout* column(QWidget* page, int spacing)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

QPushButton* makeRescueButton(QWidget* parent, bool action)
{
    auto* button = new QPushButton(parent);
    // With autoDefault off, a focused button does not take Return as a default button, so Return
    // can reach the window's default action.
    button->setAutoDefault(false);
    if (action)
        applyBrandActionButtonStyle(button);
    else
        applyBrandSecondaryButtonStyle(button);
    return button;
}

// The margins belong to a wrapper box. Hiding the wrapper hides the child together with its
// spacing, which is how RescueCodesPage hides the reset note.
QWidget* padded(QWidget* child, const QMargins& margins, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

RescueIntroPage::RescueIntroPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = column(this, 12);
    introText_ = wrappingLabel(this);
    introText_->setTextFormat(Qt::RichText);
    layout->addWidget(introText_);

    auto* steps = new QWidget(this);
    auto* stepsLayout = column(steps, 4);
    stepsTitle_ = secondaryLabel(steps);
    stepsTitle_->setFont(styledFont(TextStyle::callout, font(), QFont::DemiBold));
    stepsLayout->addWidget(stepsTitle_);
    // Three step lines are made here, and retranslate fills them from a three-entry key list of
    // the same length.
    for (int i = 0; i < 3; ++i) {
        QLabel* line = secondaryLabel(steps);
        line->setFont(styledFont(TextStyle::callout, font()));
        stepsLayout->addWidget(line);
        stepLines_.append(line);
    }
    layout->addWidget(steps);

    warning_ = new SymbolLabel(this);
    warning_->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
    warning_->setTone(Tone::orange);
    layout->addWidget(warning_);
}

void RescueIntroPage::retranslate()
{
    // Each translated piece is escaped before only the emphasis is wrapped in bold. Characters in
    // a translation therefore show literally, even though this label is rich text.
    introText_->setText(L("Rescue.Intro.Lead").toHtmlEscaped() + QStringLiteral("<b>")
                        + L("Rescue.Intro.Emphasis").toHtmlEscaped() + QStringLiteral("</b>")
                        + L("Rescue.Intro.Rest").toHtmlEscaped());
    stepsTitle_->setText(L("Rescue.Intro.StepsTitle"));
    const char* steps[] = {"Rescue.Intro.Step1", "Rescue.Intro.Step2", "Rescue.Intro.Step3"};
    for (int i = 0; i < stepLines_.size(); ++i)
        stepLines_[i]->setText(L(steps[i]));
    warning_->setText(L("Rescue.Intro.Warning"));
}

RescueProgressPage::RescueProgressPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = column(this, 8);
    title_ = wrappingLabel(this);
    title_->setFont(styledFont(TextStyle::title3, font()));
    layout->addWidget(title_);
    body_ = secondaryLabel(this);
    layout->addWidget(body_);
    layout->addSpacing(8);
    auto* bar = new QProgressBar(this);
    // A 0–0 range makes an indeterminate bar that animates for as long as the page is shown.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    layout->addWidget(bar);
}

void RescueProgressPage::render(RescueViewModel::Step step)
{
    // Only the working step shows the touch hint. Every other step shows the insert-key text.
    if (step == RescueViewModel::Step::working) {
        title_->setText(L("Rescue.Working.Title"));
        body_->setText(L("Rescue.Working.TouchHint"));
    } else {
        title_->setText(L("Rescue.Insert.Title"));
        body_->setText(L("Rescue.Insert.Body"));
    }
}

RescueCodesPage::RescueCodesPage(RescueViewModel* model, QWidget* parent) : QWidget(parent), model_(model)
{
    auto* layout = column(this, 8);
    resetDone_ = secondaryLabel(this);
    layout->addWidget(padded(resetDone_, QMargins(0, 0, 0, 4), this));

    requestTitle_ = wrappingLabel(this);
    requestTitle_->setFont(styledFont(TextStyle::callout, font(), QFont::DemiBold));
    layout->addWidget(requestTitle_);
    requestBody_ = secondaryLabel(this);
    requestBody_->setFont(styledFont(TextStyle::callout, font()));
    layout->addWidget(requestBody_);

    // One line at minimum and no maximum (0), so the read-only request code grows to show in full
    // without scrolling.
    requestField_ = new RescueCodeField(1, 0, this);
    requestField_->setObjectName(QStringLiteral("requestCode"));
    requestField_->setReadOnly(true);
    requestField_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // ClickFocus keeps Tab from stopping on the read-only field, while a click still allows
    // selecting and copying.
    requestField_->setFocusPolicy(Qt::ClickFocus);
    requestField_->setFont(monospacedFont(font()));
    requestField_->setPadding(10);
    requestField_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(requestField_);

    auto* copyRow = new QHBoxLayout;
    copyRow->setSpacing(8);
    copyRequestButton_ = makeRescueButton(this, false);
    copyEmailButton_ = makeRescueButton(this, false);
    copiedNote_ = new ToneLabel(Tone::secondary, this);
    copiedNote_->setFont(styledFont(TextStyle::callout, font()));
    copyRow->addWidget(copyRequestButton_);
    copyRow->addWidget(copyEmailButton_);
    copyRow->addWidget(copiedNote_);
    copyRow->addStretch(1);
    layout->addLayout(copyRow);
    layout->addSpacing(12);
    connect(copyRequestButton_, &QPushButton::clicked, model_, &RescueViewModel::copyRequestCode);
    connect(copyEmailButton_, &QPushButton::clicked, model_, &RescueViewModel::copyEmail);

    inputTitle_ = wrappingLabel(this);
    inputTitle_->setFont(styledFont(TextStyle::callout, font(), QFont::DemiBold));
    layout->addWidget(inputTitle_);
    inputBody_ = secondaryLabel(this);
    inputBody_->setFont(styledFont(TextStyle::callout, font()));
    layout->addWidget(inputBody_);

    codeField_ = new RescueCodeField(3, 5, this);
    codeField_->setObjectName(QStringLiteral("rescueCode"));
    codeField_->setFont(monospacedFont(font()));
    codeField_->setPadding(4);
    layout->addWidget(codeField_);
    connect(codeField_, &QTextEdit::textChanged, this, [this] {
        const QString text = codeField_->toPlainText();
        // The guard skips text the model already has. render's setPlainText also fires
        // textChanged, and this keeps that from being written straight back.
        if (text != model_->rescueCode())
            model_->setRescueCode(text);
    });
    codeField_->installEventFilter(this);

    codeError_ = wrappingLabel(this, Tone::red);
    codeError_->setFont(styledFont(TextStyle::callout, font()));
    layout->addWidget(codeError_);

    submittingRow_ = new QWidget(this);
    auto* submittingLayout = new QHBoxLayout(submittingRow_);
    submittingLayout->setContentsMargins(0, 0, 0, 0);
    submittingLayout->setSpacing(8);
    auto* spinner = new QProgressBar(submittingRow_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    submittingText_ = secondaryLabel(submittingRow_);
    submittingText_->setFont(styledFont(TextStyle::callout, font()));
    submittingLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    submittingLayout->addWidget(submittingText_, 1);
    layout->addWidget(submittingRow_);

    // Colours are applied once here, because the style sheets must exist before any palette change
    // arrives.
    applyColors();
}

void RescueCodesPage::retranslate()
{
    resetDone_->setText(L("Rescue.Code.ResetDone"));
    requestTitle_->setText(L("Rescue.Code.RequestTitle"));
    requestBody_->setText(L("Rescue.Code.RequestBody"));
    copyRequestButton_->setText(L("Rescue.Code.CopyRequest"));
    copyEmailButton_->setText(L("Rescue.Code.CopyEmail"));
    copiedNote_->setText(L("Rescue.Code.Copied"));
    inputTitle_->setText(L("Rescue.Code.InputTitle"));
    inputBody_->setText(L("Rescue.Code.InputBody"));
    requestField_->setAccessibleName(L("Rescue.Code.RequestTitle"));
    codeField_->setAccessibleName(L("Rescue.Code.InputTitle"));
    submittingText_->setText(L("Rescue.Working.TouchHint"));
}

void RescueCodesPage::render(const RescueViewModel& model)
{
    // The reset note's parent is the padded box, so hiding the box also removes its bottom margin.
    resetDone_->parentWidget()->setVisible(model.justReset());
    // Text is only replaced when it differs, since setPlainText resets the cursor and would
    // disturb a user who is selecting or typing.
    if (requestField_->toPlainText() != model.requestCode())
        requestField_->setPlainText(model.requestCode());
    copiedNote_->setVisible(model.copied());
    if (codeField_->toPlainText() != model.rescueCode())
        codeField_->setPlainText(model.rescueCode());
    // The code field is locked while submitting. Its disabled style below shows the text in the
    // secondary colour.
    codeField_->setEnabled(!model.isSubmitting());
    codeError_->setText(model.codeError());
    codeError_->setVisible(!model.codeError().isEmpty());
    submittingRow_->setVisible(model.isSubmitting());
}

void RescueCodesPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColors();
}

// Style sheets take fixed colours, so they are rebuilt for each palette.
void RescueCodesPage::applyColors()
{
    // Darkness is judged from the application palette, while the actual colours come from this
    // widget's palette.
    const bool dark = ThemeManager::isDark(QApplication::palette());
    const QPalette& base = palette();
    const QString fieldStyle = QStringLiteral(
        "QTextEdit#%1 { background: %2; color: %3; border: 1px solid %4; border-radius: %5px; }"
        "QTextEdit#%1:disabled { color: %6; }");
    const QString baseColor = base.color(QPalette::Base).name();
    const QString textColor = base.color(QPalette::Text).name();
    const QString separator = base.color(QPalette::Mid).name();
    const QString secondary = SemanticColors::secondary(dark).name();
    requestField_->setStyleSheet(
        fieldStyle.arg(requestField_->objectName(), baseColor, textColor, separator, QString::number(8), textColor));
    codeField_->setStyleSheet(
        fieldStyle.arg(codeField_->objectName(), baseColor, textColor, separator, QString::number(6), secondary));
}

// Return (without Shift) in the rescue-code field is the window's default
// action, not a line break: the field leaves the key to the window's
// shortcuts and drops it when none takes it.
bool RescueCodesPage::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Both ShortcutOverride and KeyPress are filtered, and only for the code field. Other watched
    // objects fall through to the default handling.
    if (watched == codeField_ && (type == QEvent::ShortcutOverride || type == QEvent::KeyPress)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (isReturn && !(key->modifiers() & Qt::ShiftModifier))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The symbol and tone are fixed when the page is built. The title and body are filled later
// through setTitle and setBody.
RescueResultPage::RescueResultPage(Tone tone, const QString& symbol, QWidget* parent) : QWidget(parent)
{
    auto* layout = column(this, 8);
    title_ = new SymbolLabel(this);
    title_->setSymbol(symbol);
    title_->setTone(tone);
    title_->setTextFont(styledFont(TextStyle::title3, font()));
    layout->addWidget(title_);
    body_ = wrappingLabel(this);
    layout->addWidget(body_);
}

void RescueResultPage::setTitle(const QString& text)
{
    title_->setText(text);
}

void RescueResultPage::setBody(const QString& text)
{
    body_->setText(text);
}

// A red octagon marks failure. Below the body, a monospaced, selectable detail line lets the error
// text be copied.
RescueFailedPage::RescueFailedPage(QWidget* parent)
    : RescueResultPage(Tone::red, QStringLiteral("xmark.octagon.fill"), parent)
{
    detail_ = secondaryLabel(this);
    detail_->setObjectName(QStringLiteral("errorDetail"));
    detail_->setFont(monospacedFont(styledFont(TextStyle::caption, font())));
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // layout() is the column made by the base constructor, so the detail lands under the body.
    layout()->addWidget(detail_);
}

void RescueFailedPage::retranslate()
{
    // Only the title is translated here. The body and detail come from the model in render.
    setTitle(L("Rescue.Failed.Title"));
}

void RescueFailedPage::render(const RescueViewModel& model)
{
    setBody(model.errorMessage());
    detail_->setText(model.errorDetail());
    // The detail is hidden when the model has none, so no empty line is left below the message.
    detail_->setVisible(!model.errorDetail().isEmpty());
}

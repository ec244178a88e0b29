#include "Views/RescueView.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Theme/ToneLabel.h"
#include "Theme/ThemeManager.h"
#include "Views/BusyAlert.h"
#include "Views/TextStyle.h"

// A plain-text box in a monospaced font whose height follows its wrapped
// content between a least and a most number of lines.
class RescueCodeField : public QTextEdit {
public:
    RescueCodeField(int minLines, int maxLines, QWidget* parent) : QTextEdit(parent), minLines_(minLines), maxLines_(maxLines)
    {
        setAcceptRichText(false);
        setTabChangesFocus(true);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        connect(this, &QTextEdit::textChanged, this, [this] {
            updateGeometry();
            setVerticalScrollBarPolicy(heightForWidth(width()) >= limit(maxLines_) && maxLines_ > 0
                                           ? Qt::ScrollBarAsNeeded
                                           : Qt::ScrollBarAlwaysOff);
        });
    }

    void setPadding(int padding) { document()->setDocumentMargin(padding); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        std::unique_ptr<QTextDocument> measure(document()->clone());
        measure->setDefaultFont(font());
        measure->setTextWidth(std::max(1, width - 2 * frameWidth()));
        const int content = int(std::ceil(measure->size().height()));
        const int height = std::max(content, limit(minLines_));
        return (maxLines_ > 0 ? std::min(height, limit(maxLines_)) : height) + 2 * frameWidth();
    }
    QSize sizeHint() const override { return {QTextEdit::sizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

private:
    // The document height of `lines` lines.
    int limit(int lines) const
    {
        return lines * QFontMetrics(font()).lineSpacing() + int(2 * document()->documentMargin());
    }

    int minLines_;
    int maxLines_;
};

namespace {

constexpr int kPadding = 24;

using Tone = ToneLabel::Tone;

QFont monospaced(const QFont& body, double factor = 1.0)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(body.pointSizeF() * factor);
    return font;
}

QLabel* wrappingLabel(QWidget* parent, Tone tone = Tone::primary)
{
    auto* label = new ToneLabel(tone, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

QLabel* secondaryLabel(QWidget* parent)
{
    return wrappingLabel(parent, Tone::secondary);
}

QVBoxLayout* column(QWidget* page, int spacing)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

// The widget inside a box with the given margins.
QWidget* padded(QWidget* child, const QMargins& margins, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    layout->addWidget(child);
    return box;
}

QLabel* iconLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// An icon before a wrapping text, aligned to the first line.
QWidget* iconRow(QLabel* icon, QLabel* text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    return row;
}

void setIcon(QLabel* label, const QString& symbol, const QColor& tint, int size)
{
    const qreal ratio = label->devicePixelRatioF();
    QPixmap pixmap = SymbolIcons::icon(symbol, tint).pixmap(QSize(size, size), ratio);
    label->setPixmap(pixmap);
    label->setFixedSize(size, size);
}

QPushButton* footerButton(QWidget* parent, bool action)
{
    auto* button = new QPushButton(parent);
    button->setAutoDefault(false);
    if (action)
        applyBrandActionButtonStyle(button);
    else
        applyBrandSecondaryButtonStyle(button);
    return button;
}

} // namespace

RescueView::RescueView(QWidget* parent) : QWidget(parent), viewModel_(new RescueViewModel(this))
{
    setFixedWidth(contentWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    title_ = new QLabel(this);
    layout->addWidget(padded(title_, QMargins(kPadding, 16, kPadding, 16), this));
    layout->addWidget(divider(this));

    auto* content = new QWidget(this);
    auto* contentLayout = column(content, 0);
    contentLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    introPage_ = buildIntro();
    progressPage_ = buildProgress();
    codesPage_ = buildCodes();
    donePage_ = buildResult(&doneIcon_, &doneTitle_, Tone::green, &doneBody_);
    alreadyPage_ = buildResult(nullptr, &alreadyTitle_, Tone::primary, &alreadyBody_);
    failedPage_ = buildFailed();
    for (QWidget* page : {introPage_, progressPage_, codesPage_, donePage_, alreadyPage_, failedPage_}) {
        page->setParent(content);
        contentLayout->addWidget(page);
    }
    layout->addWidget(content);
    layout->addWidget(divider(this));

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    buildFooter(footer);
    layout->addWidget(footer);

    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (QPushButton* button = defaultButton())
                button->click();
        });
    }
    codeField_->installEventFilter(this);

    RescueViewModel* model = viewModel_;
    for (auto signal : {&RescueViewModel::stepChanged, &RescueViewModel::requestCodeChanged,
                        &RescueViewModel::justResetChanged, &RescueViewModel::rescueCodeChanged,
                        &RescueViewModel::codeErrorChanged, &RescueViewModel::errorMessageChanged,
                        &RescueViewModel::errorDetailChanged, &RescueViewModel::isSubmittingChanged,
                        &RescueViewModel::copiedChanged})
        connect(model, signal, this, &RescueView::render);
    connect(model, &RescueViewModel::showBusyAlertChanged, this, &RescueView::updateBusyAlert);
    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this, [this] {
        setTexts();
        render();
    });

    setTexts();
    applyColors();
    render();
}

QWidget* RescueView::buildIntro()
{
    auto* page = new QWidget;
    auto* layout = column(page, 12);
    introText_ = wrappingLabel(page);
    introText_->setTextFormat(Qt::RichText);
    layout->addWidget(introText_);

    auto* steps = new QWidget(page);
    auto* stepsLayout = column(steps, 4);
    stepsTitle_ = secondaryLabel(steps);
    stepsTitle_->setFont(styledFont(TextStyle::callout, font(), QFont::DemiBold));
    stepsLayout->addWidget(stepsTitle_);
    for (int i = 0; i < 3; ++i) {
        QLabel* line = secondaryLabel(steps);
        line->setFont(styledFont(TextStyle::callout, font()));
        stepsLayout->addWidget(line);
        stepLines_.append(line);
    }
    layout->addWidget(steps);

    warningIcon_ = iconLabel(page);
    warningText_ = wrappingLabel(page, Tone::orange);
    layout->addWidget(iconRow(warningIcon_, warningText_, page));
    return page;
}

QWidget* RescueView::buildProgress()
{
    auto* page = new QWidget;
    auto* layout = column(page, 8);
    progressTitle_ = wrappingLabel(page);
    progressTitle_->setFont(styledFont(TextStyle::title3, font()));
    layout->addWidget(progressTitle_);
    progressBody_ = secondaryLabel(page);
    layout->addWidget(progressBody_);
    layout->addSpacing(8);
    auto* bar = new QProgressBar(page);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    layout->addWidget(bar);
    return page;
}

QWidget* RescueView::buildCodes()
{
    auto* page = new QWidget;
    auto* layout = column(page, 8);
    resetDone_ = secondaryLabel(page);
    layout->addWidget(padded(resetDone_, QMargins(0, 0, 0, 4), page));

    requestTitle_ = wrappingLabel(page);
    requestTitle_->setFont(styledFont(TextStyle::callout, font(), QFont::DemiBold));
    layout->addWidget(requestTitle_);
    requestBody_ = secondaryLabel(page);
    requestBody_->setFont(styledFont(TextStyle::callout, font()));
    layout->addWidget(requestBody_);

    requestField_ = new RescueCodeField(1, 0, page);
    requestField_->setObjectName(QStringLiteral("requestCode"));
    requestField_->setReadOnly(true);
    requestField_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    requestField_->setFocusPolicy(Qt::ClickFocus);
    requestField_->setFont(monospaced(font()));
    requestField_->setPadding(10);
    requestField_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(requestField_);

    auto* copyRow = new QHBoxLayout;
    copyRow->setSpacing(8);
    copyRequestButton_ = footerButton(page, false);
    copyEmailButton_ = footerButton(page, false);
    copiedNote_ = new ToneLabel(Tone::secondary, page);
    copiedNote_->setFont(styledFont(TextStyle::callout, font()));
    copyRow->addWidget(copyRequestButton_);
    copyRow->addWidget(copyEmailButton_);
    copyRow->addWidget(copiedNote_);
    copyRow->addStretch(1);
    layout->addLayout(copyRow);
    layout->addSpacing(12);
    connect(copyRequestButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::copyRequestCode);
    connect(copyEmailButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::copyEmail);

    inputTitle_ = wrappingLabel(page);
    inputTitle_->setFont(styledFont(TextStyle::callout, font(), QFont::DemiBold));
    layout->addWidget(inputTitle_);
    inputBody_ = secondaryLabel(page);
    inputBody_->setFont(styledFont(TextStyle::callout, font()));
    layout->addWidget(inputBody_);

    codeField_ = new RescueCodeField(3, 5, page);
    codeField_->setObjectName(QStringLiteral("rescueCode"));
    codeField_->setFont(monospaced(font()));
    codeField_->setPadding(4);
    layout->addWidget(codeField_);
    connect(codeField_, &QTextEdit::textChanged, this, [this] {
        const QString text = codeField_->toPlainText();
        if (text != viewModel_->rescueCode())
            viewModel_->setRescueCode(text);
    });

    codeError_ = wrappingLabel(page, Tone::red);
    codeError_->setFont(styledFont(TextStyle::callout, font()));
    layout->addWidget(codeError_);

    submittingRow_ = new QWidget(page);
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
    return page;
}

QWidget* RescueView::buildResult(QLabel** icon, QLabel** title, Tone tone, QLabel** body)
{
    auto* page = new QWidget;
    auto* layout = column(page, 8);
    *title = wrappingLabel(page, tone);
    (*title)->setFont(styledFont(TextStyle::title3, font()));
    if (icon) {
        *icon = iconLabel(page);
        layout->addWidget(iconRow(*icon, *title, page));
    } else {
        layout->addWidget(*title);
    }
    *body = wrappingLabel(page);
    layout->addWidget(*body);
    return page;
}

QWidget* RescueView::buildFailed()
{
    QWidget* page = buildResult(&failedIcon_, &failedTitle_, Tone::red, &errorMessage_);
    errorDetail_ = secondaryLabel(page);
    errorDetail_->setObjectName(QStringLiteral("errorDetail"));
    errorDetail_->setFont(monospaced(font(), 10.0 / 13.0));
    errorDetail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    page->layout()->addWidget(errorDetail_);
    return page;
}

void RescueView::buildFooter(QWidget* footer)
{
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(kPadding, 12, kPadding, 12);
    layout->setSpacing(8);
    layout->addStretch(1);
    closeSecondaryButton_ = footerButton(footer, false);
    startButton_ = footerButton(footer, true);
    startButton_->setProperty("buttonRole", QStringLiteral("destructive"));
    cancelButton_ = footerButton(footer, false);
    laterButton_ = footerButton(footer, false);
    submitButton_ = footerButton(footer, true);
    retryButton_ = footerButton(footer, true);
    closeActionButton_ = footerButton(footer, true);
    for (QPushButton* button : {closeSecondaryButton_, startButton_, cancelButton_, laterButton_, submitButton_,
                                retryButton_, closeActionButton_})
        layout->addWidget(button);

    submitButton_->setDefault(true);
    closeActionButton_->setDefault(true);
    for (QPushButton* button : {closeSecondaryButton_, laterButton_, closeActionButton_})
        connect(button, &QPushButton::clicked, this, &RescueView::dismiss);
    connect(startButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::start);
    connect(retryButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::start);
    connect(cancelButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::cancelWaiting);
    connect(submitButton_, &QPushButton::clicked, viewModel_, &RescueViewModel::submit);
}

void RescueView::setTexts()
{
    title_->setText(L("Rescue.Title"));
    introText_->setText(L("Rescue.Intro.Lead").toHtmlEscaped() + QStringLiteral("<b>")
                        + L("Rescue.Intro.Emphasis").toHtmlEscaped() + QStringLiteral("</b>")
                        + L("Rescue.Intro.Rest").toHtmlEscaped());
    stepsTitle_->setText(L("Rescue.Intro.StepsTitle"));
    const char* steps[] = {"Rescue.Intro.Step1", "Rescue.Intro.Step2", "Rescue.Intro.Step3"};
    for (int i = 0; i < stepLines_.size(); ++i)
        stepLines_[i]->setText(L(steps[i]));
    warningText_->setText(L("Rescue.Intro.Warning"));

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

    doneTitle_->setText(L("Rescue.Done.Title"));
    doneBody_->setText(L("Rescue.Done.Body"));
    alreadyTitle_->setText(L("Rescue.Already.Title"));
    alreadyBody_->setText(L("Rescue.Already.Body"));
    failedTitle_->setText(L("Rescue.Failed.Title"));

    closeSecondaryButton_->setText(L("Rescue.Close"));
    closeActionButton_->setText(L("Rescue.Close"));
    startButton_->setText(L("Rescue.Start"));
    cancelButton_->setText(L("Rescue.Cancel"));
    laterButton_->setText(L("Rescue.Later"));
    submitButton_->setText(L("Rescue.Submit"));
    retryButton_->setText(L("Rescue.Retry"));
}

void RescueView::applyColors()
{
    const bool dark = ThemeManager::isDark(QApplication::palette());
    title_->setFont(styledFont(TextStyle::headline, font()));
    setIcon(warningIcon_, QStringLiteral("exclamationmark.triangle.fill"), SemanticColors::orange(dark),
            QFontMetrics(warningText_->font()).height());
    setIcon(doneIcon_, QStringLiteral("checkmark.circle.fill"), SemanticColors::green(dark),
            QFontMetrics(doneTitle_->font()).height());
    setIcon(failedIcon_, QStringLiteral("xmark.octagon.fill"), SemanticColors::red(dark),
            QFontMetrics(failedTitle_->font()).height());

    // Style sheets take fixed colours, so they are rebuilt for each palette.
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

    if (step == Step::working) {
        progressTitle_->setText(L("Rescue.Working.Title"));
        progressBody_->setText(L("Rescue.Working.TouchHint"));
    } else {
        progressTitle_->setText(L("Rescue.Insert.Title"));
        progressBody_->setText(L("Rescue.Insert.Body"));
    }

    resetDone_->parentWidget()->setVisible(model.justReset());
    if (requestField_->toPlainText() != model.requestCode())
        requestField_->setPlainText(model.requestCode());
    copiedNote_->setVisible(model.copied());
    if (codeField_->toPlainText() != model.rescueCode())
        codeField_->setPlainText(model.rescueCode());
    codeField_->setEnabled(!model.isSubmitting());
    codeError_->setText(model.codeError());
    codeError_->setVisible(!model.codeError().isEmpty());
    submittingRow_->setVisible(model.isSubmitting());

    errorMessage_->setText(model.errorMessage());
    errorDetail_->setText(model.errorDetail());
    errorDetail_->setVisible(!model.errorDetail().isEmpty());

    closeSecondaryButton_->setVisible(step == Step::intro || step == Step::failed);
    startButton_->setVisible(step == Step::intro);
    cancelButton_->setVisible(step == Step::waitInsert);
    laterButton_->setVisible(step == Step::awaitingCode);
    laterButton_->setEnabled(model.canClose());
    submitButton_->setVisible(step == Step::awaitingCode);
    submitButton_->setEnabled(model.canSubmit());
    retryButton_->setVisible(step == Step::failed);
    closeActionButton_->setVisible(step == Step::done || step == Step::alreadyTavixKey);

    updateHeight();
}

QPushButton* RescueView::defaultButton() const
{
    for (QPushButton* button : {submitButton_, closeActionButton_}) {
        if (button->isVisibleTo(this) && button->isEnabled())
            return button;
    }
    return nullptr;
}

void RescueView::updateHeight()
{
    if (updatingHeight_)
        return;
    updatingHeight_ = true;
    QLayout* column = layout();
    column->activate();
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
    window()->close();
}

bool RescueView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        updateHeight();
    return handled;
}

void RescueView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    viewModel_->reset();
}

void RescueView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    viewModel_->cancelWaiting();
}

void RescueView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::FontChange)
        applyColors();
}

bool RescueView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == codeField_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool isReturn = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (isReturn && !(key->modifiers() & Qt::ShiftModifier)) {
            if (QPushButton* button = defaultButton())
                button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

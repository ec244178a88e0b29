/*
 * Builds one row from a title label, a masked line edit and an eye button that toggles the mask.
 * The edit's own textEdited and returnPressed signals are forwarded as this widget's textEdited
 * and submitted, so text set from code raises no textEdited. setRevealed is the one place that
 * flips the echo mode. renderEye redraws the button's icon, tooltip and accessible name from
 * isRevealed_, and it runs at construction, on each toggle and on every palette change.
 */
#include "Views/RevealableSecureField.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "Theme/BrandStyles.h"
#include "Theme/ToneLabel.h"
#include "Theme/ThemeManager.h"

RevealableSecureField::RevealableSecureField(const QString& title, QWidget* parent) : QWidget(parent)
{
    title_ = new QLabel(title, this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("field"));
    // Starts masked to match isRevealed_'s false default, so the constructor's renderEye shows the
    // matching eye.slash icon.
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAccessibleName(title);
    // The buddy lets a mnemonic in the title move focus into the edit.
    title_->setBuddy(edit_);
    eye_ = new QToolButton(this);
    eye_->setObjectName(QStringLiteral("revealButton"));
    eye_->setAutoRaise(true);
    eye_->setFocusPolicy(Qt::TabFocus);
    eye_->setCursor(Qt::PointingHandCursor);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(title_);
    row->addWidget(edit_, 1);
    row->addWidget(eye_);

    connect(edit_, &QLineEdit::textEdited, this, &RevealableSecureField::textEdited);
    connect(edit_, &QLineEdit::returnPressed, this, &RevealableSecureField::submitted);
    // Toggles from the stored flag, not from the echo mode, so both change together through
    // setRevealed.
    connect(eye_, &QToolButton::clicked, this, [this] { setRevealed(!isRevealed_); });
    renderEye();
}

QString RevealableSecureField::text() const
{
    return edit_->text();
}

void RevealableSecureField::setText(const QString& text)
{
    // setText (unlike clear) leaves no undo step holding the old text.
    if (edit_->text() != text)
        edit_->setText(text);
}

void RevealableSecureField::setTitle(const QString& title)
{
    title_->setText(title);
    edit_->setAccessibleName(title);
}

void RevealableSecureField::setPlaceholder(const QString& placeholder)
{
    edit_->setPlaceholderText(placeholder);
}

void RevealableSecureField::setTitleWidth(int width)
{
    title_->setFixedWidth(width);
}

int RevealableSecureField::titleWidthHint() const
{
    return title_->sizeHint().width();
}

void RevealableSecureField::setRevealed(bool revealed)
{
    // An unchanged value returns early, so the echo mode and icon are not redone.
    if (isRevealed_ == revealed)
        return;
    isRevealed_ = revealed;
    edit_->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    renderEye();
}

void RevealableSecureField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        renderEye();
}

void RevealableSecureField::renderEye()
{
    // Darkness is judged from the application palette, not this widget's own, and that mode's
    // secondary colour tints the icon.
    const bool dark = ThemeManager::isDark(QApplication::palette());
    eye_->setIcon(SymbolIcons::icon(isRevealed_ ? QStringLiteral("eye") : QStringLiteral("eye.slash"),
                                    SemanticColors::secondary(dark)));
    // Plain words, as the platform's own controls say them.
    const QString action = isRevealed_ ? QStringLiteral("Hide") : QStringLiteral("Show");
    eye_->setAccessibleName(action);
    eye_->setToolTip(action);
}

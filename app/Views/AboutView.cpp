#include "Views/AboutView.h"

#include "AboutLicenses.h"
#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Theme/ThemeManager.h"
#include "Views/TextStyle.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* label(const QString& text, TextStyle style, std::optional<QFont::Weight> weight = std::nullopt)
{
    auto* result = new QLabel(text);
    // Every label is plain text, so names and license strings are never read as rich text.
    result->setFont(styledFont(style, QApplication::font(), weight));
    result->setTextFormat(Qt::PlainText);
    return result;
}

QLabel* secondaryLabel(const QString& text, TextStyle style)
{
    QLabel* result = label(text, style);
    applySecondaryColor(result);
    return result;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QColor successColor(const QPalette& palette)
{
    // Light and dark themes each get their own shade, chosen from the palette passed in.
    return ThemeManager::isDark(palette) ? QColor(0x4c, 0xd9, 0x64) : QColor(0x1e, 0x8e, 0x3e);
}

QColor failureColor(const QPalette& palette)
{
    return ThemeManager::isDark(palette) ? QColor(0xff, 0x6b, 0x60) : QColor(0xd7, 0x26, 0x1b);
}

// A borderless, underlined button in the primary text colour.
QPushButton* linkButton(const QString& text, TextStyle style)
{
    auto* button = new QPushButton(text);
    QFont font = styledFont(style, QApplication::font());
    font.setUnderline(true);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
    // A fixed size keeps the button as wide as its text instead of stretching across the row.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The smallest spinning progress indicator.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent = nullptr) : QWidget(parent)
    {
        // The spinner has eight spokes, redrawn every 80 ms, so one full turn takes 640 ms.
        setFixedSize(12, 12);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 8;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is visible.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        QColor color = palette().color(QPalette::WindowText);
        for (int i = 0; i < 8; ++i) {
            // Spoke opacity grows from 0.15 to 1.0 around the circle. With step_ = 0, spoke 0 gets
            // 0.15 and spoke 7 gets 1.0; each step moves the brightest spoke on by one.
            color.setAlphaF(0.15 + 0.85 * ((i + 8 - step_) % 8) / 7.0);
            painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
            // Each spoke is drawn from radius 3 to 5.5 around the centre, and the painter then
            // turns 45 degrees for the next one.
            painter.drawLine(QPointF(0, -3), QPointF(0, -5.5));
            painter.rotate(45);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// The application's own icon, else the brand tile with a key.
QWidget* applicationIcon()
{
    // Uses the application's window icon first, then a themed icon, and finally the drawn brand
    // tile.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QIcon::fromTheme(QStringLiteral("tavix-manager"));
    if (icon.isNull())
        return new BrandIconTile(QStringLiteral("key.fill"), 28, 6);
    auto* image = new QLabel;
    image->setFixedSize(40, 40);
    image->setPixmap(icon.pixmap(QSize(40, 40)));
    image->setScaledContents(true);
    return image;
}

int heightAtWidth(QWidget* widget, int width)
{
    // Falls back to the size hint when the widget has no height-for-width, or when it reports a
    // negative height.
    const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    return height >= 0 ? height : widget->sizeHint().height();
}

} // namespace

LicenseRow::LicenseRow(const LicenseEntry& entry, QWidget* parent) : QWidget(parent), entry_(entry)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(label(entry.name, TextStyle::callout, QFont::DemiBold));
    heading->addWidget(secondaryLabel(QStringLiteral("v") + entry.version, TextStyle::caption));
    heading->addStretch();
    column->addLayout(heading);
    QLabel* copyright = secondaryLabel(entry.copyright, TextStyle::caption);
    copyright->setWordWrap(true);
    column->addWidget(copyright);
    QLabel* license = label(entry.license, TextStyle::caption, QFont::Medium);
    license->setWordWrap(true);
    column->addWidget(license);
}

void LicenseRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.15);
    painter.setPen(QPen(separator, 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset keeps the 1-pixel border on pixel centres, so the rounded outline is
    // not clipped at the widget's edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

UpdateControl::UpdateControl(UpdateChecker& checker, QWidget* parent)
    : QWidget(parent), checker_(&checker), layout_(new QHBoxLayout(this)), shown_(checker.state())
{
    layout_->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&checker, &UpdateChecker::stateChanged, this, &UpdateControl::showState);
    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this,
            [this] { showState(UpdateState(shown_)); });
    showState(checker.state());
}

QString UpdateControl::percentText(double fraction)
{
    // For example, 0.456 is rounded from 45.6 to "46%".
    return QString::number(std::lround(fraction * 100)) + u'%';
}

void UpdateControl::clear()
{
    // Buttons may be in the middle of their own click here.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The pointers are reset so the next downloading state builds a new bar instead of updating
    // widgets queued for deletion.
    progressBar_ = nullptr;
    percent_ = nullptr;
}

QPushButton* UpdateControl::addButton(QPushButton* button, const char* name, void (UpdateChecker::*action)())
{
    button->setObjectName(QLatin1String(name));
    connect(button, &QPushButton::clicked, this, [this, action] {
        // The click does nothing once the checker no longer exists.
        if (checker_)
            (checker_.data()->*action)();
    });
    layout_->addWidget(button);
    return button;
}

QLabel* UpdateControl::addLabel(const QString& text)
{
    QLabel* result = label(text, TextStyle::callout);
    layout_->addWidget(result);
    return result;
}

void UpdateControl::showState(const UpdateState& state)
{
    using Kind = UpdateState::Kind;
    // A new download fraction only updates the existing bar and percentage, without rebuilding the
    // row.
    if (state.kind() == Kind::downloading && progressBar_ != nullptr) {
        shown_ = state;
        // The bar's range is 0 to 1000, so a fraction of 0.4567 becomes 457.
        progressBar_->setValue(static_cast<int>(std::lround(state.progress() * 1000)));
        percent_->setText(percentText(state.progress()));
        return;
    }
    shown_ = state;
    // Every other change removes the current widgets and builds the row for the new kind from
    // scratch.
    clear();
    // The spinner and its label sit closer together than the pieces of the other states.
    layout_->setSpacing(state.kind() == Kind::checking ? 4 : 6);
    switch (state.kind()) {
    case Kind::idle: {
        addButton(linkButton(L("Update.Check"), TextStyle::caption), "updateCheckButton", &UpdateChecker::check);
        break;
    }
    case Kind::checking:
        layout_->addWidget(new Spinner);
        applySecondaryColor(addLabel(L("Update.Checking")));
        break;
    case Kind::upToDate:
        // Colours are taken from the current palette, which is why a palette change rebuilds the
        // row.
        setTextColor(addLabel(QStringLiteral("\u2713 ") + L("Update.UpToDate")), successColor(palette()));
        break;
    case Kind::checkFailed:
        setTextColor(addLabel(L("Update.CheckFailed")), failureColor(palette()));
        break;
    case Kind::available: {
        addLabel(L("Update.NewVersion") + u' ' + state.version());
        QPushButton* download =
            addButton(new QPushButton(L("Update.Download")), "updateDownloadButton", &UpdateChecker::download);
        download->setFont(styledFont(TextStyle::caption, QApplication::font()));
        applyBrandActionButtonStyle(download);
        break;
    }
    case Kind::downloading:
        progressBar_ = new QProgressBar;
        progressBar_->setObjectName(QStringLiteral("updateProgress"));
        progressBar_->setFixedWidth(60);
        progressBar_->setMaximumHeight(8);
        progressBar_->setTextVisible(false);
        progressBar_->setRange(0, 1000);
        progressBar_->setValue(static_cast<int>(std::lround(state.progress() * 1000)));
        layout_->addWidget(progressBar_);
        percent_ = addLabel(percentText(state.progress()));
        percent_->setObjectName(QStringLiteral("updatePercent"));
        // Digits of equal width keep the percentage from jittering while it changes.
        percent_->setFont(monospacedFont(styledFont(TextStyle::callout, QApplication::font())));
        applySecondaryColor(percent_);
        break;
    case Kind::downloaded: {
        addButton(linkButton(QStringLiteral("\u2713 ") + L("Update.ShowInFinder"), TextStyle::callout),
                  "updateShowButton", &UpdateChecker::revealDownloaded)
            ->setToolTip(L("Update.SavedToDownloads"));
        break;
    }
    case Kind::downloadFailed:
        setTextColor(addLabel(L("Update.DownloadFailed")), failureColor(palette()));
        break;
    }
    // Shown now rather than when the layout next runs, so the control is never
    // empty after a change of state or theme.
    for (int i = 0; i < layout_->count(); ++i) {
        if (QWidget* widget = layout_->itemAt(i)->widget())
            widget->show();
    }
}

void UpdateControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Rebuilds with the new palette's colours. During a download showState would only update the
    // bar in place, so the rebuild is skipped.
    if (event->type() == QEvent::PaletteChange && shown_.kind() != UpdateState::Kind::downloading)
        showState(UpdateState(shown_));
}

AboutView::AboutView(UpdateChecker& checker, std::function<void()> openRescue, QWidget* parent)
    : QWidget(parent), openRescue_(std::move(openRescue))
{
    // The width is fixed; fitHeight derives the height from it.
    setFixedWidth(contentWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(24, 18, 24, 18);
    header->setSpacing(12);
    header->addWidget(applicationIcon());
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    // Texts are set later by retranslate, so a language change goes through one place.
    title_ = label(QString(), TextStyle::headline);
    titleRow->addWidget(title_);
    titleRow->addWidget(
        secondaryLabel(QStringLiteral("v") + UpdateChecker::currentVersion(), TextStyle::callout));
    updateControl_ = new UpdateControl(checker);
    titleRow->addWidget(updateControl_);
    header->addLayout(titleRow);
    header->addStretch();
    column->addLayout(header);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* tagline = new QVBoxLayout;
    tagline->setContentsMargins(24, 16, 24, 12);
    tagline->setSpacing(4);
    tagline_ = label(QString(), TextStyle::body);
    tagline_->setWordWrap(true);
    tagline->addWidget(tagline_);
    QLabel* copyrightLine = secondaryLabel(copyright(), TextStyle::callout);
    copyrightLine->setObjectName(QStringLiteral("copyright"));
    copyrightLine->setWordWrap(true);
    tagline->addWidget(copyrightLine);
    column->addLayout(tagline);

    auto* licenses = new QVBoxLayout;
    licenses->setContentsMargins(24, 0, 24, 12);
    licenses->setSpacing(8);
    licensesHeading_ = label(QString(), TextStyle::callout, QFont::DemiBold);
    licenses->addWidget(licensesHeading_);
    noticeBox_ = new QScrollArea;
    noticeBox_->setObjectName(QStringLiteral("noticeBox"));
    noticeBox_->setFrameShape(QFrame::NoFrame);
    noticeBox_->setWidgetResizable(true);
    noticeBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical scroll bar is always shown, so its width is always taken from the cards' width,
    // as fitHeight assumes.
    noticeBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* cards = new QWidget;
    cards->setAutoFillBackground(false);
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(8);
    for (const LicenseEntry& entry : licenseTable()) {
        auto* row = new LicenseRow(entry);
        rows_ << row;
        cardColumn->addWidget(row);
    }
    cardColumn->addStretch();
    noticeBox_->setWidget(cards);
    // With no fill on the container or viewport, the window's background shows between the cards.
    noticeBox_->viewport()->setAutoFillBackground(false);
    licenses->addWidget(noticeBox_);
    column->addLayout(licenses);

    auto* rescue = new QHBoxLayout;
    rescue->setContentsMargins(24, 0, 24, 16);
    rescueLink_ = linkButton(QString(), TextStyle::caption);
    rescueLink_->setObjectName(QStringLiteral("rescueLink"));
    connect(rescueLink_, &QPushButton::clicked, this, [this] {
        // The callback is copied before the window closes, so it can still run even if closing the
        // window destroys this view.
        const std::function<void()> openRescue = openRescue_;
        window()->close();
        if (openRescue)
            openRescue();
    });
    rescue->addWidget(rescueLink_);
    rescue->addStretch();
    column->addLayout(rescue);

    connect(&LocalizationManager::shared(), &LocalizationManager::currentChanged, this, &AboutView::retranslate);
    retranslate();
}

void AboutView::retranslate()
{
    title_->setText(L("App.Title"));
    tagline_->setText(L("About.Tagline"));
    licensesHeading_->setText(L("About.Licenses"));
    rescueLink_->setText(L("Rescue.Entry"));
    // New texts can wrap differently, so the height is fitted again after each retranslation.
    fitHeight();
}

// The notice box is three cards high at the width the cards get; the view
// takes the height of its content at its fixed width.
void AboutView::fitHeight()
{
    // The width subtracts the 24-pixel side margins of the license section and the scroll bar's
    // width.
    const int cardWidth = contentWidth - 48 - noticeBox_->verticalScrollBar()->sizeHint().width();
    int boxHeight = 0;
    // Adds the first three cards and the 8-pixel gaps between them. Heights of 60, 70 and 80 give
    // 226; with no cards the box height is 0.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, rows_.size()); ++i)
        boxHeight += (i > 0 ? 8 : 0) + heightAtWidth(rows_.at(i), cardWidth);
    noticeBox_->setFixedHeight(boxHeight);
    // The layout is activated first, so the height it reports already includes the new box height
    // and texts.
    layout()->activate();
    setFixedHeight(layout()->hasHeightForWidth() ? layout()->heightForWidth(contentWidth) : layout()->sizeHint().height());
}

QString AboutView::copyright()
{
#ifdef TAVIX_COPYRIGHT
    return copyrightFrom(QStringLiteral(TAVIX_COPYRIGHT));
#else
    return copyrightFrom(std::nullopt);
#endif
}

QString AboutView::copyrightFrom(const std::optional<QString>& setting)
{
    return setting.value_or(QStringLiteral("Copyright \u00a9 2026 Tavix Technology Co., Ltd. All rights reserved."));
}

QList<LicenseEntry> AboutView::licenseTable()
{
    struct Row {
        const char* name;
        const char* version;
        const char* copyright;
        const char* license;
    };
    // The rows come from a build-time macro and keep its order. Each field is converted from
    // UTF-8.
    static constexpr Row rows[] = {TAVIX_LICENSE_TABLE};
    QList<LicenseEntry> table;
    for (const Row& row : rows) {
        table.append({QString::fromUtf8(row.name), QString::fromUtf8(row.version), QString::fromUtf8(row.copyright),
                      QString::fromUtf8(row.license)});
    }
    return table;
}

/*
 * Shows the device list model's keys in a list widget. When nothing is listed and no scan runs, it
 * shows an empty page with a symbol and a selectable text instead. Rows are rebuilt from devices()
 * on devicesChanged, and each item carries its key's path under pathRole. Selection is mirrored
 * both ways: showingSelection_ mutes the list's own signal while the model's choice is pushed into
 * the rows. Non-spontaneous show and hide events start and stop polling, and appearance_ tells a
 * finished refresh whether it is still current.
 */
#include "Views/SidebarView.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtMath>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/DeviceRowView.h"
#include "Views/PlaceholderSymbol.h"
#include "Views/TextStyle.h"

namespace {
// Item data role holding each row's device path, which is compared with selectedDeviceID.
constexpr int pathRole = Qt::UserRole;
} // namespace

// The empty list's text: centred secondary text that may hold long paths, so
// it breaks anywhere a word does not fit, asks for the height of its whole
// text (scrolling when it gets less) and can be selected to copy a path.
class SidebarView::EmptyStateText : public QTextEdit {
public:
    explicit EmptyStateText(QWidget* parent) : QTextEdit(parent)
    {
        // Selectable as a label is: by mouse, focused only by a click (so the
        // copy keys work), with no caret.
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // The Maximum vertical policy keeps the text no taller than its sizeHint, so the stretches
        // above and below it centre it on the page.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        // Each relayout changes the height that sizeHint reports, so the layout is told to ask
        // again.
        connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                [this] { updateGeometry(); });
        followSecondaryColor();
    }

    // Plain text, each line centred, with a little space between lines. A
    // screen reader reads it as it would a label's.
    void setSpacedText(const QString& text)
    {
        setPlainText(text);
        setAccessibleName(text);
        QTextBlockFormat format;
        format.setAlignment(Qt::AlignHCenter);
        // LineDistanceHeight adds 2 pixels between lines rather than scaling the line height.
        format.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
        // The block format is merged after setPlainText has made the new blocks, and selecting the
        // whole document applies it to every line.
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        all.mergeBlockFormat(format);
    }

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        // The width comes from QTextEdit's own hint. The height is the laid-out document height
        // rounded up, plus the margins; e.g. 41.3 pixels of text with zero margins gives 42.
        return {QTextEdit::sizeHint().width(),
                qCeil(document()->size().height()) + margins.top() + margins.bottom()};
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QTextEdit::changeEvent(event);
        // A theme switch reaches the text as a change of its palette.
        if (event->type() == QEvent::PaletteChange)
            followSecondaryColor();
    }

private:
    // The text is drawn in the palette's secondary colour, as other secondary
    // labels are.
    void followSecondaryColor()
    {
        QPalette own = palette();
        bool changed = false;
        // Text takes the PlaceholderText colour in each of the three groups, so it looks secondary
        // whether the window is active, inactive or disabled.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor secondary = own.color(group, QPalette::PlaceholderText);
            if (own.color(group, QPalette::Text) != secondary) {
                own.setColor(group, QPalette::Text, secondary);
                changed = true;
            }
        }
        // setPalette raises another PaletteChange, which calls back here; that second pass finds
        // the colours already equal and stops, so this check ends the round trip.
        if (changed)
            setPalette(own);
    }
};

SidebarView::SidebarView(DeviceListViewModel* viewModel, QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      stack_(new QStackedWidget(this)),
      empty_(new QWidget(this)),
      emptyText_(new EmptyStateText(empty_)),
      list_(new QListWidget(this)),
      refresh_(new QToolButton(this))
{
    auto* title = new QLabel(L("Sidebar.Devices"), this);
    title->setObjectName(QStringLiteral("sidebarTitle"));
    applyTextStyle(title, TextStyle::headline);
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    refresh_->setIcon(SymbolIcons::icon(QStringLiteral("arrow.clockwise")));
    refresh_->setText(L("Sidebar.Refresh"));
    refresh_->setToolTip(L("Sidebar.Refresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIconSize(QSize(18, 18));
    // viewModel_ is a QPointer, so a click after the model is gone does nothing.
    connect(refresh_, &QToolButton::clicked, this, [this] {
        if (viewModel_)
            viewModel_->refresh();
    });

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 8, 8, 8);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(refresh_);

    empty_->setObjectName(QStringLiteral("sidebarEmpty"));
    auto* emptyIcon = new PlaceholderSymbol(QStringLiteral("key.slash"), 28, empty_);
    emptyText_->setObjectName(QStringLiteral("sidebarEmptyText"));
    applyTextStyle(emptyText_, TextStyle::callout);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(16, 0, 16, 0);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(emptyIcon);
    emptyColumn->addWidget(emptyText_);
    emptyColumn->addStretch(1);

    list_->setObjectName(QStringLiteral("deviceList"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSpacing(1);
    // The list lies on the sidebar's own background.
    list_->viewport()->setAutoFillBackground(false);
    connect(list_, &QListWidget::itemSelectionChanged, this, &SidebarView::listSelectionChanged);

    auto* listPage = new QWidget(this);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(6, 8, 6, 0);
    listColumn->addWidget(list_);

    // The list page is index 0, which updateState picks through stack_->widget(0).
    stack_->addWidget(listPage);
    stack_->addWidget(empty_);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(stack_, 1);

    connect(viewModel, &DeviceListViewModel::devicesChanged, this, [this] {
        rebuildRows();
        updateState();
    });
    connect(viewModel, &DeviceListViewModel::isBusyChanged, this, &SidebarView::updateState);
    connect(viewModel, &DeviceListViewModel::isSelectionLockedChanged, this, &SidebarView::updateState);
    connect(viewModel, &DeviceListViewModel::isCoreUnavailableChanged, this, &SidebarView::showEmptyText);
    connect(viewModel, &DeviceListViewModel::selectedDeviceIDChanged, this, &SidebarView::showSelection);
    // Brings the view up to the model's current state, since the signals report only later
    // changes.
    rebuildRows();
    showEmptyText();
    updateState();
}

bool SidebarView::showsEmptyState() const
{
    return stack_->currentWidget() == empty_;
}

QString SidebarView::coreFailedText(const std::optional<QString>& settingsFile, const QString& libraryDir)
{
    // No settings file and an empty settings variable each get their own text; only the last form
    // names the file, as %1, with the folder as %2.
    if (!settingsFile)
        return L("Sidebar.CoreFailedNoSettings").arg(libraryDir);
    if (settingsFile->isEmpty())
        return L("Sidebar.CoreFailedEmptySettingsVariable").arg(libraryDir);
    return L("Sidebar.CoreFailed").arg(*settingsFile, libraryDir);
}

void SidebarView::showEmptyText()
{
    // No key connected, or the library could not be started: then its
    // settings file and libfido2 folder are named.
    const QString text = viewModel_->isCoreUnavailable()
                             ? coreFailedText(DeviceListViewModel::coreSettingsFile(),
                                              DeviceListViewModel::coreLibraryDir())
                             : L("Sidebar.Empty");
    emptyText_->setSpacedText(text);
}

void SidebarView::rebuildRows()
{
    // Set while clear() and the new items fire selection signals, so listSelectionChanged ignores
    // those passing changes instead of writing them to the model.
    showingSelection_ = true;
    list_->clear();
    for (const DeviceRow& device : viewModel_->devices()) {
        auto* item = new QListWidgetItem(list_);
        item->setData(pathRole, device.path);
        // The row is drawn by its widget; screen readers read the key's name.
        item->setData(Qt::AccessibleTextRole, device.displayName);
        auto* row = new DeviceRowView(device);
        // Each item is given the row widget's preferred size, never below its minimum.
        item->setSizeHint(row->sizeHint().expandedTo(row->minimumSize()));
        list_->setItemWidget(item, row);
    }
    showingSelection_ = false;
    showSelection();
}

void SidebarView::showSelection()
{
    showingSelection_ = true;
    const QString& selected = viewModel_->selectedDeviceID();
    for (int i = 0; i < list_->count(); ++i) {
        QListWidgetItem* item = list_->item(i);
        // An empty selected ID selects no row, even one whose path is empty.
        const bool isSelected = !selected.isEmpty() && item->data(pathRole).toString() == selected;
        item->setSelected(isSelected);
        if (isSelected)
            list_->setCurrentItem(item);
        // The row widget draws its own selected look, so it is updated together with the item.
        if (auto* row = qobject_cast<DeviceRowView*>(list_->itemWidget(item)))
            row->setSelected(isSelected);
    }
    showingSelection_ = false;
}

void SidebarView::listSelectionChanged()
{
    if (showingSelection_ || !viewModel_)
        return;
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    // With single selection the first selected item is the only one. Nothing selected gives an
    // empty path, which clears the model's choice.
    const QString path = selected.isEmpty() ? QString() : selected.first()->data(pathRole).toString();
    // When the model already holds this path, no setter is called and the rows are resynced from
    // the model instead.
    if (path != viewModel_->selectedDeviceID())
        viewModel_->setSelectedDeviceID(path);
    else
        showSelection();
}

void SidebarView::updateState()
{
    const bool busy = viewModel_->isBusy();
    const bool locked = viewModel_->isSelectionLocked();
    // The empty page shows only when no devices are listed and no scan runs; e.g. an empty list
    // while busy keeps the list page up.
    stack_->setCurrentWidget(viewModel_->devices().isEmpty() && !busy ? empty_ : stack_->widget(0));
    list_->setEnabled(!locked);
    // Refresh is also off while busy, so a second scan cannot be started over a running one.
    refresh_->setEnabled(!busy && !locked);
}

void SidebarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show and hide events come from the window system, for example on minimising, so
    // polling is neither restarted nor stopped for them.
    if (event->spontaneous())
        return;
    // Each appearance gets a new number, which appear checks after its refresh to see whether it
    // is still the latest.
    appear(++appearance_);
}

void SidebarView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Bumping the counter makes a refresh still awaited in appear see a stale number and skip
    // startWatching.
    ++appearance_;
    if (viewModel_)
        viewModel_->stopWatching();
}

QCoro::Task<> SidebarView::appear(int appearance)
{
    // These guards are taken before the await, since the view or the model may be destroyed while
    // refresh runs.
    QPointer<SidebarView> self(this);
    QPointer<DeviceListViewModel> list = viewModel_;
    if (!list)
        co_return;
    co_await list->refresh();
    // Hidden meanwhile: the hide already stopped polling, and must win.
    if (!self || !list || self->appearance_ != appearance)
        co_return;
    // Polling starts only after the first full refresh has finished.
    list->startWatching();
}

/*
 * Drives the detail pane as a choice among three pages made by render(): the placeholder, the
 * touch gate, or the tabs. Signals from the unlock, list, PIN and reset models all lead into
 * render(), which rereads effectiveDevice() and the unlock and reset state on each pass instead of
 * keeping an earlier decision. Loading a key is separate from drawing: showEvent configures the
 * models and loads, and setDevice reloads only when the path or PIN flag differs from the last
 * load. The touch gate and tab views are made on first need and then reused, and the reset view's
 * callbacks feed back into the unlocked paths and the selection through guarded pointers.
 */
#include "Views/DetailView.h"

#include <QFrame>
#include <QLabel>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "ViewModels/PinManagementViewModel.h"
#include "ViewModels/ResetViewModel.h"
#include "Views/DeviceInfoView.h"
#include "Views/PinManagementView.h"
#include "Views/PlaceholderSymbol.h"
#include "Views/ResetView.h"
#include "Views/TextStyle.h"
#include "Views/TouchGateView.h"

namespace {
// Order matters: a tab's position here is its tab bar index and its tabContent_ page index, and
// showTabs uses the enum's int value for both.
constexpr DetailView::Tab allTabs[] = {DetailView::Tab::deviceInfo, DetailView::Tab::pin, DetailView::Tab::reset};

QString titleKey(DetailView::Tab tab)
{
    switch (tab) {
    case DetailView::Tab::deviceInfo:
        return QStringLiteral("Tab.DeviceInfo");
    case DetailView::Tab::pin:
        return QStringLiteral("Tab.Pin");
    case DetailView::Tab::reset:
        return QStringLiteral("Tab.Reset");
    }
    return {};
}

// Example: a key at path p with a PIN gives "p#true", and no device gives "#false", so a change of
// either the path or the PIN flag counts as a different load.
QString loadKeyOf(const std::optional<DeviceRow>& device)
{
    const bool hasPin = device && device->hasPin;
    return (device ? device->path : QString()) + QStringLiteral("#") +
           (hasPin ? QStringLiteral("true") : QStringLiteral("false"));
}
} // namespace

// Gives each tab a fixed string; tabFromRawValue inverts it and returns nullopt for any string
// that matches no tab.
QString DetailView::rawValue(Tab tab)
{
    switch (tab) {
    case Tab::deviceInfo:
        return QStringLiteral("deviceInfo");
    case Tab::pin:
        return QStringLiteral("pin");
    case Tab::reset:
        return QStringLiteral("reset");
    }
    return {};
}

std::optional<DetailView::Tab> DetailView::tabFromRawValue(const QString& raw)
{
    for (const Tab tab : allTabs) {
        if (rawValue(tab) == raw)
            return tab;
    }
    return std::nullopt;
}

// The placeholder and tabs page are built here; the touch gate and tab views come later from
// render. unlock and deviceList are held as guarded pointers and checked before each use.
DetailView::DetailView(DeviceUnlockViewModel* unlock, DeviceListViewModel* deviceList,
                       std::function<void()> onDeviceStateChanged, QWidget* parent)
    : QWidget(parent),
      unlock_(unlock),
      deviceList_(deviceList),
      onDeviceStateChanged_(std::move(onDeviceStateChanged)),
      pinViewModel_(new PinManagementViewModel(this)),
      resetViewModel_(new ResetViewModel(this)),
      pages_(new QStackedWidget(this)),
      placeholder_(new QWidget(this)),
      tabsPage_(new QWidget(this)),
      tabPicker_(new QTabBar(this)),
      tabContent_(new QStackedWidget(this))
{
    placeholder_->setObjectName(QStringLiteral("detailPlaceholder"));
    auto* icon = new PlaceholderSymbol(QStringLiteral("sidebar.left"), 28, placeholder_);
    auto* message = new QLabel(L("Detail.NoSelection"), placeholder_);
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    applySecondaryColor(message);
    auto* placeholderColumn = new QVBoxLayout(placeholder_);
    placeholderColumn->setSpacing(8);
    placeholderColumn->addStretch(1);
    placeholderColumn->addWidget(icon);
    placeholderColumn->addWidget(message);
    placeholderColumn->addStretch(1);

    tabPicker_->setObjectName(QStringLiteral("tabPicker"));
    tabPicker_->setDrawBase(false);
    tabPicker_->setExpanding(false);
    for (const Tab tab : allTabs)
        tabPicker_->addTab(L(titleKey(tab)));
    // Only user picks reach setSelectedTab: while render sets the index itself, rendering_ keeps
    // that echo from being taken as a choice; -1 and out-of-range indexes are dropped.
    connect(tabPicker_, &QTabBar::currentChanged, this, [this](int index) {
        if (!rendering_ && index >= 0 && index < int(std::size(allTabs)))
            setSelectedTab(allTabs[index]);
    });
    auto* divider = new QFrame(tabsPage_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(12, 12, 12, 12);
    pickerRow->addStretch(1);
    pickerRow->addWidget(tabPicker_);
    pickerRow->addStretch(1);
    auto* tabsColumn = new QVBoxLayout(tabsPage_);
    tabsColumn->setContentsMargins(0, 0, 0, 0);
    tabsColumn->setSpacing(0);
    tabsColumn->addLayout(pickerRow);
    tabsColumn->addWidget(divider);
    tabsColumn->addWidget(tabContent_, 1);

    pages_->addWidget(placeholder_);
    pages_->addWidget(tabsPage_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);

    // Every model change only asks for a redraw, and render rereads all state, so no handler
    // decides the page itself.
    const auto rerender = [this] { render(); };
    if (deviceList_)
        connect(deviceList_, &DeviceListViewModel::devicesChanged, this, rerender);
    if (unlock_) {
        connect(unlock_, &DeviceUnlockViewModel::unlockedPathsChanged, this, rerender);
        connect(unlock_, &DeviceUnlockViewModel::isVerifyingChanged, this, rerender);
    }
    connect(pinViewModel_, &PinManagementViewModel::isBusyChanged, this, rerender);
    connect(pinViewModel_, &PinManagementViewModel::pinSetPathChanged, this, rerender);
    connect(resetViewModel_, &ResetViewModel::stepChanged, this, rerender);
    // The selection lock is updated before render, so the list is frozen or freed by the time the
    // pane shows the reset's new state.
    connect(resetViewModel_, &ResetViewModel::isEngagedChanged, this, [this] {
        // A guided reset keeps the sidebar on its key.
        if (deviceList_)
            deviceList_->setSelectionLocked(resetViewModel_->isEngaged());
        render();
    });
    render();
}

void DetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimized window;
    // only a show made by the program reconfigures the models and reloads.
    if (event->spontaneous())
        return;
    if (unlock_)
        unlock_->configure(deviceList_);
    pinViewModel_->configure(deviceList_);
    resetViewModel_->configure(deviceList_);
    // The guarded pointer makes a call from the reset model after the pane is destroyed do
    // nothing.
    QPointer<DetailView> self(this);
    resetViewModel_->onExternalCancel = [self] {
        if (self)
            self->cancelGuidedReset();
    };
    // Loading comes before render so that the first drawing uses the freshly loaded PIN and reset
    // state.
    loadForDevice();
    render();
}

void DetailView::setDevice(const std::optional<DeviceRow>& device)
{
    device_ = device;
    // While hidden only device_ changes and the load waits for showEvent; while visible, the same
    // path with the same PIN flag does not reload, so a re-reported row leaves the models as they
    // are.
    if (isVisible() && loadKeyOf(device_) != loadedKey_)
        loadForDevice();
    render();
}

void DetailView::setSelectedTab(Tab tab)
{
    selectedTab_ = tab;
    render();
}

bool DetailView::isAnyOperationInFlight() const
{
    return (unlock_ && unlock_->isVerifying()) || pinViewModel_->isBusy() || resetViewModel_->isEngaged();
}

// Example: the selected key is unplugged during a guided reset; device_ becomes none but the step
// is guided, so the last loaded key stays shown. Outside that step an operation keeps it only
// while the list still holds some key; with an empty list the pane falls back to the placeholder.
std::optional<DeviceRow> DetailView::effectiveDevice() const
{
    if (device_)
        return device_;
    if (resetViewModel_->step() == ResetViewModel::Step::guided)
        return lastKnownDevice_;
    if (isAnyOperationInFlight() && deviceList_ && !deviceList_->devices().isEmpty())
        return lastKnownDevice_;
    return std::nullopt;
}

bool DetailView::isTabPickerEnabled() const
{
    return tabPicker_->isEnabled();
}

void DetailView::loadForDevice()
{
    // Recorded even when there is no device, so that setDevice does not reload again until a key
    // is selected.
    loadedKey_ = loadKeyOf(device_);
    if (!device_)
        return;
    const DeviceRow device = *device_;
    // The same model back under a new path (a re-plug) keeps the chosen tab.
    if (!lastKnownDevice_ || lastKnownDevice_->vendorId != device.vendorId ||
        lastKnownDevice_->productId != device.productId)
        selectedTab_ = Tab::deviceInfo;
    // Stored only after the tab check, which compares against the key loaded before.
    lastKnownDevice_ = device;
    pinViewModel_->load(device);
    // Only the warning and result steps take the new key; any other step, such as a guided reset
    // in progress, keeps the key it has.
    const ResetViewModel::Step step = resetViewModel_->step();
    if (step == ResetViewModel::Step::warning || step == ResetViewModel::Step::result)
        resetViewModel_->load(device);
}

void DetailView::render()
{
    // Showing a screen may start its work and change the models at once: the
    // pane is then drawn again with their new state.
    if (rendering_) {
        renderAgain_ = true;
        return;
    }
    rendering_ = true;
    do {
        renderAgain_ = false;
        const std::optional<DeviceRow> device = effectiveDevice();
        if (!device) {
            content_ = Content::placeholder;
            pages_->setCurrentWidget(placeholder_);
        } else if ((unlock_ && unlock_->isUnlocked(device->path)) || resetViewModel_->isEngaged()) {
            showTabs(*device);
        } else {
            showTouchGate(*device);
        }
    } while (renderAgain_);
    rendering_ = false;
}

void DetailView::showTabs(const DeviceRow& device)
{
    content_ = Content::tabs;
    // A first PIN just set counts before the list reports it.
    const bool hasPin = device.hasPin || (!pinViewModel_->pinSetPath().isEmpty() && pinViewModel_->pinSetPath() == device.path);
    // All three tab views are created together on first use and added in allTabs order, matching
    // the tab bar's indexes.
    if (!deviceInfo_) {
        deviceInfo_ = new DeviceInfoView(device, hasPin, tabContent_);
        deviceInfo_->setObjectName(QStringLiteral("deviceInfoView"));
        pinView_ = new PinManagementView(device, pinViewModel_, onDeviceStateChanged_, tabContent_);
        resetView_ = new ResetView(resetViewModel_, tabContent_);
        QPointer<DetailView> self(this);
        resetView_->onResetSuccess = [self] {
            if (self)
                self->onResetSuccess();
        };
        resetView_->onCancelGuided = [self] {
            if (self)
                self->cancelGuidedReset();
        };
        resetView_->onTryAgain = [self] {
            if (self)
                self->onTryAgain();
        };
        tabContent_->addWidget(deviceInfo_);
        tabContent_->addWidget(pinView_);
        tabContent_->addWidget(resetView_);
    }
    deviceInfo_->setDevice(device, hasPin);
    pinView_->setDevice(device);
    // The user cannot switch tabs while a reset is engaged.
    tabPicker_->setEnabled(!resetViewModel_->isEngaged());
    // The picker's own currentChanged from this call is ignored because rendering_ is set.
    tabPicker_->setCurrentIndex(int(selectedTab_));
    tabContent_->setCurrentIndex(int(selectedTab_));
    pages_->setCurrentWidget(tabsPage_);
}

void DetailView::showTouchGate(const DeviceRow& device)
{
    content_ = Content::touchGate;
    // Created once, parented to pages_, and then reused for each key through setDevice.
    if (!touchGate_) {
        touchGate_ = new TouchGateView(device, unlock_, pages_);
        touchGate_->setObjectName(QStringLiteral("touchGate"));
        pages_->addWidget(touchGate_);
    }
    // Set before it is shown, so that one check starts for the key.
    touchGate_->setDevice(device);
    pages_->setCurrentWidget(touchGate_);
}

// The key is unlocked before it is selected, so the redraw caused by the selection shows the tabs
// rather than the touch gate.
void DetailView::unlockAndSelect(const QString& path)
{
    if (unlock_)
        unlock_->insertUnlockedPath(path);
    if (deviceList_)
        deviceList_->setSelectedDeviceID(path);
}

// After a successful reset the key skips the touch gate, the callback refreshes the device list,
// and the pane goes back to the device information tab.
void DetailView::onResetSuccess()
{
    if (const std::optional<QString> path = resetViewModel_->currentPath())
        unlockAndSelect(*path);
    if (onDeviceStateChanged_)
        onDeviceStateChanged_();
    setSelectedTab(Tab::deviceInfo);
}

// Cancelling keeps the key unlocked and selected and puts the reset back at its warning step.
void DetailView::cancelGuidedReset()
{
    if (const std::optional<QString> path = resetViewModel_->currentPath())
        unlockAndSelect(*path);
    resetViewModel_->backToWarning();
}

void DetailView::onTryAgain()
{
    // Without a current path, the unlocked set and the selection are left as they are.
    const std::optional<QString> path = resetViewModel_->currentPath();
    if (path) {
        // A key that lost its marker goes back through the touch gate.
        if (resetViewModel_->markerLost()) {
            if (unlock_)
                unlock_->removeUnlockedPath(*path);
        } else if (unlock_) {
            // Otherwise the key is marked unlocked, so starting over leads straight back to the
            // tabs.
            unlock_->insertUnlockedPath(*path);
        }
        if (deviceList_)
            deviceList_->setSelectedDeviceID(*path);
    }
    // Runs whether or not there was a path.
    resetViewModel_->startOver();
}

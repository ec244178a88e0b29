#include "Views/DetailView.h"

#include <QFrame>
#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "ViewModels/DeviceListViewModel.h"
#include "Views/DeviceInfoView.h"
#include "Views/PlaceholderSymbol.h"
#include "Views/TextStyle.h"

namespace {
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

QString keyOf(const std::optional<DeviceRow>& device)
{
    const bool hasPin = device && device->hasPin;
    return (device ? device->path : QString()) + QStringLiteral("#") +
           (hasPin ? QStringLiteral("true") : QStringLiteral("false"));
}
} // namespace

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

DetailView::DetailView(DeviceListViewModel* deviceList, std::function<void()> onDeviceStateChanged, QWidget* parent)
    : QWidget(parent),
      deviceList_(deviceList),
      onDeviceStateChanged_(std::move(onDeviceStateChanged)),
      pages_(new QStackedWidget(this)),
      placeholder_(new QWidget(this)),
      tabsPage_(new QWidget(this)),
      tabPicker_(new QTabBar(this)),
      tabContent_(new QStackedWidget(this)),
      deviceInfo_(new DeviceInfoView(DeviceRow{}, false, this))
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
    connect(tabPicker_, &QTabBar::currentChanged, this, [this](int index) {
        if (index >= 0 && index < int(std::size(allTabs)))
            setSelectedTab(allTabs[index]);
    });
    auto* divider = new QFrame(tabsPage_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    deviceInfo_->setObjectName(QStringLiteral("deviceInfoView"));
    tabContent_->addWidget(deviceInfo_);
    auto* pinPage = new QWidget(tabContent_);
    pinPage->setObjectName(QStringLiteral("pinPage"));
    new QVBoxLayout(pinPage);
    tabContent_->addWidget(pinPage);
    auto* resetPage = new QWidget(tabContent_);
    resetPage->setObjectName(QStringLiteral("resetPage"));
    new QVBoxLayout(resetPage);
    tabContent_->addWidget(resetPage);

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

    if (deviceList_)
        connect(deviceList_, &DeviceListViewModel::devicesChanged, this, &DetailView::render);
    deviceKeyChanged();
}

void DetailView::setDevice(const std::optional<DeviceRow>& device)
{
    device_ = device;
    if (keyOf(device_) != deviceKey_)
        deviceKeyChanged();
    render();
}

void DetailView::setSelectedTab(Tab tab)
{
    selectedTab_ = tab;
    render();
}

std::optional<DeviceRow> DetailView::effectiveDevice() const
{
    if (device_)
        return device_;
    return std::nullopt;
}

void DetailView::deviceKeyChanged()
{
    deviceKey_ = keyOf(device_);
    if (!device_)
        return;
    // The same model back under a new path (a re-plug) keeps the chosen tab.
    if (!lastKnownDevice_ || lastKnownDevice_->vendorId != device_->vendorId ||
        lastKnownDevice_->productId != device_->productId)
        selectedTab_ = Tab::deviceInfo;
    lastKnownDevice_ = device_;
}

void DetailView::render()
{
    const std::optional<DeviceRow> device = effectiveDevice();
    if (!device) {
        content_ = Content::placeholder;
        pages_->setCurrentWidget(placeholder_);
        return;
    }
    content_ = Content::tabs;
    pages_->setCurrentWidget(tabsPage_);
    const int index = int(selectedTab_);
    if (tabPicker_->currentIndex() != index) {
        const QSignalBlocker blocker(tabPicker_);
        tabPicker_->setCurrentIndex(index);
    }
    tabContent_->setCurrentIndex(index);
    deviceInfo_->setDevice(*device, device->hasPin);
}

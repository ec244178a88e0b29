/*
 * Assembles the main window's content and keeps its parts in step with the device list. The list's
 * signals drive the detail pane's shown device and the status bar's count and busy state, and the
 * theme manager's signal drives the theme button's icon. The constructor creates both view models
 * as children, builds the detail pane with a refresh callback, lays out the toolbar, detail column
 * and splitter, and then syncs once so the panes match the list's state before any signal arrives.
 */
#include "Views/ContentView.h"

#include <QHBoxLayout>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Theme/ThemeManager.h"
#include "ViewModels/DeviceListViewModel.h"
#include "ViewModels/DeviceUnlockViewModel.h"
#include "Views/DetailView.h"
#include "Views/SidebarView.h"
#include "Views/StatusBarView.h"

namespace {
// Every toolbar button is flat until hovered and has a 20×20 icon; the caller sets its icon,
// tooltip and click handler.
QToolButton* toolbarButton(const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(20, 20));
    return button;
}
} // namespace

ContentView::ContentView(QWidget* parent)
    : QWidget(parent),
      deviceList_(new DeviceListViewModel(this)),
      unlock_(new DeviceUnlockViewModel(this)),
      splitter_(new QSplitter(Qt::Horizontal, this)),
      sidebar_(new SidebarView(deviceList_, this)),
      statusBar_(new StatusBarView(this)),
      themeButton_(toolbarButton(QStringLiteral("themeButton"), this)),
      aboutButton_(toolbarButton(QStringLiteral("aboutButton"), this))
{
    // The refresh callback reaches the list through a guarded pointer, so a call after the list is
    // destroyed does nothing.
    QPointer<DeviceListViewModel> list(deviceList_);
    detail_ = new DetailView(unlock_, deviceList_, [list] {
        if (list)
            list->refresh();
    }, this);

    themeButton_->setToolTip(L("Theme.Toggle"));
    themeButton_->setAccessibleName(L("Theme.Toggle"));
    connect(themeButton_, &QToolButton::clicked, this, [] { ThemeManager::shared().toggle(); });
    connect(&ThemeManager::shared(), &ThemeManager::currentChanged, this, &ContentView::showTheme);
    // currentChanged only reports later changes, so the starting icon is set here by hand.
    showTheme();

    aboutButton_->setIcon(SymbolIcons::icon(QStringLiteral("info.circle")));
    aboutButton_->setToolTip(L("About.MenuItem"));
    aboutButton_->setAccessibleName(L("About.MenuItem"));
    connect(aboutButton_, &QToolButton::clicked, this, &ContentView::aboutRequested);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(8, 6, 10, 6);
    toolbar->setSpacing(4);
    toolbar->addStretch(1);
    toolbar->addWidget(themeButton_);
    toolbar->addWidget(aboutButton_);

    auto* detailColumn = new QWidget(this);
    detailColumn->setObjectName(QStringLiteral("detailColumn"));
    auto* column = new QVBoxLayout(detailColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(toolbar);
    column->addWidget(detail_, 1);
    column->addWidget(statusBar_);

    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setMinimumWidth(230);
    sidebar_->setMaximumWidth(320);
    splitter_->setObjectName(QStringLiteral("splitter"));
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detailColumn);
    splitter_->setChildrenCollapsible(false);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // These are only starting widths: the sidebar stays within its 230–320 limits, and the stretch
    // factors 0 and 1 give any extra window width to the detail column alone.
    splitter_->setSizes({260, 640});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter_);

    // A changed list can change both the selected row's contents and the count, so both are
    // refreshed; a selection change alone only needs the detail pane.
    connect(deviceList_, &DeviceListViewModel::devicesChanged, this, [this] {
        showSelectedDevice();
        updateStatus();
    });
    connect(deviceList_, &DeviceListViewModel::selectedDeviceIDChanged, this, &ContentView::showSelectedDevice);
    connect(deviceList_, &DeviceListViewModel::isBusyChanged, this, &ContentView::updateStatus);
    connect(deviceList_, &DeviceListViewModel::isCoreUnavailableChanged, this, &ContentView::updateStatus);
    // The first sync, for whatever the list holds before any of these signals fires.
    showSelectedDevice();
    updateStatus();
}

void ContentView::showSelectedDevice()
{
    detail_->setDevice(deviceList_->selectedDevice());
}

void ContentView::updateStatus()
{
    // The list's size is narrowed to int for the status bar.
    statusBar_->setState(int(deviceList_->devices().size()), deviceList_->isBusy(),
                         deviceList_->isCoreUnavailable());
}

QString ContentView::themeSymbol()
{
    // Any theme other than dark gets the moon, not only light.
    return ThemeManager::shared().current() == ThemeManager::Theme::dark ? QStringLiteral("sun.max")
                                                                          : QStringLiteral("moon");
}

void ContentView::showTheme()
{
    themeButton_->setIcon(SymbolIcons::icon(themeSymbol()));
}

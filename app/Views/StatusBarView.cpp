/*
 * Lays out a status label on the left and a version label on the right, both in callout size and
 * the secondary colour, and paints its own background. setState maps its three inputs through
 * statusText to a translated string. The version text is set once at construction.
 */
#include "Views/StatusBarView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "Localization/LocalizationManager.h"
#include "Services/UpdateChecker.h"
#include "Views/TextStyle.h"
#include "Theme/ThemeManager.h"

StatusBarView::StatusBarView(QWidget* parent)
    : QWidget(parent), status_(new QLabel(this)), version_(new QLabel(this))
{
    status_->setObjectName(QStringLiteral("statusText"));
    version_->setObjectName(QStringLiteral("versionText"));
    version_->setText(QStringLiteral("v") + UpdateChecker::currentVersion());
    for (QLabel* label : {status_, version_}) {
        applyTextStyle(label, TextStyle::callout);
        applySecondaryColor(label);
    }
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->addWidget(status_);
    layout->addStretch(1);
    layout->addWidget(version_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Shows the no-devices text until the first real setState.
    setState(0, false, false);
}

QString StatusBarView::statusText(int deviceCount, bool isBusy, bool coreUnavailable)
{
    // The checks give precedence: a scan outranks a library failure, which outranks the count;
    // e.g. 2 keys while busy still read as scanning.
    if (isBusy)
        return L("Status.Scanning");
    if (coreUnavailable)
        return L("Status.CoreFailed");
    if (deviceCount != 0)
        return L("Status.Connected").arg(deviceCount);
    return L("Status.NoDevices");
}

void StatusBarView::setState(int deviceCount, bool isBusy, bool coreUnavailable)
{
    status_->setText(statusText(deviceCount, isBusy, coreUnavailable));
}

QString StatusBarView::text() const
{
    return status_->text();
}

QString StatusBarView::versionText() const
{
    return version_->text();
}

void StatusBarView::paintEvent(QPaintEvent*)
{
    // A bar a shade apart from the window, with a hairline above it.
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    const bool dark = ThemeManager::isDark(palette());
    // The fill moves away from the window colour: 18% lighter in dark mode, 4% darker in light
    // mode.
    painter.fillRect(rect(), dark ? window.lighter(118) : window.darker(104));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

#include "Views/DeviceInfoView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Views/GroupedForm.h"
#include "Views/TextStyle.h"

DeviceInfoView::DeviceInfoView(const DeviceRow& device, bool hasPin, QWidget* parent)
    : QWidget(parent), name_(new QLabel(this))
{
    name_->setObjectName(QStringLiteral("deviceInfoName"));
    name_->setWordWrap(true);
    applyTextStyle(name_, TextStyle::title3);

    auto* title = new FormSection(this);
    title->addRow(name_);
    auto* where = new FormSection(this);
    path_ = where->addLabeledRow(L("DeviceInfo.Path"), QString());
    path_->setObjectName(QStringLiteral("deviceInfoPath"));
    manufacturer_ = where->addLabeledRow(L("DeviceInfo.Manufacturer"), QString());
    manufacturer_->setObjectName(QStringLiteral("deviceInfoManufacturer"));
    auto* pin = new FormSection(this);
    hasPin_ = pin->addLabeledRow(L("DeviceInfo.HasPin"), QString());
    hasPin_->setObjectName(QStringLiteral("deviceInfoHasPin"));

    // At most 920 wide, centred in the pane.
    auto* form = new QWidget(this);
    form->setMaximumWidth(920);
    auto* sections = new QVBoxLayout(form);
    sections->setContentsMargins(20, 20, 20, 20);
    sections->setSpacing(16);
    for (FormSection* section : {title, where, pin})
        sections->addWidget(section);
    sections->addStretch(1);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    outer->addWidget(form, 1000);
    outer->addStretch(1);
    setDevice(device, hasPin);
}

void DeviceInfoView::setDevice(const DeviceRow& device, bool hasPin)
{
    name_->setText(device.displayName);
    path_->setText(device.path);
    manufacturer_->setText(device.manufacturer);
    hasPin_->setText(hasPin ? L("Common.Yes") : L("Common.No"));
}

QString DeviceInfoView::hasPinText() const
{
    return hasPin_->text();
}

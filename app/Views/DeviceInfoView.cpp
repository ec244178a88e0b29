/*
 * Shows one key's name, path, manufacturer and PIN state as a form page of three sections. The
 * constructor creates the rows empty and fills them through setDevice, which later calls reuse to
 * update every label in place; hasPinText reads back the shown PIN text.
 */
#include "Views/DeviceInfoView.h"

#include <QLabel>
#include <QScrollArea>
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

    auto* title = new FormSection;
    title->addRow(name_);
    auto* where = new FormSection;
    path_ = where->addLabeledRow(L("DeviceInfo.Path"), QString());
    path_->setObjectName(QStringLiteral("deviceInfoPath"));
    manufacturer_ = where->addLabeledRow(L("DeviceInfo.Manufacturer"), QString());
    manufacturer_->setObjectName(QStringLiteral("deviceInfoManufacturer"));
    auto* pin = new FormSection;
    hasPin_ = pin->addLabeledRow(L("DeviceInfo.HasPin"), QString());
    hasPin_->setObjectName(QStringLiteral("deviceInfoHasPin"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeFormPage({title, where, pin}, tabFormWidth));
    // Filling through setDevice keeps the first display and later updates on one code path.
    setDevice(device, hasPin);
}

void DeviceInfoView::setDevice(const DeviceRow& device, bool hasPin)
{
    name_->setText(device.displayName);
    path_->setText(device.path);
    manufacturer_->setText(device.manufacturer);
    // The PIN flag comes from the caller rather than the row, so the caller can show a PIN that
    // the row does not report yet.
    hasPin_->setText(hasPin ? L("Common.Yes") : L("Common.No"));
}

QString DeviceInfoView::hasPinText() const
{
    return hasPin_->text();
}

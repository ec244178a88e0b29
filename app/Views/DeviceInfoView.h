// The device information of a key: its name, path, manufacturer and whether it
// has a PIN.
#pragma once

#include <QWidget>

#include "Models/BridgeRecords.h"

class QLabel;

class DeviceInfoView : public QWidget {
    Q_OBJECT
public:
    DeviceInfoView(const DeviceRow& device, bool hasPin, QWidget* parent = nullptr);

    void setDevice(const DeviceRow& device, bool hasPin);
    QString hasPinText() const;

private:
    QLabel* name_;
    QLabel* path_;
    QLabel* manufacturer_;
    QLabel* hasPin_;
};

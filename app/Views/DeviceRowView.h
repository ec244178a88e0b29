// One row of the sidebar: the key's picture (the product image for the maker's
// model line, else a key on a brand tile), its name and, for a device that does
// not speak FIDO2, a caption saying so.
#pragma once

#include <QPixmap>
#include <QWidget>

#include <optional>

#include "Models/BridgeRecords.h"

class BrandIconTile;
class QLabel;

class DeviceRowView : public QWidget {
    Q_OBJECT
public:
    explicit DeviceRowView(const DeviceRow& device, QWidget* parent = nullptr);

    // Whether the row shows the product image (else the icon tile).
    bool showsProductImage() const { return showsProductImage_; }
    // Draws the texts and the icon tile in the selection's colours.
    void setSelected(bool selected);

    // "Images/TAVIX Key.png" of the resources, read once per process; absent
    // when missing or unreadable.
    static const std::optional<QPixmap>& productImage();

private:
    bool showsProductImage_ = false;
    QLabel* name_;
    QLabel* caption_ = nullptr;
    BrandIconTile* keyTile_ = nullptr;
};

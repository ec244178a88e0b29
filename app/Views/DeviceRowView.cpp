/*
 * Builds one sidebar row for a device: a picture on the left, then a column with the device's name
 * and, for a non-FIDO2 device, a fixed caption under it. The picture is the shared product image
 * when the device passes its product check and that image could be loaded. Otherwise it is a key
 * symbol on a brand tile. setSelected later recolours whichever of these parts exist.
 */
#include "Views/DeviceRowView.h"

#include <QDir>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>

#include "Localization/LocalizationManager.h"
#include "Theme/BrandStyles.h"
#include "Views/TextStyle.h"

namespace {
constexpr int iconFrame = 22;
}

// The image is read through a function-local static, so the file is loaded at most once and every
// row shares the same result, including a failed load.
const std::optional<QPixmap>& DeviceRowView::productImage()
{
    static const std::optional<QPixmap> image = []() -> std::optional<QPixmap> {
        const QImage loaded(QDir(AppResources::bundle()).filePath(QStringLiteral("Images/TAVIX Key.png")));
        // A missing or unreadable file gives a null image, which becomes nullopt. Rows then fall
        // back to the key tile instead of showing an empty picture.
        if (loaded.isNull())
            return std::nullopt;
        return QPixmap::fromImage(loaded);
    }();
    return image;
}

DeviceRowView::DeviceRowView(const DeviceRow& device, QWidget* parent)
    : QWidget(parent), name_(new QLabel(device.displayName, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 2, 6, 2);
    row->setSpacing(10);
    setMinimumHeight(34);

    const std::optional<QPixmap>& image = productImage();
    // Both conditions must hold. A matching device still gets the tile when the image failed to
    // load.
    showsProductImage_ = device.isPelmoProduct() && image.has_value();
    if (showsProductImage_) {
        auto* icon = new QLabel(this);
        icon->setObjectName(QStringLiteral("productImage"));
        const qreal ratio = devicePixelRatioF();
        // The image is scaled to the frame times the device pixel ratio and then tagged with that
        // ratio, so it stays sharp. For example, at ratio 2 it is scaled into 44×44 pixels that
        // are shown in the 22×22 frame. KeepAspectRatio fits an image that is not square inside
        // the frame.
        QPixmap scaled = image->scaled(QSize(iconFrame, iconFrame) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        icon->setPixmap(scaled);
        icon->setFixedSize(iconFrame, iconFrame);
        icon->setAlignment(Qt::AlignCenter);
        row->addWidget(icon, 0, Qt::AlignVCenter);
    } else {
        // keyTile_ is only created on this branch. It stays null when the product image is shown,
        // which is why setSelected checks it.
        keyTile_ = new BrandIconTile(QStringLiteral("key.fill"), 14, 5, this);
        keyTile_->setObjectName(QStringLiteral("keyTile"));
        row->addWidget(keyTile_, 0, Qt::AlignVCenter);
    }

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_->setObjectName(QStringLiteral("deviceName"));
    texts->addWidget(name_);
    if (!device.isFido2) {
        // A fixed text, the same in every language.
        caption_ = new QLabel(QStringLiteral("Non-FIDO2"), this);
        caption_->setObjectName(QStringLiteral("nonFido2Caption"));
        applyTextStyle(caption_, TextStyle::caption);
        applySecondaryColor(caption_);
        texts->addWidget(caption_);
    }
    // Stretch 1 gives the text column all the spare width, so the picture keeps its fixed size.
    row->addLayout(texts, 1);
}

void DeviceRowView::setSelected(bool selected)
{
    name_->setForegroundRole(selected ? QPalette::HighlightedText : QPalette::Text);
    if (keyTile_)
        keyTile_->setInverted(selected);
    if (caption_) {
        // When the row is deselected, the caption goes back to the secondary colour rather than
        // the plain Text role, so it stays dimmer than the name.
        if (selected)
            caption_->setForegroundRole(QPalette::HighlightedText);
        else
            applySecondaryColor(caption_);
    }
}

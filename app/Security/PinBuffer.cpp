/*
 * Holds a PIN as a NUL-terminated UTF-8 byte vector that is zeroed with explicit_bzero before it
 * is released, replaced or destroyed. A move hands the bytes over and leaves the source empty, so
 * the source's own wipe touches nothing.
 */
#include "Security/PinBuffer.h"

#include <string.h>

PinBuffer::PinBuffer(const QString& pin)
{
    QByteArray utf8 = pin.toUtf8();
    bytes_.assign(utf8.constData(), utf8.constData() + utf8.size());
    // The NUL is counted in size(), so the PIN "1234" gives 5 bytes.
    bytes_.push_back('\0');
    // The intermediate UTF-8 array also held the PIN, so it is zeroed as well.
    explicit_bzero(utf8.data(), static_cast<size_t>(utf8.size()));
}

PinBuffer::PinBuffer(PinBuffer&& other) noexcept : bytes_(std::move(other.bytes_))
{
    other.bytes_.clear();
}

PinBuffer& PinBuffer::operator=(PinBuffer&& other) noexcept
{
    if (this != &other) {
        wipe();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

PinBuffer::~PinBuffer()
{
    wipe();
}

void PinBuffer::wipe()
{
    if (!bytes_.empty())
        explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
}

bool fitsCString(const QString& pin)
{
    return !pin.contains(QChar(u'\0'));
}

void wipeText(QString& text)
{
    // Only an unshared buffer is ours to overwrite; detaching would copy it.
    if (!text.isDetached()) {
        text.clear();
        return;
    }
    text.fill(QChar(u'\0'));
    text.clear();
}

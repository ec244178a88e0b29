// A writable NUL-terminated UTF-8 copy of a PIN for one library call. The
// library overwrites it with zero bytes; it is wiped again when released.
#pragma once

#include <QString>

#include <cstddef>
#include <vector>

class PinBuffer {
public:
    explicit PinBuffer(const QString& pin);
    PinBuffer(PinBuffer&& other) noexcept;
    PinBuffer& operator=(PinBuffer&& other) noexcept;
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;
    ~PinBuffer();

    char* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    void wipe();

    std::vector<char> bytes_;
};

// Whether a PIN reaches the library whole: a NUL-terminated copy of a PIN
// that holds U+0000 would end there, and the key would get a shorter PIN than
// the one typed.
bool fitsCString(const QString& pin);

// Overwrites a text's characters in place before it is dropped (used on the
// application's own copies of a PIN, e.g. a line edit's text once read).
void wipeText(QString& text);

// The process's peak resident memory (VmHWM), which can be lowered to what is
// resident now, so that what one step adds can be measured.
#pragma once

#include <QFile>

#include <optional>

namespace PeakMemory {

// In bytes; nothing when /proc/self/status cannot be read.
inline std::optional<qint64> bytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return std::nullopt;
}

// False where the kernel does not allow it.
inline bool reset()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace PeakMemory

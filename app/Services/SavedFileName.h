// The name a downloaded file is saved under in the Downloads folder.
#pragma once

#include <QString>
#include <QUrl>

// The address's last path segment, decoded, as a plain visible file name.
// A segment that could name anything but a file in one folder gives
// "TAVIX-Key-Manager.dmg"; otherwise invisible format characters, line and
// paragraph separators, leading dots (a hidden file) and trailing dots and
// spaces are dropped, and when nothing is left that fallback is used too.
QString savedFileName(const QUrl& address);

// The proposed path when nothing exists there, else the first free
// "name (n).ext" beside it.
QString uniquePath(const QString& proposed);

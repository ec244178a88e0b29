#include "Services/SavedFileName.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString fallbackSavedFileName = QStringLiteral("TAVIX-Key-Manager.dmg");

// Drops bidirectional controls, zero-width characters, soft hyphens and the
// other format characters, which would make the name read as something else,
// and the line and paragraph separators, which would break it over lines.
QString withoutInvisibleCharacters(const QString& name)
{
    QString kept;
    for (const uint c : name.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Other_Format && category != QChar::Separator_Line
            && category != QChar::Separator_Paragraph)
            kept.append(QChar::fromUcs4(c));
    }
    return kept;
}

bool pathExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

QString savedFileName(const QUrl& address)
{
    // The segment is cut from the encoded path before decoding, so an encoded
    // "/" cannot hide a folder in it.
    const QString path = address.path(QUrl::FullyEncoded);
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
    for (const QChar c : decoded) {
        if (c == u'/' || c == u'\\' || c.category() == QChar::Other_Control)
            return fallbackSavedFileName;
    }
    QString name = withoutInvisibleCharacters(decoded);
    qsizetype begin = 0;
    while (begin < name.size() && name.at(begin) == u'.')
        ++begin;
    qsizetype end = name.size();
    while (end > begin && (name.at(end - 1) == u'.' || name.at(end - 1) == u' '))
        --end;
    name = name.mid(begin, end - begin);
    return name.isEmpty() ? fallbackSavedFileName : name;
}

QString uniquePath(const QString& proposed)
{
    if (!pathExists(proposed))
        return proposed;
    const QFileInfo info(proposed);
    QString base = info.completeBaseName();
    QString extension = info.suffix();
    if (base.isEmpty()) { // ".name" has no extension
        base = info.fileName();
        extension.clear();
    }
    const QDir folder = info.dir();
    for (int n = 1;; ++n) {
        QString name = base + QStringLiteral(" (%1)").arg(n);
        if (!extension.isEmpty())
            name += u'.' + extension;
        const QString candidate = folder.filePath(name);
        if (!pathExists(candidate))
            return candidate;
    }
}

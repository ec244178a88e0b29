/*
 * Loads one translation table for the current language, English by default, and answers look-ups
 * from it. The resources folder is resolved once and cached: the installed share folder is
 * preferred, and a build-tree copy is used only when the program runs inside the build directory.
 * If neither is found, the program stops.
 */
#include "Localization/LocalizationManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

LocalizationManager::LocalizationManager()
{
    const QString folder = languageFolder(AppResources::bundle(), current_);
    // A missing table leaves every look-up on its key.
    (void)table_.load(QStringLiteral("Localizable.qm"), folder);
}

LocalizationManager& LocalizationManager::shared()
{
    // Built on first use. That first use calls bundle(), so a missing resource folder stops the
    // program at the first look-up.
    static LocalizationManager manager;
    return manager;
}

QString LocalizationManager::code(Language language)
{
    switch (language) {
    case Language::en:
        return QStringLiteral("en");
    case Language::zhHant:
        return QStringLiteral("zh-Hant");
    }
    // Reached only for a value outside the enumerators.
    return QStringLiteral("en");
}

std::optional<LocalizationManager::Language> LocalizationManager::languageFromCode(const QString& code)
{
    for (const Language language : {Language::en, Language::zhHant}) {
        if (LocalizationManager::code(language) == code)
            return language;
    }
    return std::nullopt;
}

QString LocalizationManager::localized(const QString& key) const
{
    const QByteArray id = key.toUtf8();
    // With no context the table is searched by the key alone; an entry that is missing yields an
    // empty string. Example: "Menu.Quit" without an entry comes back as "Menu.Quit".
    const QString text = table_.translate(nullptr, id.constData());
    return text.isEmpty() ? key : text;
}

QString LocalizationManager::languageFolder(const QString& base, Language language)
{
    const QString wanted = code(language) + QStringLiteral(".lproj");
    const QDir dir(base);
    // Example: for zhHant the wanted name is "zh-Hant.lproj"; a folder named "ZH-HANT.lproj" is
    // missed here and found by the case-insensitive pass.
    if (QFileInfo(dir.filePath(wanted)).isDir())
        return dir.filePath(wanted);
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (name.toLower() == wanted.toLower())
            return dir.filePath(name);
    }
    return base;
}

QString L(const QString& key)
{
    return LocalizationManager::shared().localized(key);
}

namespace AppResources {

std::optional<QString> locate(const QString& installed, const std::optional<QString>& buildTree)
{
    // The installed folder is tried first, so it wins when both qualify.
    for (const std::optional<QString>& candidate : {std::optional(installed), buildTree}) {
        if (!candidate)
            continue;
        // The base itself comes back when no English folder is there.
        if (LocalizationManager::languageFolder(*candidate, LocalizationManager::Language::en) != *candidate)
            return candidate;
    }
    return std::nullopt;
}

bool runsFromBuildTree(const QString& programDir, const QString& buildDir)
{
    const QString program = QFileInfo(programDir).canonicalFilePath();
    const QString build = QFileInfo(buildDir).canonicalFilePath();
    // A path that does not exist canonicalises to empty and gives false. The added slash keeps
    // "/x/build2" from counting as inside "/x/build".
    return !program.isEmpty() && !build.isEmpty() && (program == build || program.startsWith(build + u'/'));
}

QString bundle()
{
    // The lambda runs only once; later calls return the cached folder.
    static const QString folder = [] {
        const QString programDir = QCoreApplication::applicationDirPath();
        const QString installed = QDir::cleanPath(programDir + QStringLiteral("/../share/tavix-manager"));
        // An installed program never reads a build folder's resources.
        const std::optional<QString> buildTree = runsFromBuildTree(programDir, QStringLiteral(TAVIX_BUILD_DIR))
            ? std::optional(QStringLiteral(TAVIX_BUILD_RESOURCES_DIR))
            : std::nullopt;
        const auto found = locate(installed, buildTree);
        if (!found) {
            // qFatal does not return, so only one of the two messages is printed.
            if (buildTree)
                qFatal("could not load resource bundle: from %s or %s", qPrintable(installed), qPrintable(*buildTree));
            qFatal("could not load resource bundle: from %s", qPrintable(installed));
        }
        return *found;
    }();
    return folder;
}

} // namespace AppResources

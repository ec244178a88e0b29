// Every user-visible text is looked up by a dotted key in the table of the
// current language; a key without a text is its own text.
#pragma once

#include <QObject>
#include <QString>
#include <QTranslator>

#include <optional>

class LocalizationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Language current READ current NOTIFY currentChanged)
public:
    enum class Language { en, zhHant };
    Q_ENUM(Language)

    static QString code(Language language);
    static std::optional<Language> languageFromCode(const QString& code);

    static LocalizationManager& shared();

    Language current() const { return current_; }
    QString localized(const QString& key) const;

    // The folder of a language's table below base: the exact name first, then
    // a case-insensitive match; base itself when there is none.
    static QString languageFolder(const QString& base, Language language);

Q_SIGNALS:
    void currentChanged();

private:
    LocalizationManager();

    Language current_ = Language::en;
    QTranslator table_;
};

// The text of a key in the current language.
QString L(const QString& key);
inline QString L(const char* key) { return L(QString::fromLatin1(key)); }

// The folder that holds the application's resources: the installed
// share/tavix-manager next to the program when it holds the English table
// folder (found whatever its case), else the build tree's copy, but only for a
// program that runs from the build tree. Stops the program when neither
// serves.
namespace AppResources {
QString bundle();
// The first candidate that holds the English table folder, if any; the build
// tree is a candidate only when given.
std::optional<QString> locate(const QString& installed, const std::optional<QString>& buildTree);
// Whether the program folder lies inside the build folder.
bool runsFromBuildTree(const QString& programDir, const QString& buildDir);
} // namespace AppResources

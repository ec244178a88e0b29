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
// share/tavix-manager next to the program when it holds "en.lproj", else the
// build tree's copy. Stops the program when neither exists.
namespace AppResources {
QString bundle();
// The first folder of the two candidates that holds "en.lproj", if any.
std::optional<QString> locate(const QString& installed, const QString& buildTree);
} // namespace AppResources

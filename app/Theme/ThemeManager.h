// The application's light or dark theme: chosen at start from the stored
// choice or the desktop's appearance, switched by the user, applied to every
// window as the Fusion style with a light or a dark palette and the brand
// accent. Main thread only.
#pragma once

#include <QObject>
#include <QPalette>
#include <QString>

#include <functional>
#include <optional>

class ThemeManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Theme current READ current NOTIFY currentChanged)
public:
    enum class Theme { light, dark };
    Q_ENUM(Theme)

    // The settings key that holds the user's choice ("light" or "dark").
    static constexpr const char* settingsKey = "TavixManager.Theme";
    // The fixed organisation and application names of the settings file.
    static constexpr const char* settingsOrganization = "Tavix";
    static constexpr const char* settingsApplication = "TavixManager";

    static QString storedValue(Theme theme);
    // Exact match only: "Dark" is not a theme.
    static std::optional<Theme> themeFromStoredValue(const QString& value);

    // The application's manager, created on first use (which also applies
    // the theme when a QApplication exists).
    static ThemeManager& shared();

    // A manager reading the stored choice; without one the probe decides. It
    // applies nothing by itself (tests build their own).
    explicit ThemeManager(std::function<Theme()> systemThemeProbe, QObject* parent = nullptr);

    Theme current() const { return current_; }
    // Switches to the other theme, stores it and re-styles every window.
    void toggle();

    // Applies the current theme, or the given one, to the whole application.
    void apply() const { apply(current_); }
    static void apply(Theme theme);
    static QPalette palette(Theme theme);

    // The desktop's appearance: the portal's colour-scheme preference, else
    // the lightness of the default palette's window colour.
    static Theme detectSystemTheme();
    static std::optional<Theme> portalColorScheme();
    static Theme themeOfPalette(const QPalette& palette);
    static bool isDark(const QPalette& palette) { return themeOfPalette(palette) == Theme::dark; }

Q_SIGNALS:
    void currentChanged();

private:
    Theme current_ = Theme::light;
    bool appliesItself_ = false;
};

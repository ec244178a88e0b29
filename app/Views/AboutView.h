// The About window's content: icon, name and version with the update
// control, tagline and copyright, the notices of the shipped open-source
// components, and the link to the Rescue window.
#pragma once

#include "Services/UpdateChecker.h"

#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;

struct LicenseEntry {
    QString name;
    QString version;
    QString copyright;
    QString license;
};

// One notice on a rounded card.
class LicenseRow : public QWidget {
    Q_OBJECT
public:
    explicit LicenseRow(const LicenseEntry& entry, QWidget* parent = nullptr);
    const LicenseEntry& entry() const { return entry_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LicenseEntry entry_;
};

// The update checker's state on one line, with its actions.
class UpdateControl : public QWidget {
    Q_OBJECT
public:
    explicit UpdateControl(UpdateChecker& checker, QWidget* parent = nullptr);

    // Shows a state; the control follows its checker by itself.
    void showState(const UpdateState& state);
    // The download's percentage: the fraction times 100, halves away from zero.
    static QString percentText(double fraction);

protected:
    void changeEvent(QEvent* event) override;

private:
    void clear();
    QLabel* addLabel(const QString& text);
    QPushButton* addButton(QPushButton* button, const char* name, void (UpdateChecker::*action)());

    QPointer<UpdateChecker> checker_;
    QHBoxLayout* layout_;
    UpdateState shown_;
    QProgressBar* progressBar_ = nullptr;
    QLabel* percent_ = nullptr;
};

class AboutView : public QWidget {
    Q_OBJECT
public:
    // openRescue opens the Rescue window; it is called after this window has
    // closed.
    AboutView(UpdateChecker& checker, std::function<void()> openRescue, QWidget* parent = nullptr);

    static constexpr int contentWidth = 460;

    // The build's copyright setting, or the maker's built-in line.
    static QString copyright();
    static QString copyrightFrom(const std::optional<QString>& setting);
    // The components this build ships, in the order shown.
    static QList<LicenseEntry> licenseTable();

    UpdateControl* updateControl() const { return updateControl_; }
    QScrollArea* noticeBox() const { return noticeBox_; }
    QList<LicenseRow*> licenseRows() const { return rows_; }

private:
    void retranslate();
    void fitHeight();

    std::function<void()> openRescue_;
    UpdateControl* updateControl_;
    QLabel* title_;
    QLabel* tagline_;
    QLabel* licensesHeading_;
    QPushButton* rescueLink_;
    QScrollArea* noticeBox_;
    QList<LicenseRow*> rows_;
};

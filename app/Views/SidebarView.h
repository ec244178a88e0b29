// The list of connected keys. It mirrors the device list's selection both ways,
// shows the empty state only when nothing is listed and no scan runs, and
// polls while it is shown: a full refresh on showing, then periodic polling,
// stopped when hidden.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class DeviceListViewModel;
class QListWidget;
class QStackedWidget;
class QToolButton;

class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(DeviceListViewModel* viewModel, QWidget* parent = nullptr);

    bool showsEmptyState() const;

    // The empty list's text while the library cannot be started: it names the
    // settings file in force (none: the built-in settings; empty: the
    // variable that names it is set but empty) and the libfido2 folder.
    static QString coreFailedText(const std::optional<QString>& settingsFile, const QString& libraryDir);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class EmptyStateText;

    void showEmptyText();
    void rebuildRows();
    void showSelection();
    void updateState();
    void listSelectionChanged();
    QCoro::Task<> appear(int appearance);

    QPointer<DeviceListViewModel> viewModel_;
    QStackedWidget* stack_;
    QWidget* empty_;
    EmptyStateText* emptyText_;
    QListWidget* list_;
    QToolButton* refresh_;
    int appearance_ = 0;
    bool showingSelection_ = false;
};

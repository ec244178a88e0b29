// The application's secondary windows by identifier ("about", "rescue"):
// opening one shows it, or brings forward the one already open, so at most one
// of each exists. A window exists only while open, takes the size of its
// content, and opens centred the first time and where it was left afterwards.
#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

class WindowRegistry : public QObject {
    Q_OBJECT
public:
    // Builds a window's content; the registry wraps it in the window.
    using ContentFactory = std::function<QWidget*()>;

    explicit WindowRegistry(QObject* parent = nullptr);
    ~WindowRegistry() override;

    void add(const QString& id, const QString& titleKey, ContentFactory factory);
    // The window, open and in front; null for an unknown identifier.
    QWidget* open(const QString& id);
    // The open window, or null.
    QWidget* window(const QString& id) const;

Q_SIGNALS:
    // A new window was created for the identifier (before it is shown).
    void windowCreated(const QString& id, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QString titleKey;
        ContentFactory factory;
        QPointer<QWidget> window;
        bool placed = false;
        QPoint position;
    };
    QHash<QString, Entry> entries_;
};

/*
 * Keeps one entry per identifier: its title key, its content factory, a weak pointer to the window
 * and the last position. open() builds the window on demand around the factory's widget and reuses
 * it while it lives. Windows delete themselves on close, which clears the entry's pointer so the
 * next open builds a fresh one. A Hide filter saves the position, and only the first open centres
 * the window.
 */
#include "App/WindowRegistry.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "Localization/LocalizationManager.h"

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry()
{
    // Windows have no parent, so those still open are deleted here; closed ones are null and
    // skipped.
    for (Entry& entry : entries_)
        delete entry.window.data();
}

void WindowRegistry::add(const QString& id, const QString& titleKey, ContentFactory factory)
{
    // QHash::insert replaces an existing entry of the same identifier.
    entries_.insert(id, Entry{titleKey, std::move(factory), {}, false, {}});
}

QWidget* WindowRegistry::window(const QString& id) const
{
    const auto found = entries_.constFind(id);
    return found == entries_.constEnd() ? nullptr : found->window.data();
}

QWidget* WindowRegistry::open(const QString& id)
{
    const auto found = entries_.find(id);
    if (found == entries_.end())
        return nullptr;
    Entry& entry = *found;
    if (!entry.window) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(id + QStringLiteral("Window"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(L(entry.titleKey));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The window follows its content's size, also when the content changes.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // The layout reparents the factory's widget into the window, so the widget is deleted
        // along with it.
        layout->addWidget(entry.factory());
        window->adjustSize();
        if (entry.placed)
            window->move(entry.position);
        window->installEventFilter(this);
        entry.window = window;
        // Emitted before show(), so listeners such as the quit guard act on the window before it
        // appears.
        Q_EMIT windowCreated(id, window);
    }
    QWidget* window = entry.window;
    window->show();
    if (!entry.placed) {
        // Centred once its frame is known.
        if (const QScreen* screen = window->screen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        // Set even when no screen is known, so centring is tried only on the first open.
        entry.placed = true;
    }
    window->raise();
    window->activateWindow();
    return window;
}

bool WindowRegistry::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide) {
        for (Entry& entry : entries_) {
            // Hide is delivered on close before the self-deletion, so the position is saved while
            // the window still exists.
            if (entry.window == watched)
                entry.position = entry.window->pos();
        }
    }
    return QObject::eventFilter(watched, event);
}

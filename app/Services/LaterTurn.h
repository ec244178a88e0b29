// Awaiting work of another thread so that the awaiting coroutine always
// resumes on a later turn of its own thread's event loop, also when the work
// has already finished by the time it is awaited. A step that follows such an
// await thus never runs inside the click, selection or signal that started
// it, however fast the work was.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>

#include <coroutine>
#include <type_traits>
#include <utility>

template <typename T>
class LaterTurn {
public:
    explicit LaterTurn(QFuture<T> future) : future_(std::move(future)) {}

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // The watcher reports a finished future through a posted event, never
        // from within setFuture. It is released later, not inside its own
        // signal.
        auto* watcher = new QFutureWatcher<T>;
        QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, awaiting] {
            watcher->deleteLater();
            awaiting.resume();
        });
        watcher->setFuture(future_);
    }

    T await_resume()
    {
        if constexpr (std::is_void_v<T>)
            future_.waitForFinished();
        else
            return future_.result();
    }

private:
    QFuture<T> future_;
};

template <typename T>
LaterTurn<T> onLaterTurn(QFuture<T> future)
{
    return LaterTurn<T>(std::move(future));
}

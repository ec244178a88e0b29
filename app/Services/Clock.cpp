/*
 * Implements the application clock: current() lazily makes a SystemClock unless setCurrent
 * installed another. Both sleeps park the coroutine's handle in a slot and resume it from
 * whichever event comes first, the deadline or the destruction of stopOn. resume() empties the
 * slot before resuming, so a second event finds nothing to resume. ManualClock registers its
 * sleepers by id, so that advance() and a destroyed stopOn each wake a given sleeper at most once.
 */
#include "Services/Clock.h"

#include <QTimer>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

Clock* installed = nullptr;

// Suspends the coroutine and leaves its handle in slot, for whoever wakes it.
struct Park {
    std::coroutine_handle<>& slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { slot = handle; }
    void await_resume() const noexcept {}
};

void resume(std::coroutine_handle<>& slot)
{
    if (auto handle = std::exchange(slot, {}))
        handle.resume();
}

} // namespace

Clock& Clock::current()
{
    if (installed == nullptr)
        installed = new SystemClock;
    return *installed;
}

void Clock::setCurrent(Clock* clock)
{
    installed = clock;
}

QCoro::Task<> SystemClock::sleep(Duration duration, const QObject* stopOn)
{
    std::coroutine_handle<> waiting;
    QTimer timer;
    timer.setSingleShot(true);
    // These connections use the timer as context, and the timer lives in the coroutine frame, so
    // they end with the sleep.
    connect(&timer, &QTimer::timeout, &timer, [&waiting] { resume(waiting); });
    QMetaObject::Connection stop;
    if (stopOn != nullptr)
        stop = connect(stopOn, &QObject::destroyed, &timer, [&waiting] { resume(waiting); });
    timer.start(duration);
    co_await Park{waiting};
    disconnect(stop);
}

QCoro::Task<> ManualClock::sleep(Duration duration, const QObject* stopOn)
{
    // The map keeps only this frame-local sleeper's address. wake() erases that entry before
    // resuming, so the map never outlives the address.
    Sleeper me{now_ + duration, {}};
    // A zero or negative duration returns at once without registering; e.g. sleep(0ms) never
    // appears in sleepers().
    if (now_ >= me.deadline)
        co_return;
    // Ids only grow, so sleepers with equal deadlines are woken in the order they began sleeping.
    const std::uint64_t id = nextId_++;
    sleepers_.emplace(id, &me);
    QMetaObject::Connection stop;
    if (stopOn != nullptr)
        stop = connect(stopOn, &QObject::destroyed, this, [this, id] { wake(id); });
    co_await Park{me.handle};
    disconnect(stop);
}

void ManualClock::advance(Duration by)
{
    now_ += by;
    std::vector<std::pair<TimePoint, std::uint64_t>> due;
    for (const auto& [id, sleeper] : sleepers_) {
        if (sleeper->deadline <= now_)
            due.emplace_back(sleeper->deadline, id);
    }
    // Sorting by (deadline, id) gives the order; e.g. sleeps of 50 ms and 20 ms followed by
    // advance(60ms) wake the 20 ms one first.
    std::sort(due.begin(), due.end());
    // A woken sleeper may end others (or itself sleep again), so each is
    // looked up again by its id before it is woken.
    for (const auto& entry : due)
        wake(entry.second);
}

void ManualClock::wake(std::uint64_t id)
{
    const auto found = sleepers_.find(id);
    if (found == sleepers_.end())
        return;
    Sleeper* sleeper = found->second;
    sleepers_.erase(found);
    resume(sleeper->handle);
}

#include "Services/Clock.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

namespace {
Clock* installed = nullptr;
}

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

QCoro::Task<> SystemClock::sleep(Duration duration)
{
    co_await QCoro::sleepFor(duration);
}

QCoro::Task<> ManualClock::sleep(Duration duration)
{
    const TimePoint deadline = now_ + duration;
    ++sleepers_;
    while (now_ < deadline)
        co_await qCoro(this, &ManualClock::advanced);
    --sleepers_;
}

void ManualClock::advance(Duration by)
{
    now_ += by;
    Q_EMIT advanced();
}

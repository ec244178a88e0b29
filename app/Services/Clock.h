// Monotonic time and sleeps for the view models. Production sleeps on Qt's
// timers; tests install a ManualClock and advance time instead of waiting.
#pragma once

#include <QObject>
#include <QCoro/QCoroTask>

#include <chrono>

class Clock : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual TimePoint now() const = 0;
    virtual QCoro::Task<> sleep(Duration duration) = 0;

    // The clock the application uses; tests may replace it (not owned).
    static Clock& current();
    static void setCurrent(Clock* clock);

protected:
    using QObject::QObject;
};

class SystemClock final : public Clock {
    Q_OBJECT
public:
    using Clock::Clock;
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    QCoro::Task<> sleep(Duration duration) override;
};

// A clock that moves only when told to: sleepers wake when advance() passes
// their deadline.
class ManualClock final : public Clock {
    Q_OBJECT
public:
    using Clock::Clock;
    TimePoint now() const override { return now_; }
    QCoro::Task<> sleep(Duration duration) override;
    void advance(Duration by);
    int sleepers() const { return sleepers_; }

Q_SIGNALS:
    void advanced();

private:
    TimePoint now_{};
    int sleepers_ = 0;
};

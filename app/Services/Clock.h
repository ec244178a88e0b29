// Monotonic time and sleeps for the view models. Production sleeps on Qt's
// timers; tests install a ManualClock and advance time instead of waiting.
#pragma once

#include <QObject>
#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <map>

class Clock : public QObject {
    Q_OBJECT
public:
    using Duration = std::chrono::milliseconds;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual TimePoint now() const = 0;
    // Resumes the caller after duration; earlier when stopOn (if given) is
    // destroyed meanwhile, so a cancelled loop need not sleep out its pause.
    virtual QCoro::Task<> sleep(Duration duration, const QObject* stopOn = nullptr) = 0;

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
    QCoro::Task<> sleep(Duration duration, const QObject* stopOn = nullptr) override;
};

// A clock that moves only when told to: advance() resumes, before it returns,
// every sleeper whose deadline it passes (earliest deadline first).
class ManualClock final : public Clock {
    Q_OBJECT
public:
    using Clock::Clock;
    TimePoint now() const override { return now_; }
    QCoro::Task<> sleep(Duration duration, const QObject* stopOn = nullptr) override;
    void advance(Duration by);
    int sleepers() const { return static_cast<int>(sleepers_.size()); }

private:
    struct Sleeper {
        TimePoint deadline;
        std::coroutine_handle<> handle;
    };
    void wake(std::uint64_t id);

    TimePoint now_{};
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, Sleeper*> sleepers_;
};

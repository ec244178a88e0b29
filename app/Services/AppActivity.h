// Whether the application is the active one, and when that changes. The
// production source follows QGuiApplication's state; tests drive their own.
#pragma once

#include <QObject>

class AppActivity : public QObject {
    Q_OBJECT
public:
    virtual bool isActive() const = 0;

    // The source the application uses; tests may replace it (not owned).
    static AppActivity& current();
    static void setCurrent(AppActivity* activity);

Q_SIGNALS:
    void becameActive();
    void resignedActive();

protected:
    using QObject::QObject;
};

class ManualAppActivity final : public AppActivity {
    Q_OBJECT
public:
    using AppActivity::AppActivity;
    bool isActive() const override { return active_; }
    void setActive(bool active);

private:
    bool active_ = true;
};

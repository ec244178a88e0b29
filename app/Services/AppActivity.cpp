/*
 * Supplies the process-wide activity source. current() lazily creates one that turns
 * QGuiApplication state changes into becameActive or resignedActive, unless setCurrent installed
 * another; ManualAppActivity raises the same signals when it is told to.
 */
#include "Services/AppActivity.h"

#include <QGuiApplication>

namespace {

class ApplicationStateActivity final : public AppActivity {
public:
    ApplicationStateActivity()
    {
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            // Every state other than Qt::ApplicationActive is reported as resignedActive.
            if (state == Qt::ApplicationActive)
                Q_EMIT becameActive();
            else
                Q_EMIT resignedActive();
        });
    }
    bool isActive() const override { return QGuiApplication::applicationState() == Qt::ApplicationActive; }
};

AppActivity* installed = nullptr;

} // namespace

AppActivity& AppActivity::current()
{
    if (installed == nullptr)
        installed = new ApplicationStateActivity;
    return *installed;
}

void AppActivity::setCurrent(AppActivity* activity)
{
    installed = activity;
}

void ManualAppActivity::setActive(bool active)
{
    // Setting the value it already has emits nothing, so listeners see only real changes; it
    // starts active.
    if (active == active_)
        return;
    active_ = active;
    if (active)
        Q_EMIT becameActive();
    else
        Q_EMIT resignedActive();
}

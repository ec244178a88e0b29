#include <QApplication>
#include <QIcon>

#include "App/TavixManagerApp.h"
#include "App/TerminationSignals.h"
#include "Services/CoreBridge.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Tavix"));
    QApplication::setApplicationName(QStringLiteral("TavixManager"));
    QApplication::setApplicationVersion(QStringLiteral(TAVIX_APP_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavix-manager"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("tavix-manager")));

    TavixManagerApp app;
    onTerminationSignal(&app, [&app] { app.quitGuard().requestQuit(); });
    app.start();
    const int code = application.exec();
    // A library call may still run on the bridge's pool (a touch wait lasts
    // up to 30 s; no write does, as quitting is refused then). It must not
    // meet the library's state being torn down at exit: give it a moment,
    // then leave without running static destructors.
    if (!CoreBridge::pool().waitForDone(2000)) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

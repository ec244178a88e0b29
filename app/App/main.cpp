#include <QApplication>
#include <QIcon>

#include "App/TavixManagerApp.h"
#include "App/TerminationSignals.h"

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
    return application.exec();
}

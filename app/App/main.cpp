#include <QApplication>
#include <QMainWindow>

#include "Localization/LocalizationManager.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(L("App.Title"));
    window.setMinimumSize(900, 640);
    window.show();
    return app.exec();
}

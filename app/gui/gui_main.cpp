// vantrel-gui: the desktop application.
#include "main_window.h"
#include "pending_output.h"

#include <QApplication>

using namespace vantrel;

// Signal cleanup is installed before the window exists, because constructing the window already
// starts the engine's thread.
int main(int argc, char** argv) {
    InstallSignalCleanup();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantrel");
    QApplication::setApplicationVersion(VANTREL_VERSION);
    MainWindow window;
    window.show();
    return app.exec();
}

// vantrel-gui: the desktop application.
#include "main_window.h"
#include "pending_output.h"

#include <QApplication>

#include <podofo/podofo.h>

int main(int argc, char** argv) {
    PoDoFo::PdfError::EnableDebug(false);
    PoDoFo::PdfError::EnableLogging(false);
    InstallSignalCleanup();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Vantrel");
    QApplication::setApplicationVersion(VANTREL_VERSION);
    MainWindow window;
    window.show();
    return app.exec();
}

// Pictures of the main window, the settings pages and the progress dialog, taken on a
// real X server (the test suite runs this under xvfb-run) and saved to the folder given.
#include "main_window.h"
#include "message_box.h"
#include "progress_dialogs.h"
#include "settings_dialog.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

using namespace vantrel;

namespace {

// Returns false when the picture could not be written. The widget is left visible, so a caller
// that no longer wants it on screen has to hide it.
bool Save(QWidget& widget, const QString& path) {
    widget.show();
    widget.raise();
    // The wait runs the event loop for 200 ms, so that show, layout and paint events are handled
    // before the picture is taken.
    QTest::qWait(200);
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

class NoMessages : public MessageSink {
public:
    // Answers No to whatever is asked and opens no box, since a modal box would hold up a run that
    // has no user.
    int MessageBox(const std::string&, unsigned) override { return IDNO; }
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The platform name is known once the QApplication exists, so this check has to follow it.
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "gui_screenshots: needs an X server (platform is %s)\n", qPrintable(QGuiApplication::platformName()));
        return 1;
    }
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(folder);
    bool ok = true;

    NoMessages messages;
    MainWindow window(&messages);
    window.findChild<QLineEdit*>("input")->setText("/home/user/Documents/Quarterly report.docx");
    window.findChild<QLineEdit*>("output")->setText("/home/user/Documents/Quarterly report.pdf");
    window.findChild<QRadioButton*>("somePages")->setChecked(true);
    window.findChild<QLineEdit*>("range")->setText("1,3,5-12");
    // Save is called whatever ok already holds, so one failed picture does not stop the others;
    // the exit code still becomes 1.
    ok &= Save(window, folder + "/main-window.png");

    PdfSettings settings;
    settings.info.title = "Quarterly report";
    settings.info.author = "Finance team";
    settings.info.subject = "Results of the third quarter";
    settings.info.keywords = "finance, quarter";
    settings.security.encrypt = true;
    settings.security.allowPrint = true;
    settings.stamps.header = "Quarterly report ~page NO~";
    settings.stamps.watermark = "DRAFT";
    SettingsDialog dialog(settings, &window);
    // The names follow the order of the dialog's tabs: names[1] is saved while tab 1 is showing.
    const char* names[] = {"settings-descriptions", "settings-security", "settings-watermark", "settings-fonts"};
    for (int i = 0; i < 4; ++i) {
        dialog.tabs()->setCurrentIndex(i);
        ok &= Save(dialog, folder + "/" + names[i] + ".png");
    }
    dialog.hide();

    ProgressDialog progress(&window);
    progress.SetProgress("Converting... page 5 of 12.", 5, 12);
    ok &= Save(progress, folder + "/progress.png");
    return ok ? 0 : 1;
}

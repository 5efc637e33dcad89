// The main window: the document and the PDF, all pages or a page range, the settings,
// Convert, Help. The engine works on its own thread (EngineThread); the window stays
// responsive while a document is examined or converted.
#pragma once

#include "conversion_job.h"
#include "engine_worker.h"
#include "settings_dialog.h"

#include <QDialog>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace vantrel {

class BusyDialog;
class MessageSink;
class ProgressDialog;

class MainWindow : public QDialog {
    Q_OBJECT
public:
    // messages shows the message boxes (and answers the questions); null: Qt's boxes.
    explicit MainWindow(MessageSink* messages = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // What choosing a file in the input browser does: the output name follows, and the
    // document is examined for its page count and information.
    void ChooseInput(const QString& path);
    // Several files chosen: the first is the input, the others merged after it into one PDF.
    void ChooseInputs(const QStringList& paths);
    const QStringList& mergedInputs() const { return merged_; }
    void Convert();
    void EditSettings();
    // How a finished PDF is shown; the desktop's viewer by default.
    void SetViewer(std::function<void(const QString&)> viewer) { viewer_ = std::move(viewer); }

    const PdfSettings& settings() const { return settings_; }
    const LayoutSettings& layout() const { return layout_; }
    int documentPageCount() const { return pageCount_; }
    ProgressDialog* progressDialog() const { return progress_; }
    BusyDialog* busyDialog() const { return busy_; }
    bool converting() const { return converting_; }

signals:
    void PrescanFinished(bool applied);
    void ConversionFinished(bool ok);
    // Asks the worker; queued to its thread.
    void StartPrescan(quint64 ticket, const QString& path);
    void StartConversion(const ConversionTask& task);

private:
    int Message(const QString& text, unsigned flags);
    void OnPrescanDone(quint64 ticket, const PrescanResult& result);
    void OnProgress(const QString& text, int page, int pages);
    void OnConversionDone(bool ok, bool cancelled, const QString& message);
    void OpenHelp();
    void ShowAbout();

    MessageSink* messages_;
    EngineThread engine_;
    PdfSettings settings_;
    LayoutSettings layout_;  // the paper, comments and tracked changes
    int pageCount_ = 0;
    QString examined_;  // the input whose page count and information are shown
    QStringList merged_;  // documents merged after the input, in order
    QLabel* mergedLabel_ = nullptr;
    quint64 ticket_ = 0;
    bool converting_ = false;
    QString output_;
    std::function<void(const QString&)> viewer_;
    QLineEdit *input_, *outputEdit_, *range_;
    QRadioButton *allPages_, *somePages_;
    QPushButton *convert_, *option_;
    BusyDialog* busy_ = nullptr;
    ProgressDialog* progress_ = nullptr;
};

}  // namespace vantrel

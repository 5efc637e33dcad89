// The engine on a thread of its own. Qt has one user-interface thread: the pre-scan and the
// conversion run here, one at a time, and report back through queued signals; the window
// stays responsive and repaints while they run.
#pragma once

#include "converter.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace vantrel {

// What the window asks the engine's thread to convert.
struct ConversionTask {
    std::string input;
    std::vector<std::string> merged;  // documents merged after input into one PDF, in order
    std::string output;
    // The output exists and the user agreed to replace it (once the new one is complete).
    bool replaceOutput = false;
    ConversionOptions options;
};

struct PrescanResult {
    bool ok = false;
    bool engineMissing = false;
    QString error;
    QString title, subject, author, keywords, lastAuthor;
    int pageCount = 0;
};

class EngineWorker : public QObject {
    Q_OBJECT
public:
    EngineWorker();
    ~EngineWorker() override;

    // Stop: read by the job once per page (and by the engine's watchdog, which cuts a long
    // engine call short).
    void RequestStop() { stop_.store(true); }

public slots:
    void Prescan(quint64 ticket, const QString& path);
    void Convert(const ConversionTask& task);

signals:
    void PrescanDone(quint64 ticket, const PrescanResult& result);
    void Progress(const QString& text, int page, int pages);
    // ok: the PDF is complete; cancelled: stopped, nothing written; else message says why.
    void ConversionDone(bool ok, bool cancelled, const QString& message);

private:
    Converter& Engine();
    std::atomic<bool> stop_{false};
    std::unique_ptr<Converter> converter_;  // made when first needed; its one engine starts then too
};

// Owns the worker's thread; the engine ends (and its office with it) when this goes.
class EngineThread {
public:
    EngineThread();
    ~EngineThread();
    EngineWorker* worker() const { return worker_; }

private:
    QThread thread_;
    EngineWorker* worker_;
};

}  // namespace vantrel

Q_DECLARE_METATYPE(vantrel::ConversionTask)
Q_DECLARE_METATYPE(vantrel::PrescanResult)

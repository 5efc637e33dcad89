/*
 * Runs pre-scans and conversions on a thread of their own and reports each outcome as a Qt signal,
 * failures included. The engine client and the font library are made on first use and kept for
 * later requests. stop_ links the two threads: RequestStop sets it directly from the caller's,
 * each slot clears it on entry, and the job and the engine are handed it to read. EngineThread
 * owns the thread and joins it when destroyed.
 */
#include "engine_worker.h"

#include <cstdlib>

#include "pending_output.h"
#include "word_client.h"

#include "installed_fonts.h"


#include <new>

namespace {

class ProgressRelay : public ProgressSink {
public:
    explicit ProgressRelay(EngineWorker& worker) : worker_(worker) {}
    void Progress(const std::string& text, int page, int pages) override {
        emit worker_.Progress(QString::fromStdString(text), page, pages);
    }

private:
    EngineWorker& worker_;
};

}  // namespace

EngineWorker::EngineWorker() {
    // Queued signals copy their arguments between threads, which needs these types registered
    // before the first one is sent.
    qRegisterMetaType<ConversionRequest>();
    qRegisterMetaType<PrescanResult>();
}

EngineWorker::~EngineWorker() = default;

WordClient& EngineWorker::Engine() {
    if (!engine_) {
        EngineOptions options;
        // stop_ is declared before engine_, so it outlives the engine that is given its address.
        options.cancel = &stop_;
        // Machines that cannot make the engine's sandbox say so in the environment.
        const char* environment = std::getenv("VANTREL_NO_SANDBOX");
        // Just the exact value 1 turns the sandbox off; unset, empty or "true" keeps it on.
        options.sandbox = !(environment != nullptr && std::string(environment) == "1");
        engine_ = std::make_unique<WordClient>(options);
    }
    return *engine_;
}

void EngineWorker::Prescan(quint64 ticket, const QString& path) {
    PrescanResult result;
    stop_.store(false);
    try {
        WordClient& engine = Engine();
        engine.CreateWorkingDocument(path.toStdString(), "");
        const DocumentFacts facts = engine.ReadDocumentFacts();
        engine.CloseDocument();
        result.ok = true;
        result.title = QString::fromStdString(facts.title);
        result.subject = QString::fromStdString(facts.subject);
        result.author = QString::fromStdString(facts.author);
        result.keywords = QString::fromStdString(facts.keywords);
        result.lastAuthor = QString::fromStdString(facts.lastAuthor);
        result.pageCount = facts.pageCount;
    } catch (const EngineError& error) {
        result.engineMissing = error.reason() == EngineError::Kind::EngineMissing;
        result.error = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
        result.error = QString::fromStdString(error.what());
    }
    emit PrescanDone(ticket, result);
}

void EngineWorker::Convert(const ConversionRequest& request) {
    stop_.store(false);
    ProgressRelay relay(*this);
    try {
        if (!fonts_) fonts_ = std::make_unique<FontLibrary>();
        ConversionJob job(Engine(), *fonts_, nullptr);
        job.Run(request, stop_, &relay);
        emit ConversionDone(true, false, QString());
    } catch (const Error& error) {
        const bool cancelled = error.kind() == ErrorKind::Cancelled;
        emit ConversionDone(false, cancelled, cancelled ? QString() : QString::fromStdString(error.what()));
    } catch (const std::exception& error) {
        // Not one of ours: a fault, said as it is rather than lost.
        emit ConversionDone(false, false, QString::fromStdString(error.what()));
    }
}

EngineThread::EngineThread() : worker_(new EngineWorker) {
    worker_->moveToThread(&thread_);
    // finished triggers the deferred delete on the worker's own thread, where its engine was made.
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

EngineThread::~EngineThread() {
    // The stop flag comes first: quit takes effect once the running slot returns, and wait blocks
    // until then.
    worker_->RequestStop();
    thread_.quit();
    thread_.wait();
}

/*
 * Carries out the window's two kinds of work, examining a document and converting one or several,
 * and turns every outcome into a signal, because an exception must not leave a slot. Both slots
 * share one converter, built on first use, and one stop flag, cleared as each begins. EngineThread
 * creates the worker, moves it to its thread and ends it there.
 */
#include "engine_worker.h"

#include <cstdlib>

#include "output_sink.h"

#include <new>

namespace vantrel {

namespace {

// Hands the converter's progress callbacks on as the worker's signal. It lives on Convert's stack,
// so the reference cannot outlast the worker.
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
    // A queued connection copies its arguments through Qt's meta-type system, so both structs are
    // registered before the window connects.
    qRegisterMetaType<ConversionTask>();
    qRegisterMetaType<PrescanResult>();
}

EngineWorker::~EngineWorker() = default;

// Needs no lock: its callers are the two slots, which run one after the other on the worker's
// thread.
Converter& EngineWorker::Engine() {
    if (!converter_) {
        EnginePoolOptions options;
        // The pool keeps this address. converter_ is declared after stop_ and so destroyed before
        // it, which keeps the pointer valid.
        options.engine.cancel = &stop_;
        // Machines that cannot make the engine's sandbox say so in the environment.
        const char* environment = std::getenv("VANTREL_NO_SANDBOX");
        // Just the exact value "1" turns the sandbox off; unset, empty, "0" or "true" leaves it
        // on.
        options.engine.sandbox = !(environment != nullptr && std::string(environment) == "1");
        converter_ = std::make_unique<Converter>(options);
    }
    return *converter_;
}

void EngineWorker::Prescan(quint64 ticket, const QString& path) {
    PrescanResult result;
    // Clears a stop left over from an earlier job.
    stop_.store(false);
    try {
        const DocumentFacts facts = Engine().Facts(DocumentSource{path.toStdString(), {}, "", std::nullopt}, "", &stop_);
        result.ok = true;
        result.title = QString::fromStdString(facts.title);
        result.subject = QString::fromStdString(facts.subject);
        result.author = QString::fromStdString(facts.author);
        result.keywords = QString::fromStdString(facts.keywords);
        result.lastAuthor = QString::fromStdString(facts.lastAuthor);
        result.pageCount = facts.pageCount;
    } catch (const EngineError& error) {
        // Kept apart from other failures because the window has a message of its own for it.
        result.engineMissing = error.reason() == EngineError::Kind::EngineMissing;
        result.error = QString::fromStdString(error.what());
    } catch (const std::exception& error) {
        result.error = QString::fromStdString(error.what());
    }
    emit PrescanDone(ticket, result);
}

void EngineWorker::Convert(const ConversionTask& task) {
    stop_.store(false);
    ProgressRelay relay(*this);
    try {
        // Opened inside the try, so that a failure here is reported as ConversionDone too.
        FileOutput output(task.output, "", task.replaceOutput);
        const ConversionControl control{&stop_, &relay, nullptr};
        if (task.merged.empty()) {
            Engine().Convert(DocumentSource{task.input, {}, "", std::nullopt}, task.options, output, control);
        } else {
            // The input leads and the rest follow in order: input A with merged B and C gives A,
            // B, C.
            std::vector<DocumentSource> sources{DocumentSource{task.input, {}, "", std::nullopt}};
            for (const std::string& more : task.merged) sources.push_back(DocumentSource{more, {}, "", std::nullopt});
            Engine().Merge(sources, task.options, output, control);
        }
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
    // Moved before the thread starts; the worker has no parent, which moveToThread requires.
    worker_->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

EngineThread::~EngineThread() {
    // quit takes effect once a running slot has returned, so the stop comes first to shorten it;
    // wait is needed because a QThread must not be destroyed while running.
    worker_->RequestStop();
    thread_.quit();
    thread_.wait();
}

}  // namespace vantrel

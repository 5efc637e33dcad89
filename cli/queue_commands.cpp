// vantrel worker, submit and fetch: conversions through a NATS JetStream work queue.
#include "command_parts.h"
#include "commands.h"
#include "pending_output.h"
#include "conversion_form.h"
#include "engine_pool.h"
#include "file_bytes.h"
#include "installed_fonts.h"
#include "job_queue.h"
#include "converter.h"
#include "output_sink.h"
#include "private_folder.h"
#include "refusal.h"
#include "warnings.h"
#include "word_client.h"

#include <pthread.h>
#include <unistd.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// 2^30 bytes, 1 GiB. It bounds each file that submit reads into memory and the PDF that a worker
// collects in memory.
constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t(1) << 30;

// The connection options are defined once and listed by worker, submit and fetch; ReadQueueOptions
// looks them up by these names, so a renamed option has to change there too.
const OptionSpec kNatsOption{"nats", 0, "URL", "the NATS server (nats://HOST:PORT; several separated by commas)",
                             ValueKind::Text};
const OptionSpec kStreamOption{"stream", 0, "NAME", "the job stream (default VANTREL_JOBS)", ValueKind::Text};
const OptionSpec kNatsCaOption{"nats-ca", 0, "FILE",
                               "speak TLS to the NATS server and trust the certificates in FILE (PEM)", ValueKind::File};
const OptionSpec kNatsCertOption{"nats-cert", 0, "FILE", "this client's certificate for TLS (PEM), with --nats-key",
                                 ValueKind::File};
const OptionSpec kNatsKeyOption{"nats-key", 0, "FILE", "the key of --nats-cert (PEM)", ValueKind::File};
const OptionSpec kNatsCredsOption{"nats-creds", 0, "FILE", "log in to the NATS server with the credentials in FILE "
                                  "(a .creds file: the user's JWT and seed)", ValueKind::File};

constexpr const char* kQueueNote =
    "Jobs go to the stream's subject vantrel.jobs; results to the stream VANTREL_RESULTS under "
    "vantrel.results.ID, jobs given up under vantrel.dead.ID. A document and its PDF travel as single "
    "messages up to the server's max_payload (1 MB unless configured), larger ones in the object store "
    "VANTREL_OBJECTS (JetStream's object store layout, kept as long as results), up to 1 GiB.";

// Returns otherwise as it stands when the option is absent; the range applies only to text that
// was given. low and high are both allowed values, and fractions are accepted, so 0.5 passes where
// low is 0.
double ReadSeconds(const CommandLine& line, const char* name, double low, double high, double otherwise) {
    const std::optional<std::string> text = line.Value(name);
    if (!text) return otherwise;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // The whole text must be a number: "30s" stops strtod at the s and is refused, and an empty
    // text leaves end at its start. The range test is written as a negation so that NaN, for which
    // both comparisons are false, is refused as well.
    if (end == text->c_str() || *end != '\0' || !(value >= low && value <= high))
        throw UsageError("--" + std::string(name) + " takes seconds from " + std::to_string(int(low)) + " to " +
                         std::to_string(long(high)) + ", not '" + *text + "'");
    return value;
}


// Common to the three commands. Problems are thrown as UsageError, which each caller turns into a
// line with its own name and the usage status, before any connection is tried.
QueueOptions ReadQueueOptions(const CommandLine& line) {
    IgnoreBrokenPipes();  // a server that goes away under a write
    QueueOptions o;
    const std::optional<std::string> url = line.Value("nats");
    if (!url || url->empty()) throw UsageError("give the queue with --nats URL, such as nats://127.0.0.1:4222");
    o.url = *url;
    if (const std::optional<std::string> stream = line.Value("stream")) {
        // The stream name is held to the same letters as a job id.
        if (!ValidJobId(*stream)) throw UsageError("--stream takes a name of letters, digits, '-' and '_'");
        o.stream = *stream;
    }
    // Files named here are read by the NATS client when it connects; that they are there
    // and readable is checked first, so the error names the option.
    auto file = [&line](const char* name) -> std::string {
        const std::optional<std::string> path = line.Value(name);
        if (!path) return "";
        // Being readable is not enough, since a directory can pass access; it has to be a regular
        // file.
        if (access(path->c_str(), R_OK) != 0 || !std::filesystem::is_regular_file(*path))
            throw UsageError("--" + std::string(name) + ": cannot read " + *path);
        return *path;
    };
    o.caFile = file("nats-ca");
    o.certificateFile = file("nats-cert");
    o.keyFile = file("nats-key");
    o.credentialsFile = file("nats-creds");
    // The two comparisons differ exactly when one of the pair is given without the other; both or
    // neither is accepted.
    if (o.certificateFile.empty() != o.keyFile.empty()) throw UsageError("--nats-cert and --nats-key go together");
    return o;
}

// A name fit for a file in the output folder, from a name a message carried.
std::string SafePdfName(const std::string& name) {
    // Only the last component is kept, so "../x/report.pdf" becomes "report.pdf" and the file
    // cannot leave the folder.
    std::string out;
    // A backslash is an ordinary character in a POSIX path, so it is replaced here along with
    // control characters. The cast matters where char is signed: a UTF-8 byte such as 0xC3 would
    // be negative, hence below 0x20, and accented names would turn into underscores.
    for (const char c : std::filesystem::path(name).filename().string())
        out += (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == 0x7F) ? '_' : c;
    // The whole name is replaced, not shortened, when it is empty ("x/" has no last component),
    // stands for a folder or is over 200 bytes.
    if (out.empty() || out == "." || out == ".." || out.size() > 200) out = "document.pdf";
    return out;
}

// Stop signals, taken by a thread of ours: the first sets the flag, a second ends the
// process the usual way.
class StopSignals {
public:
    // Blocks the signals in the calling thread, and threads started later inherit that. The object
    // must therefore be made before any other thread: one started earlier could still take SIGTERM
    // or SIGINT itself, and sigwait would not see it.
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        thread_ = std::thread([this] {
            int signal = 0;
            sigwait(&set_, &signal);
            // done_ tells a wake-up sent by the destructor from a real stop, which would otherwise
            // set the flag or end the process.
            if (done_.load()) return;
            stop_.store(true);
            sigwait(&set_, &signal);
            if (done_.load()) return;
            // The shell's convention: SIGINT (2) gives 130, SIGTERM (15) gives 143. _Exit runs no
            // destructors, so a second signal ends a run that is stuck while stopping.
            std::_Exit(128 + signal);
        });
    }
    // done_ is set before the signals go out, so whichever sigwait wakes finds it true. They are
    // sent to the thread and not to the process, so none is left pending for the process when the
    // mask is lifted after the join.
    ~StopSignals() {
        done_.store(true);
        pthread_kill(thread_.native_handle(), SIGTERM);
        pthread_kill(thread_.native_handle(), SIGTERM);
        thread_.join();
        pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    }
    // Goes from false to true at most once; loops in other threads poll it.
    const std::atomic<bool>& stop() const { return stop_; }

private:
    sigset_t set_;
    std::atomic<bool> stop_{false}, done_{false};
    std::thread thread_;
};

}  // namespace

const CommandSpec& WorkerCommand() {
    static const CommandSpec spec{
        "worker",
        {"--nats URL [OPTIONS]"},
        "convert jobs from a NATS JetStream work queue",
        "Takes conversion jobs from the queue, as many at a time as it has engines, converts each and "
        "stores its result (the PDF, or the error with its kind) under the job's id; a job is acknowledged "
        "only once its result is stored. While a job is converted the queue is told so, so that it is not "
        "handed to another worker; a worker that dies leaves its jobs to be handed out again after the ack "
        "wait. A job whose document stopped the engine is handed back, and after --max-deliver deliveries "
        "it is given up: put on the dead-letter subject with the reason and answered as an error. The "
        "first worker makes the streams and the consumer when they are missing; existing ones are checked, "
        "never changed. SIGTERM or Ctrl-C: no new jobs; those in hand finish within the grace period or are "
        "handed back.",
        {{"",
          {
              kNatsOption,
              kStreamOption,
              kNatsCaOption,
              kNatsCertOption,
              kNatsKeyOption,
              kNatsCredsOption,
              {"jobs", 'j', "N", "engines, and so jobs in hand at once (default: the number of cores)", ValueKind::Number},
              {"max-deliver", 0, "N", "deliveries of a job before it is given up (default 3)", ValueKind::Number},
              {"ack-wait", 0, "SECONDS", "how long a job in hand may be silent before it is handed out again "
                                         "(default 60)", ValueKind::Number},
              {"result-ttl", 0, "SECONDS", "how long results are kept (default 86400)", ValueKind::Number},
              {"replicas", 0, "N", "copies of the streams in a cluster, when they are made (default 1)",
               ValueKind::Number},
              {"grace", 0, "SECONDS", "how long jobs in hand may take to finish after a stop (default 30)",
               ValueKind::Number},
              kTimeLimitOption,
              kStartLimitOption,
              kEngineMemoryOption,
              kNoSandboxOption,
              {"ready-file", 0, "FILE",
               "keep FILE's time fresh (every 5 seconds) while connected to the queue, for a readiness check; "
               "removed at the end",
               ValueKind::File},
              {"quiet", 'q', "", "no line per job on standard error"},
          }},
         SignerOptionGroup()},
        kQueueNote,
        ValueKind::None,
    };
    return spec;
}

const CommandSpec& SubmitCommand() {
    // Built by a lambda because option groups are appended to it at run time; as a static it is
    // made once, on the first call.
    static const CommandSpec spec = [] {
        CommandSpec c{
            "submit",
            {"--nats URL IN... -d FOLDER [OPTIONS]", "--nats URL IN... --no-wait [OPTIONS]"},
            "put documents on a NATS JetStream work queue and collect their PDFs",
            "Puts each document on the queue as a job with the conversion's options (those of 'vantrel "
            "convert'; password files are read here and their passwords travel in the job), waits for the "
            "workers' results and writes FOLDER/NAME.pdf for each, whole or not at all, reporting per "
            "document as 'vantrel convert' does. With --no-wait it prints one line per job, its id and the "
            "document, and 'vantrel fetch' collects the PDFs later. A job id is given once: a submission "
            "retried after a timeout does not convert the document twice.",
            {{"",
              {
                  kNatsOption,
                  kStreamOption,
                  kNatsCaOption,
                  kNatsCertOption,
                  kNatsKeyOption,
                  kNatsCredsOption,
              kNatsCaOption,
              kNatsCertOption,
              kNatsKeyOption,
              kNatsCredsOption,
                  {"output-folder", 'd', "FOLDER", "write one PDF per input into FOLDER", ValueKind::Folder},
                  {"no-wait", 0, "", "print the job ids and end; fetch the results later"},
                  {"sign", 0, "", "have the workers sign the PDFs with the key they were started with"},
                  {"merge", 0, "", "one job of all the documents, in the order given: one PDF of them, FOLDER/merged.pdf "
                   "(as 'vantrel convert --merge' makes it)"},
                  {"timeout", 0, "SECONDS", "give up waiting after this long (default: wait as long as it takes)",
                   ValueKind::Number},
                  kPagesOption,
                  kPasswordFileOption,
              }}},
            kExitStatusNote,
        };
        c.groups.push_back(LayoutOptionGroup());
        for (OptionGroup& group : WriterOptionGroups()) c.groups.push_back(std::move(group));
        return c;
    }();
    return spec;
}

const CommandSpec& FetchCommand() {
    static const CommandSpec spec{
        "fetch",
        {"--nats URL ID... -d FOLDER [--wait] [--force]"},
        "collect the PDFs of jobs put on the queue with 'submit --no-wait'",
        "Writes the PDF of each job to FOLDER under the name of its document, or says its error. Without "
        "--wait a job with no result yet is reported as such; with --wait its result is waited for.",
        {{"",
          {
              kNatsOption,
              kStreamOption,
              kNatsCaOption,
              kNatsCertOption,
              kNatsKeyOption,
              kNatsCredsOption,
              {"output-folder", 'd', "FOLDER", "the folder the PDFs go to", ValueKind::Folder},
              {"wait", 0, "", "wait for results that are not there yet"},
              {"timeout", 0, "SECONDS", "with --wait, give up after this long", ValueKind::Number},
              {"force", 'f', "", "replace existing files"},
              {"quiet", 'q', "", "nothing on standard error but errors"},
          }}},
        kExitStatusNote,
        ValueKind::Text,
    };
    return spec;
}

namespace {

// One worker's state: its queue, engines, and what the threads share.
class Worker {
public:
    // Keeps references to the queue, the converter and the cancel flag, so these must outlive the
    // worker; RunWorker declares them first. One Worker serves all puller threads and the
    // collector at once, so what Handle changes is either local or guarded.
    Worker(JobQueue& queue, Converter& converter, const std::atomic<bool>& cancel, bool quiet, std::FILE* err,
           std::shared_ptr<const Signer> signer)
        : queue_(queue), converter_(converter), cancel_(cancel), quiet_(quiet), err_(err), signer_(std::move(signer)) {}

    // Takes one delivery from arrival to settlement: terminated, acknowledged or handed back,
    // directly or through Finish and GiveUp. An Error from the lookup of an earlier result leaves
    // this method unsettled, and the caller's catch hands the delivery back.
    void Handle(Delivery& delivery) {
        const std::string id = delivery.id();
        // Without a valid id there is no place to store an answer, so the message is ended for
        // good; handing it back would only bring it round again.
        if (!ValidJobId(id)) {
            Say("a message without a job id was dropped");
            delivery.Terminate();
            return;
        }
        // Converted already by a worker that died before it acknowledged.
        if (std::optional<JobResult> done = queue_.Result(id)) {
            // The stored result stands: the document is not converted a second time, and
            // acknowledging takes the job off the queue.
            delivery.Ack();
            Say(id + ": had its result already");
            return;
        }
        JobMessage job;
        JobResult result;
        result.id = id;
        try {
            // A job that cannot be read is answered as an input error and acknowledged by Finish,
            // so its sender gets an answer. The name is empty because none could be read.
            job = delivery.Job();
        } catch (const Error& error) {
            result.kind = "input";
            result.message = error.what();
            Finish(delivery, result, "");
            return;
        }
        // The name came in a message and is used for the PDF and the log lines, so it is cleaned
        // first.
        const std::string name = SafePdfName(job.name.empty() ? "document" : job.name);
        // "report.docx" gives "report.pdf"; a job with further parts is a merge and is named
        // merged.pdf whatever its documents are called.
        result.pdfName = job.parts.empty() ? BaseNameWithoutExtension(name) + ".pdf" : "merged.pdf";
        Say(id + " " + name + (job.parts.empty() ? "" : " and " + std::to_string(job.parts.size()) + " more") +
            ": converting (delivery " + std::to_string(delivery.deliveries()) + ")");

        // The queue hears from us while the document is converted.
        std::mutex mutex;
        // The heartbeat thread uses mutex, finished and done by reference, so it must be joined
        // before they go out of scope on any way out of this method; destroying a thread that is
        // still joinable would end the process.
        std::condition_variable finished;
        bool done = false;
        // A third of the ack wait, so that one late beat does not let it run out: 60 seconds give
        // a beat every 20. The floor of half a second applies to short waits: 1 second gives 0.33,
        // raised to 0.5.
        const auto beat = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::max(queue_.options().ackWaitSeconds / 3, 0.5)));
        std::thread heartbeat([&] {
            // wait_for returns false when the beat has passed and true once done is set, so the
            // loop reports progress per beat and ends at once on the signal. The lock is held
            // during InProgress, so stopHeartbeat waits for a report that is under way.
            std::unique_lock<std::mutex> lock(mutex);
            while (!finished.wait_for(lock, beat, [&] { return done; })) delivery.InProgress();
        });
        // Must run before the delivery is settled, so that no progress report follows an
        // acknowledgement or a hand-back. It may be called twice: the second time nothing is
        // joinable.
        auto stopHeartbeat = [&] {
            {
                // done changes under the lock, or the heartbeat could test it, miss the
                // notification and sleep for a whole beat more.
                std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            finished.notify_all();
            if (heartbeat.joinable()) heartbeat.join();
        };
        try {
            ConversionOptions options = ReadConversionForm(job.fields);
            AttachSigner(options, signer_);
            // The PDF is collected in memory, up to kMaxDocumentBytes, because it travels in the
            // result rather than as a file.
            MemoryOutput output(result.pdfName, kMaxDocumentBytes);
            // cancel_ is the flag shared by all jobs of this process, so setting it stops every
            // running conversion. The warnings go through the serialized wrapper because several
            // threads convert at once.
            const ConversionControl control{&cancel_, nullptr, &warnings_, converter_.engines().engineOptions().timeLimitSeconds};
            if (job.parts.empty()) {
                result.pages = converter_.Convert(DocumentSource{"", job.document, name, std::nullopt}, options, output, control)
                                   .pagesWritten;
            } else {
                // Several documents: one PDF of them, in the order they came.
                std::vector<DocumentSource> sources{DocumentSource{"", job.document, name, std::nullopt}};
                // The job's own document is already the first source, and the parts follow in
                // message order, which sets the page order of the PDF. A part without a name is
                // called "document".
                for (const JobPart& part : job.parts)
                    sources.push_back(DocumentSource{"", part.document, SafePdfName(part.name.empty() ? "document" : part.name),
                                                     std::nullopt});
                result.pages = converter_.Merge(sources, options, output, control).pagesWritten;
            }
            // A PDF larger than a message is stored in the object store by PublishResult.
            result.converted = true;
            result.pdf = output.Take();
        } catch (const EngineError& error) {
            using Kind = EngineError::Kind;
            // Stopped here already, since the branches below settle the delivery and return.
            stopHeartbeat();
            // Once cancel_ is set, any engine failure is taken as an effect of stopping, whatever
            // its reason says. The job goes back unanswered, so another worker can convert it.
            if (error.reason() == Kind::Cancelled || cancel_.load()) {
                delivery.HandBack(0);
                Say(id + " " + name + ": handed back (stopping)");
                return;
            }
            if (error.reason() == Kind::TimedOut || error.reason() == Kind::EngineFailed) {
                // The document stopped the engine: another delivery may fare better, up to
                // the limit; past it the job is given up.
                const int limit = queue_.options().maxDeliver;
                // With a limit of 3, deliveries 1 and 2 are handed back and the third gives the
                // job up.
                if (int(delivery.deliveries()) < limit) {
                    delivery.HandBack(1);
                    Say(id + " " + name + ": handed back after delivery " + std::to_string(delivery.deliveries()) +
                        " of " + std::to_string(limit) + " (" + error.what() + ")");
                    return;
                }
                GiveUp(delivery, id, job, name, error.what());
                return;
            }
            // What is left are refusals of the document itself. Another delivery would not change
            // them, so they become the stored answer.
            const Refusal refusal = RefusalFor(error);
            result.kind = refusal.kind;
            result.message = refusal.message;
        } catch (const Error& error) {
            stopHeartbeat();
            // The same rule for errors that come from outside the engine: stopping hands the job
            // back, and anything else is a final answer.
            if (error.kind() == ErrorKind::Cancelled || cancel_.load()) {
                delivery.HandBack(0);
                Say(id + " " + name + ": handed back (stopping)");
                return;
            }
            const Refusal refusal = RefusalFor(error);
            result.kind = refusal.kind;
            result.message = refusal.message;
        } catch (const std::bad_alloc&) {
            // Answered as a resource error and acknowledged like other failures, not handed back;
            // the sender decides whether to submit again.
            result.kind = "resource";
            result.message = "not enough memory for " + name + " now";
        } catch (const std::exception& error) {
            result.kind = "internal";
            result.message = error.what();
        }
        // Reached after a conversion and after each handler that did not return. Some of those
        // handlers have stopped the heartbeat already, which does no harm.
        stopHeartbeat();
        Finish(delivery, result, name);
    }

    // A job the server stopped delivering (its workers died with it in hand).
    void Abandoned(const std::string& id, const JobMessage& job, std::uint64_t deliveries) {
        // There is no Delivery here, only the id and the job, so nothing is acknowledged or handed
        // back in this method.
        const std::string name = SafePdfName(job.name.empty() ? "document" : job.name);
        const std::string reason = "its worker stopped in each of its " + std::to_string(deliveries) + " deliveries";
        try {
            // The dead letter goes first: if storing it fails, no result claims that the job was
            // given up, and the error is only logged.
            queue_.DeadLetter(id, job, reason);
            JobResult result;
            result.id = id;
            result.pdfName = BaseNameWithoutExtension(name) + ".pdf";
            result.kind = "engine";
            result.message = name + " was given up: " + reason;
            queue_.PublishResult(result);
            Say(id + " " + name + ": given up (" + reason + ")");
        } catch (const Error& error) {
            Say(id + " " + name + ": " + error.what());
        }
    }

private:
    // Used when the document stopped the engine in the last delivery allowed. The dead letter,
    // then the answer, then the acknowledgement: the job leaves the queue only after both records
    // are stored, and an error in any step hands it back instead.
    void GiveUp(Delivery& delivery, const std::string& id, const JobMessage& job, const std::string& name,
                const std::string& why) {
        const std::string reason = "it stopped the engine in each of its " + std::to_string(delivery.deliveries()) +
                                   " deliveries; the last time: " + why;
        JobResult result;
        result.id = id;
        result.pdfName = BaseNameWithoutExtension(name) + ".pdf";
        result.kind = "engine";
        result.message = name + " was not converted: " + reason;
        try {
            queue_.DeadLetter(id, job, reason);
            queue_.PublishResult(result);
            delivery.Ack();
            Say(id + " " + name + ": given up, on the dead-letter subject (" + reason + ")");
        } catch (const Error& error) {
            delivery.HandBack(1);
            Say(id + " " + name + ": " + error.what());
        }
    }

    // Publishes before it acknowledges. If the process dies between the two, the job is delivered
    // again and Handle finds the stored result and just acknowledges it; the other order could
    // lose the answer. Serves conversions and failures alike, with an empty name when the job
    // could not be read.
    void Finish(Delivery& delivery, const JobResult& result, const std::string& name) {
        try {
            queue_.PublishResult(result);
            delivery.Ack();
            if (result.converted)
                Say(result.id + " " + name + ": converted, " + std::to_string(result.pages) +
                    (result.pages == 1 ? " page" : " pages"));
            else
                Say(result.id + " " + (name.empty() ? "" : name + " ") + "failed: " + result.message);
        } catch (const Error& error) {
            // Not stored: handed back for a later try rather than acknowledged.
            delivery.HandBack(2);
            Say(result.id + ": " + error.what());
        }
    }

    void Say(const std::string& text) {
        if (quiet_) return;
        // Lines come from all the puller threads and the collector; the lock covers printing and
        // flushing, so each line appears whole and at once.
        std::lock_guard<std::mutex> lock(sayMutex_);
        std::fprintf(err_, "vantrel worker: %s\n", text.c_str());
        std::fflush(err_);
    }

    JobQueue& queue_;
    Converter& converter_;
    const std::atomic<bool>& cancel_;
    bool quiet_;
    std::FILE* err_;
    std::shared_ptr<const Signer> signer_;  // signs the jobs that ask for it; null: none can
    std::mutex sayMutex_;
    WarningTally warningTally_;
    // Built around warningTally_, so it must stay declared after it: members are initialised in
    // the order of declaration.
    SerializedWarnings warnings_{warningTally_};
};

}  // namespace

// Starts one puller thread per engine and a collector, then waits in the main thread for a stop or
// a failure. On the way out it removes the ready file, allows the grace period, cancels what still
// runs and joins the threads, which use this function's locals by reference.
int RunWorker(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(WorkerCommand(), args, out, err, line)) return *status;
    QueueOptions queueOptions;
    EnginePoolOptions poolOptions;
    double grace = 30;
    std::shared_ptr<const Signer> signer;
    try {
        queueOptions = ReadQueueOptions(*line);
        // hardware_concurrency may return 0 when the number is unknown; one engine is then the
        // default.
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        poolOptions.engines = int(ReadCount(*line, "jobs", 1, 256, cores));
        queueOptions.maxDeliver = int(ReadCount(*line, "max-deliver", 1, 100, 3));
        queueOptions.ackWaitSeconds = ReadSeconds(*line, "ack-wait", 1, 86400, 60);
        queueOptions.resultTtlSeconds = ReadSeconds(*line, "result-ttl", 1, 365.0 * 86400, 86400);
        queueOptions.replicas = int(ReadCount(*line, "replicas", 1, 5, 1));
        grace = ReadSeconds(*line, "grace", 0, 86400, 30);
        poolOptions.engine = ReadEngineOptions(*line);
        // Without the option the engine's own default limit stays in place.
        if (const std::optional<double> seconds = ReadTimeLimit(*line)) poolOptions.engine.timeLimitSeconds = *seconds;
        queueOptions.clientName = "vantrel worker";
        signer = ReadSigner(*line, false);
    } catch (const UsageError& error) {
        std::fprintf(err, "vantrel worker: %s\nTry 'vantrel worker --help'.\n", error.what());
        return kExitUsage;
    }
    const bool quiet = line->Has("quiet");
    KeepHeapCompact();
    // Made before the queue, the converter and the threads below, so that whatever threads they
    // start inherit the blocked signals.
    StopSignals signals;
    std::atomic<bool> cancel{false};
    // Set before the Converter takes these options; the engines and the Worker must look at the
    // same flag for a cancelled job to be recognised as one to hand back.
    poolOptions.engine.cancel = &cancel;
    std::optional<JobQueue> queue;
    try {
        queue.emplace(queueOptions, true);
    } catch (const Error& error) {
        return ReportError(err, "worker", error);
    }
    Converter converter(poolOptions);
    Worker worker(*queue, converter, cancel, quiet, err, signer);
    if (!quiet)
        std::fprintf(err, "vantrel worker: taking jobs from %s (stream %s) with %d engine%s\n", queueOptions.url.c_str(),
                     queueOptions.stream.c_str(), poolOptions.engines, poolOptions.engines == 1 ? "" : "s");
    // Jobs taken and not yet settled; the stop below waits for this to reach 0.
    std::atomic<int> inHand{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < poolOptions.engines; ++i) {
        threads.emplace_back([&] {
            std::unique_ptr<JobPuller> puller;
            try {
                // Each thread pulls for itself. One that cannot get a puller sets failed, which
                // ends the loops of the others and the main thread's wait, and makes the exit
                // status kExitFailed.
                puller = queue->Puller();
            } catch (const Error& error) {
                ReportError(err, "worker", error);
                failed.store(true);
                return;
            }
            while (!signals.stop().load() && !failed.load()) {
                // Waits a limited time and gives null when nothing came, so that the flags in the
                // loop condition are looked at again even on an idle queue.
                std::unique_ptr<Delivery> delivery = puller->Next(1000);
                if (!delivery) continue;
                ++inHand;
                try {
                    worker.Handle(*delivery);
                } catch (const Error& error) {
                    // An Error that Handle let through left the delivery unsettled, so it is
                    // handed back here. The thread carries on with the next job.
                    delivery->HandBack(2);
                    ReportError(err, "worker", error);
                }
                --inHand;
            }
        });
    }
    // Runs beside the pullers and gives an answer to jobs that no worker will receive again;
    // without it their senders would wait for a result that never comes.
    std::thread collector([&] {
        while (!signals.stop().load() && !failed.load()) {
            try {
                queue->CollectAbandoned(1000, [&](const std::string& id, const JobMessage& job, std::uint64_t n) {
                    worker.Abandoned(id, job, n);
                });
            } catch (const Error&) {
                // The pause keeps a queue that cannot be reached from being asked in a tight loop.
                // The error is not reported and the next round tries again.
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    });
    // A readiness check reads the age of the ready file: fresh while the queue is reachable.
    const std::string readyFile = line->Value("ready-file").value_or("");
    // Starts at the present moment, so the first call of touch writes the file without waiting 5
    // seconds.
    Clock::time_point nextTouch = Clock::now();
    auto touch = [&] {
        // The loop below calls this about ten times a second; the time check thins that to one
        // write in 5 seconds. While the queue is not connected nothing is written, so the file
        // grows old, which is the sign a check looks for.
        if (readyFile.empty() || Clock::now() < nextTouch) return;
        nextTouch = Clock::now() + std::chrono::seconds(5);
        if (queue->connected()) {
            std::ofstream(readyFile, std::ios::trunc) << "connected\n";
        }
    };
    // Stopping: no new jobs (the pullers see the flag within a second); those in hand may
    // finish within the grace period, then they are cancelled and handed back.
    while (!signals.stop().load() && !failed.load()) {
        touch();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!readyFile.empty()) {
        // The file may not exist, if the queue was never connected, so a failure to remove it is
        // ignored.
        std::error_code ignored;
        std::filesystem::remove(readyFile, ignored);
    }
    // With a grace of 0 the deadline has passed at once and jobs in hand are cancelled right away.
    // The wait ends early when the last job is done.
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(grace));
    while (inHand.load() > 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Makes the running conversions fail, and Handle then hands their jobs back instead of storing
    // an error as the answer.
    if (inHand.load() > 0) cancel.store(true);
    for (std::thread& t : threads) t.join();
    collector.join();
    if (!quiet) std::fprintf(err, "vantrel worker: stopped\n");
    // Jobs that failed do not count here: their errors are answers in the queue. Only a puller
    // that could not be made gives a failing status.
    return failed.load() ? kExitFailed : kExitDone;
}

namespace {

// Results of jobs waited for, polled until each is there, the time is up or the run is
// interrupted. handle gets each result as it comes; returns the ids still without one.
std::vector<std::string> AwaitResults(JobQueue& queue, std::vector<std::string> ids, double timeoutSeconds,
                                      const std::atomic<bool>& stop,
                                      const std::function<void(const std::string& id, const JobResult&)>& handle) {
    // A timeout of 0 means no deadline, hence the largest time point there is.
    const Clock::time_point deadline =
        timeoutSeconds > 0 ? Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds))
                           : Clock::time_point::max();
    auto pause = std::chrono::milliseconds(100);
    while (!ids.empty() && !stop.load() && Clock::now() < deadline) {
        std::vector<std::string> left;
        for (const std::string& id : ids) {
            // On a stop the ids not asked about yet are still carried over, so that the returned
            // list is complete.
            if (stop.load()) {
                left.push_back(id);
                continue;
            }
            if (std::optional<JobResult> result = queue.Result(id)) handle(id, *result);
            else left.push_back(id);
        }
        // The pause doubles while nothing arrives, 200, 400, 800, then 1000 milliseconds, and
        // drops back to 100 as soon as a round brought a result, since more are likely to follow.
        pause = left.size() < ids.size() ? std::chrono::milliseconds(100) : std::min(pause * 2, std::chrono::milliseconds(1000));
        ids = std::move(left);
        if (!ids.empty()) std::this_thread::sleep_for(pause);
    }
    return ids;
}

// A result written as a PDF in folder (under name), or its error said; the exit status.
int TakeResult(const JobResult& result, const std::string& shown, const std::string& target, bool replace, bool quiet,
               const char* command, std::FILE* err) {
    // The kind the worker stored is turned back into an error of this program, so the message and
    // exit status take the form ReportError gives to local errors.
    if (!result.converted) {
        const Error error(ErrorKindOfRefusal(result.kind), result.message);
        return ReportError(err, command, error);
    }
    try {
        // The size is tested first, or the five-byte range could run past the end. The check comes
        // before writing, so a result that is no PDF cannot replace an existing file.
        if (result.pdf.size() < 5 || std::string(result.pdf.begin(), result.pdf.begin() + 5) != "%PDF-")
            throw Error(ErrorKind::Input, "the result of " + shown + " is not a PDF");
        WriteWholeFile(target, result.pdf.data(), result.pdf.size(), replace);
    } catch (const Error& error) {
        return ReportError(err, command, error);
    }
    if (!quiet)
        std::fprintf(err, "vantrel: %s: converted, %d %s -> %s\n", shown.c_str(), result.pages,
                     result.pages == 1 ? "page" : "pages", target.c_str());
    return kExitDone;
}

}  // namespace

// Works in three stages: all options, inputs and targets are checked, then the jobs are queued one
// by one, then their results are awaited unless --no-wait was given. Wrong usage, two inputs for
// one target included, ends the run before anything is queued; a single bad document is reported
// and left out.
int RunSubmit(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(SubmitCommand(), args, out, err, line)) return *status;
    QueueOptions queueOptions;
    FormFields fields;
    std::string folder;
    double timeout = 0;
    const bool noWait = line->Has("no-wait");
    const bool force = line->Has("force"), quiet = line->Has("quiet"), merge = line->Has("merge");
    try {
        queueOptions = ReadQueueOptions(*line);
        queueOptions.clientName = "vantrel submit";
        for (const char* own : {"sign-cert", "sign-key", "sign-chain", "sign-key-password-file", "sign-tsa", "sign-tsa-timeout"})
            if (line->Has(own))
                throw UsageError(std::string("--") + own + " is a setting of the workers (they sign with the key they "
                                 "were started with; keys never travel in a job)");
        fields = ConversionFormFields(ReadConversionOptions(*line));
        folder = line->Value("output-folder").value_or("");
        if (line->operands().empty()) throw UsageError("give the documents to convert");
        // True when both or neither are given. With neither, folder is empty and !noWait is true;
        // with both, the two sides are false. With exactly one of them the sides differ and the
        // line passes.
        if (folder.empty() == !noWait) throw UsageError("give either -d FOLDER (to wait for the PDFs) or --no-wait");
        // The upper bound also keeps the deadline arithmetic in range: 1e9 seconds are 1e18
        // nanoseconds, and a signed 64-bit count holds about 9.2e18.
        timeout = ReadSeconds(*line, "timeout", 0, 1e9, 0);
        // Called for its checks alone; the result is dropped. It is the function the worker
        // applies to the same fields, so a bad option is found here and not after queueing.
        ReadConversionForm(fields);  // what the workers will read, checked here first
        for (const std::string& input : line->operands())
            if (input == "-") throw UsageError("submit takes files, not standard input");
    } catch (const UsageError& error) {
        std::fprintf(err, "vantrel submit: %s\nTry 'vantrel submit --help'.\n", error.what());
        return kExitUsage;
    }
    BatchStatus status;
    // Inputs and outputs checked before anything is queued.
    struct Item {
        std::string input, target, id;
    };
    std::vector<Item> items;
    if (!folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            std::fprintf(err, "vantrel submit: cannot make the folder %s: %s\n", folder.c_str(), PlainError(error.value()).c_str());
            return kExitFailed;
        }
    }
    // Options that no job can carry are refused before anything is read or queued.
    try {
        // A trial encoding with an empty document, its result dropped: only the fields can make it
        // fail, and they are the same for all the jobs.
        EncodeJob(JobMessage{"document.docx", fields, {}, {}});
    } catch (const Error& error) {
        return ReportError(err, "submit", error);
    }
    for (const std::string& input : line->operands()) {
        // The document is skipped and the failure remembered, so the others are still converted
        // but the exit status tells of it.
        if (const std::string problem = CheckDocument(input).problem; !problem.empty()) {
            std::fprintf(err, "vantrel submit: %s %s\n", input.c_str(), problem.c_str());
            status.Fail(kExitFailed);
            continue;
        }
        // With the folder out, "in/a.docx" gets the target "out/a.pdf". The target is empty under
        // --no-wait, when nothing is written here. The id is made now and stays with the document
        // for the whole run.
        Item item{input, folder.empty() ? "" : folder + "/" + BaseNameWithoutExtension(input) + ".pdf", NewJobId()};
        if (merge) {
            items.push_back(item);  // checked once, as the merged PDF, below
            continue;
        }
        if (!item.target.empty()) {
            bool twice = false;
            // "x/a.docx" and "y/a.doc" both lead to a.pdf, and the second result would overwrite
            // the first or be refused after the work was done.
            for (const Item& other : items) twice = twice || other.target == item.target;
            if (twice) {
                std::fprintf(err, "vantrel submit: two inputs would both be written to %s\n", item.target.c_str());
                return kExitUsage;
            }
            try {
                CheckOutputTarget(item.target, force);
            } catch (const Error& error) {
                ReportError(err, "submit", error);
                status.Fail(kExitFailed);
                continue;
            }
        }
        items.push_back(item);
    }
    // A merge: one job, and only of documents that can all be read.
    std::vector<std::string> mergedInputs;
    if (merge) {
        // One unreadable document cancels the whole merge, since a PDF with a part left out would
        // not be what was asked for.
        if (status.Result() != kExitDone || items.empty()) return status.Result();
        for (const Item& item : items) mergedInputs.push_back(item.input);
        // The first document stands for the job in messages, with a new id and the common target.
        // The single items served only to check the inputs and are replaced by this one.
        Item merged{items.front().input, folder.empty() ? "" : folder + "/merged.pdf", NewJobId()};
        items.assign(1, merged);
        if (!merged.target.empty()) {
            try {
                CheckOutputTarget(merged.target, force);
            } catch (const Error& error) {
                return ReportError(err, "submit", error);
            }
        }
    }
    // Before the queue is opened, so that threads it starts inherit the blocked signals.
    StopSignals signals;
    std::optional<JobQueue> queue;
    try {
        queue.emplace(queueOptions, false);
    } catch (const Error& error) {
        return ReportError(err, "submit", error);
    }
    std::vector<std::string> pending;
    // Points into items, which must not grow or shrink from here on.
    std::map<std::string, const Item*> byId;
    for (const Item& item : items) {
        // An interruption stops further submissions, but jobs already queued stay there and will
        // be converted.
        if (signals.stop().load()) break;
        try {
            // Local to the round, so the documents of one job are in memory at a time rather than
            // those of the whole batch.
            JobMessage job;
            job.name = std::filesystem::path(item.input).filename().string();
            job.fields = fields;
            if (!ReadWholeFile(item.input, job.document, kMaxDocumentBytes))
                throw Error(ErrorKind::Input, "cannot read " + item.input);
            // Starts at 1 because the first merged document is already job.document. Without
            // --merge the list is empty and the loop does not run.
            for (std::size_t k = 1; k < mergedInputs.size(); ++k) {
                JobPart& part = job.parts.emplace_back();
                part.name = std::filesystem::path(mergedInputs[k]).filename().string();
                if (!ReadWholeFile(mergedInputs[k], part.document, kMaxDocumentBytes))
                    throw Error(ErrorKind::Input, "cannot read " + mergedInputs[k]);
            }
            queue->Submit(item.id, job);
        } catch (const Error& error) {
            std::fprintf(err, "vantrel submit: %s: %s\n", item.input.c_str(), error.what());
            status.Fail(kExitFailed);
            continue;
        }
        // Printed only after Submit returned without an error, so each id on out belongs to a
        // queued job. The tab separates id and document for scripts.
        if (noWait) std::fprintf(out, "%s\t%s\n", item.id.c_str(), item.input.c_str());
        pending.push_back(item.id);
        byId[item.id] = &item;
    }
    std::fflush(out);
    if (noWait) return signals.stop().load() ? kExitInterrupted : status.Result();
    if (!quiet && !pending.empty())
        std::fprintf(err, "vantrel submit: %zu job%s queued; waiting for the workers\n", pending.size(),
                     pending.size() == 1 ? "" : "s");
    // Blocks until all results came, the time is up or a signal arrived. The callback runs in this
    // thread, so status needs no lock.
    const std::vector<std::string> left =
        AwaitResults(*queue, pending, timeout, signals.stop(), [&](const std::string& id, const JobResult& result) {
            const Item& item = *byId[id];
            const int result_status = TakeResult(result, item.input, item.target, force, quiet, "submit", err);
            // A failed document is recorded and the wait for the others goes on.
            if (result_status != kExitDone) status.Fail(result_status);
        });
    // Jobs still open are not withdrawn: the message gives the fetch command that collects them
    // later. Their status takes precedence over that of the results already taken.
    if (!left.empty()) {
        std::string ids;
        for (const std::string& id : left) ids += " " + id;
        std::fprintf(err, "vantrel submit: %s; %zu job%s without a result yet: vantrel fetch --nats %s -d %s --wait%s\n",
                     signals.stop().load() ? "interrupted" : "time is up", left.size(), left.size() == 1 ? "" : "s",
                     queueOptions.url.c_str(), folder.c_str(), ids.c_str());
        return signals.stop().load() ? kExitInterrupted : kExitFailed;
    }
    return status.Result();
}

// The later half of submit --no-wait: knows only ids, so the file names come from the stored
// results. Ids are checked before connecting, and one job's error does not keep the others from
// being fetched.
int RunFetch(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(FetchCommand(), args, out, err, line)) return *status;
    QueueOptions queueOptions;
    std::string folder;
    double timeout = 0;
    try {
        queueOptions = ReadQueueOptions(*line);
        queueOptions.clientName = "vantrel fetch";
        folder = line->Value("output-folder").value_or("");
        if (folder.empty()) throw UsageError("give the folder for the PDFs with -d FOLDER");
        if (line->operands().empty()) throw UsageError("give the job ids that 'vantrel submit --no-wait' printed");
        for (const std::string& id : line->operands())
            if (!ValidJobId(id)) throw UsageError("'" + id.substr(0, 80) + "' is not a job id");
        timeout = ReadSeconds(*line, "timeout", 0, 1e9, 0);
    } catch (const UsageError& error) {
        std::fprintf(err, "vantrel fetch: %s\nTry 'vantrel fetch --help'.\n", error.what());
        return kExitUsage;
    }
    const bool quiet = line->Has("quiet"), force = line->Has("force");
    std::error_code made;
    // A folder that exists already is no error here.
    std::filesystem::create_directories(folder, made);
    if (made) {
        std::fprintf(err, "vantrel fetch: cannot make the folder %s: %s\n", folder.c_str(), PlainError(made.value()).c_str());
        return kExitFailed;
    }
    StopSignals signals;
    std::optional<JobQueue> queue;
    try {
        queue.emplace(queueOptions, false);
    } catch (const Error& error) {
        return ReportError(err, "fetch", error);
    }
    BatchStatus status;
    auto take = [&](const std::string& id, const JobResult& result) {
        // The name comes from the queue and is cleaned again before it is joined to the folder; a
        // result without one is named after its id.
        const std::string target = folder + "/" + SafePdfName(result.pdfName.empty() ? id + ".pdf" : result.pdfName);
        const int s = TakeResult(result, "job " + id, target, force, quiet, "fetch", err);
        if (s != kExitDone) status.Fail(s);
    };
    std::vector<std::string> left;
    try {
        if (line->Has("wait")) {
            // Returns the ids without a result, the same list that the single pass below builds,
            // so both ways share the report at the end.
            left = AwaitResults(*queue, line->operands(), timeout, signals.stop(), take);
        } else {
            for (const std::string& id : line->operands()) {
                // Asked once and not waited for; an id without a result goes on the list of
                // missing ones.
                if (std::optional<JobResult> result = queue->Result(id)) take(id, *result);
                else left.push_back(id);
            }
        }
    } catch (const Error& error) {
        return ReportError(err, "fetch", error);
    }
    for (const std::string& id : left) {
        std::fprintf(err, "vantrel fetch: job %s has no result (not converted yet, or its result expired)\n", id.c_str());
        status.Fail(kExitFailed);
    }
    // An interruption decides the status even when some jobs were already reported as missing or
    // failed.
    if (signals.stop().load()) return kExitInterrupted;
    return status.Result();
}

}  // namespace vantrel

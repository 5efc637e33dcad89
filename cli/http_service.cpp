#include "http_service.h"

#include "commands.h"
#include "conversion_form.h"
#include "converter.h"
#include "output_sink.h"
#include "private_folder.h"
#include "refusal.h"
#include "warnings.h"
#include "web_page.h"
#include "worker_threads.h"
#include "word_client.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <openssl/crypto.h>
#include <openssl/sha.h>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// The largest PDF answered (what `convert --server` takes, and the queue carries at most).
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t(1) << 30;

// Watches, while a document is converted, for the client going away (its end of the
// connection closed) and for the service cancelling what runs; either sets the
// document's cancel flag, which stops its conversion in any stage (the engine's call is
// cut short). A client that half-closes its connection while it waits counts as gone.
class RequestWatch {
public:
    RequestWatch(const HttpLink& link, const std::atomic<bool>& serviceCancel) : link_(link), serviceCancel_(serviceCancel) {
        thread_ = std::thread([this] { Loop(); });
    }
    ~RequestWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    RequestWatch(const RequestWatch&) = delete;
    RequestWatch& operator=(const RequestWatch&) = delete;

    const std::atomic<bool>& cancel() const { return cancel_; }
    bool clientGone() const { return clientGone_.load(); }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!done_ && !cancel_.load()) {
            if (serviceCancel_.load()) cancel_.store(true);
            if (link_.ClientGone()) {
                clientGone_.store(true);
                cancel_.store(true);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    const HttpLink& link_;
    const std::atomic<bool>& serviceCancel_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> clientGone_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// A name fit for Content-Disposition: the document's base name, plain characters only.
std::string PdfName(const std::string& uploaded) {
    std::string base = uploaded.substr(uploaded.find_last_of("/\\") == std::string::npos ? 0 : uploaded.find_last_of("/\\") + 1);
    const std::size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    std::string name;
    for (const char c : base)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ' ' || c == '.') ? c : '_';
    if (name.empty() || name.size() > 100) name = "document";
    return name + ".pdf";
}

// The form's fields, the document and a job's callback left out; signed with signer where
// the form asks.
ConversionOptions ReadForm(const HttpRequest& request, const std::shared_ptr<const Signer>& signer, bool job = false) {
    FormFields fields;
    for (const HttpRequest::Part& part : request.parts) {
        if (part.name == "callback" && !job) throw UsageError("the field callback goes with POST /jobs");
        if (part.name != "file" && part.name != "callback") fields.emplace_back(part.name, part.content);
    }
    ConversionOptions options = ReadConversionForm(fields);
    AttachSigner(options, signer);
    return options;
}

HttpAnswer Refuse(const Refusal& refusal) { return HttpAnswer::Text(refusal.status, "application/json", RefusalJson(refusal)); }

HttpAnswer TooMany(const std::string& kind, const std::string& message, int retryAfter) {
    HttpAnswer answer = Refuse({429, kind, message});
    answer.headers.emplace_back("Retry-After", std::to_string(std::max(1, retryAfter)));
    return answer;
}

std::string Sha256(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Whether the request brings one of the keys: its digest compared with every key's, in
// time that does not depend on where they differ or which one matched.
bool Authorized(const HttpRequest& request, const std::vector<std::string>& digests) {
    if (digests.empty()) return true;
    const std::string header = request.Header("Authorization");
    const std::string scheme = "Bearer ";
    if (request.HeaderCount("Authorization") != 1 || header.size() <= scheme.size() ||
        CRYPTO_memcmp(header.data(), scheme.data(), scheme.size()) != 0)
        return false;
    const std::string given = Sha256(header.substr(scheme.size()));
    bool found = false;
    for (const std::string& digest : digests)
        found |= CRYPTO_memcmp(given.data(), digest.data(), SHA256_DIGEST_LENGTH) == 0;
    return found;
}

// What one client address is doing: its documents being converted, and the documents it
// may still send now (refilled at the rate, up to a minute's worth).
struct ClientUse {
    int active = 0;
    double tokens = 0;
    Clock::time_point refilled;
};

constexpr std::array<double, 9> kDurationBuckets = {0.5, 1, 2, 5, 10, 30, 60, 120, 300};

}  // namespace

// A document converted apart from the request that sent it (POST /jobs): what it is doing,
// and once it ended, its answer (the PDF or the error), kept until it expires.
struct Job {
    std::string id;
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::string state = "queued";  // queued, running, done, failed
    std::string progress;
    std::optional<HttpAnswer> answer;
    Clock::time_point ended;
};

// Progress of a job's conversion, kept for GET /jobs/ID.
class JobProgress : public ProgressSink {
public:
    explicit JobProgress(Job& job) : job_(job) {}
    void Progress(const std::string& text, int, int) override {
        std::lock_guard<std::mutex> lock(job_.mutex);
        job_.progress = text.substr(0, 200);
    }

private:
    Job& job_;
};

// A job's id: 128 random bits in hexadecimal.
std::string NewJobToken() { return NewRequestId() + NewRequestId(); }

constexpr std::size_t kMaxJobs = 1000;                        // held at once, running or ended
constexpr std::uint64_t kMaxJobBytes = std::uint64_t(2) << 30;  // PDFs held for their clients

struct HttpService::Impl {
    // The engines are cut short by the same flag that cancels the conversions.
    static ServiceOptions WithCancel(ServiceOptions o, const std::atomic<bool>* flag) {
        o.pool.engine.cancel = flag;
        return o;
    }
    Impl(ServiceOptions o, std::FILE* l)
        : options(WithCancel(std::move(o), &cancel)), log(l), converter(options.pool), pool(converter.engines()) {}

    ServiceOptions options;
    std::FILE* log;
    Converter converter;
    EnginePool& pool;
    WarningTally warningTally;
    SerializedWarnings warnings{warningTally};
    std::unique_ptr<HttpServer> server;

    std::atomic<bool> draining{false};
    std::atomic<bool> cancel{false};  // past the grace period: what runs is cancelled
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;  // conversions running or waiting for an engine
    std::once_flag drained;
    bool stopped = false;

    std::mutex metricsMutex;
    std::map<std::string, std::uint64_t> outcomes;
    std::uint64_t pages = 0;
    std::array<std::uint64_t, kDurationBuckets.size()> buckets{};
    std::uint64_t durations = 0;
    double durationSum = 0;

    int maxWaiting() const { return options.maxQueue > 0 ? options.maxQueue : 2 * pool.engines(); }

    // A request refused before its document was looked at: counted by outcome only.
    void CountRefusal(const std::string& outcome) {
        std::lock_guard<std::mutex> lock(metricsMutex);
        ++outcomes[outcome];
    }

    void Count(const std::string& outcome, int pagesWritten, double seconds) {
        std::lock_guard<std::mutex> lock(metricsMutex);
        ++outcomes[outcome];
        pages += std::uint64_t(std::max(pagesWritten, 0));
        for (std::size_t i = 0; i < kDurationBuckets.size(); ++i)
            if (seconds <= kDurationBuckets[i]) ++buckets[i];
        ++durations;
        durationSum += seconds;
    }

    std::map<std::string, ClientUse> clients;  // under mutex

    // Every address but /health needs a key when the service has keys.
    std::optional<HttpAnswer> ScreenKey(const HttpRequest& request) {
        if (Authorized(request, options.apiKeyDigests)) return std::nullopt;
        CountRefusal("unauthorized");
        HttpAnswer answer = Refuse({401, "unauthorized", "send an API key of this service as Authorization: Bearer KEY"});
        answer.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"vantrel\"");
        return answer;
    }

    // What is refused of a document request from its headers, before its body is read: the
    // rate of its client is charged here.
    std::optional<HttpAnswer> ScreenDocument(const HttpRequest& request) {
        if (std::optional<HttpAnswer> refused = ScreenKey(request)) return refused;
        if (draining.load()) return Refuse({503, "stopping", "the service is stopping"});
        std::lock_guard<std::mutex> lock(mutex);
        if (active >= pool.engines() + maxWaiting()) return QueueFull();
        if (options.clientJobs > 0 || options.clientRate > 0) {
            ClientUse& use = Client(request.clientAddress);
            if (options.clientJobs > 0 && use.active >= options.clientJobs) {
                CountRefusal("client-limit");
                return TooMany("client-limit", "this client has " + std::to_string(use.active) +
                                                   " documents being converted, as many as the service takes from one client",
                               5);
            }
            if (options.clientRate > 0) {
                if (use.tokens < 1) {
                    CountRefusal("client-limit");
                    return TooMany("client-limit", "this client has sent as many documents as the service takes a minute",
                                   int(std::ceil((1 - use.tokens) * 60 / options.clientRate)));
                }
                use.tokens -= 1;
            }
        }
        return std::nullopt;
    }

    // The client's use, its tokens refilled to now (under mutex). Addresses with nothing
    // going on and a full minute's worth are forgotten when many are held.
    ClientUse& Client(const std::string& address) {
        const Clock::time_point now = Clock::now();
        const double capacity = std::max(1.0, options.clientRate);
        if (clients.size() > 10000) {
            for (auto it = clients.begin(); it != clients.end();) {
                const double seconds = std::chrono::duration<double>(now - it->second.refilled).count();
                const bool full = it->second.tokens + seconds * options.clientRate / 60 >= capacity;
                it = it->second.active == 0 && full ? clients.erase(it) : std::next(it);
            }
        }
        auto [it, added] = clients.try_emplace(address, ClientUse{0, capacity, now});
        ClientUse& use = it->second;
        if (!added) {
            const double seconds = std::chrono::duration<double>(now - use.refilled).count();
            use.tokens = std::min(capacity, use.tokens + seconds * options.clientRate / 60);
            use.refilled = now;
        }
        return use;
    }

    HttpAnswer QueueFull() {
        HttpAnswer answer = Refuse({429, "queue-full", "too many documents are waiting; try again shortly"});
        answer.headers.emplace_back("Retry-After", "5");
        CountRefusal("queue-full");
        return answer;
    }

    // What a request's document becomes: the PDF, written into output; cancel stops it (the
    // client went away, the job was cancelled, or the service stops); progress hears of
    // the pages (may be null).
    using Work = std::function<ConversionResult(const HttpRequest::Part& document, const ConversionOptions& options,
                                                OutputSink& output, const std::atomic<bool>& cancel,
                                                ProgressSink* progress)>;

    // A conversion's place among those running or waiting, taken (an answer refusing it
    // when there is none: too many wait, or the client has as many as it may) and given
    // back when the place goes.
    struct Place {
        Impl* impl = nullptr;
        std::string address;
        Place() = default;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place() {
            if (impl == nullptr) return;
            {
                std::lock_guard<std::mutex> lock(impl->mutex);
                --impl->active;
                if (impl->options.clientJobs > 0) --impl->Client(address).active;
            }
            impl->idle.notify_all();
        }
    };
    std::optional<HttpAnswer> TakePlace(const std::string& address, Place& place) {
        std::lock_guard<std::mutex> lock(mutex);
        if (active >= pool.engines() + maxWaiting()) return QueueFull();
        if (options.clientJobs > 0) {
            ClientUse& use = Client(address);
            if (use.active >= options.clientJobs) {
                CountRefusal("client-limit");
                return TooMany("client-limit",
                               "this client has as many documents being converted as the service takes from one client", 5);
            }
            ++use.active;
        }
        ++active;
        place.impl = this;
        place.address = address;
        return std::nullopt;
    }

    // A document request: refused while stopping or when too many wait; the PDF or the error
    // answered.
    HttpAnswer Serve(const HttpRequest& request, const HttpLink& link, const Work& work) {
        if (draining.load()) return Refuse({503, "stopping", "the service is stopping"});
        const HttpRequest::Part* document = request.Field("file");
        if (document == nullptr)
            return Refuse({400, "usage", "send the document as the multipart form field 'file'"});
        Place place;
        if (std::optional<HttpAnswer> refused = TakePlace(request.clientAddress, place)) return *refused;
        RequestWatch watch(link, cancel);
        return Converted(request, *document, work, watch.cancel(), nullptr, [&watch] { return watch.clientGone(); });
    }

    // The document converted: the PDF, or the error as an answer; counted by outcome.
    HttpAnswer Converted(const HttpRequest& request, const HttpRequest::Part& document, const Work& work,
                         const std::atomic<bool>& cancelled, ProgressSink* progress,
                         const std::function<bool()>& clientGone) {
        const Clock::time_point start = Clock::now();
        std::string outcome = "failed";
        int pagesWritten = 0;
        HttpAnswer answer;
        try {
            const ConversionOptions form = ReadForm(request, options.signer, request.path.rfind("/jobs", 0) == 0);
            std::vector<const HttpRequest::Part*> documents;
            for (const HttpRequest::Part& part : request.parts)
                if (part.name == "file") documents.push_back(&part);
            if (documents.size() > 1 && !form.merge)
                throw UsageError("several documents in one request: send merge=true for one PDF of them, or one a request");
            const std::string shown = form.merge ? "merged.pdf" : document.filename.empty() ? "document.pdf" : PdfName(document.filename);
            MemoryOutput output(shown, kMaxAnswerBytes);
            const ConversionResult result = form.merge ? Merge(documents, form, output, cancelled, progress)
                                                       : work(document, form, output, cancelled, progress);
            pagesWritten = result.pagesWritten;
            answer = HttpAnswer::Bytes(200, "application/pdf", output.Take());
            answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + shown + "\"");
            // The conversion's folder goes once the answer has been sent: removing its files
            // takes a few file system calls (0.1-0.3 ms each on ext4) that the client need
            // not wait for.
            answer.keep = result.workFolder;
            outcome = "converted";
        } catch (const Error& error) {
            Refusal refusal = RefusalFor(error);
            if (const auto* engine = dynamic_cast<const EngineError*>(&error);
                engine != nullptr && engine->reason() == EngineError::Kind::PasswordNeeded)
                refusal.message += "; send it in the form field document-password";
            outcome = refusal.kind;
            answer = Refuse(refusal);
            if (clientGone()) {
                // Nobody to answer: the log says so as proxies do (499, client closed).
                outcome = "cancelled";
                answer = Refuse({499, "cancelled", "the client closed the connection before the document was converted"});
            }
        } catch (const std::bad_alloc&) {
            outcome = "resource";
            answer = Refuse({503, "resource", "not enough memory for the document now"});
        } catch (const std::exception& error) {
            outcome = "internal";
            answer = Refuse({500, "internal", error.what()});
        }
        Count(outcome, pagesWritten, std::chrono::duration<double>(Clock::now() - start).count());
        return answer;
    }

    // A Word document, laid out by an engine of the pool.
    ConversionResult Convert(const HttpRequest::Part& document, const ConversionOptions& form, OutputSink& output,
                             const std::atomic<bool>& cancelled, ProgressSink* progress) {
        const DocumentSource source{
            "",
            std::span(reinterpret_cast<const std::uint8_t*>(document.content.data()), document.content.size()),
            document.filename.empty() ? "the document" : document.filename.substr(0, 200), std::nullopt};
        // Our own part is bounded as the engine's is.
        return converter.Convert(source, form, output,
                                 ConversionControl{&cancelled, progress, &warnings, options.pool.engine.timeLimitSeconds});
    }

    // The documents of a request with merge=true, laid out one after another, in one PDF.
    ConversionResult Merge(const std::vector<const HttpRequest::Part*>& documents, const ConversionOptions& form,
                           OutputSink& output, const std::atomic<bool>& cancelled, ProgressSink* progress) {
        std::vector<DocumentSource> sources;
        for (const HttpRequest::Part* document : documents)
            sources.push_back(DocumentSource{
                "", std::span(reinterpret_cast<const std::uint8_t*>(document->content.data()), document->content.size()),
                document->filename.empty() ? "the document" : document->filename.substr(0, 200), std::nullopt});
        return converter.Merge(sources, form, output,
                               ConversionControl{&cancelled, progress, &warnings, options.pool.engine.timeLimitSeconds});
    }

    // A metafile (EMF, WMF, gzip-compressed either) drawn on a page of its size.
    ConversionResult Render(const HttpRequest::Part& document, const ConversionOptions& form, OutputSink& output,
                            const std::atomic<bool>&, ProgressSink*) {
        auto folder = std::make_shared<PrivateFolder>("picture", "request");
        {
            std::ofstream out(folder->file(), std::ios::binary);
            out.write(document.content.data(), static_cast<std::streamsize>(document.content.size()));
            if (!out) throw OutputError("cannot store the picture: the temporary folder is full");
        }
        if (form.merge) throw UsageError("merge goes with Word documents (POST /convert), not pictures");
        std::vector<PicturePage> pictures(1);
        if (const std::string problem = LoadPicture(folder->file(), "the file", pictures[0]); !problem.empty())
            throw UnsupportedInput("the file " + problem);
        ConversionResult result = converter.Render(pictures, form, output, ConversionControl{});
        result.workFolder = folder;
        return result;
    }

    std::string Metrics() {
        std::string text;
        auto line = [&text](const std::string& s) { text += s + "\n"; };
        std::lock_guard<std::mutex> lock(metricsMutex);
        line("# HELP vantrel_conversions_total Conversions by outcome.");
        line("# TYPE vantrel_conversions_total counter");
        for (const auto& [outcome, count] : outcomes)
            line("vantrel_conversions_total{outcome=\"" + outcome + "\"} " + std::to_string(count));
        line("# HELP vantrel_pages_total Pages written.");
        line("# TYPE vantrel_pages_total counter");
        line("vantrel_pages_total " + std::to_string(pages));
        // Documents waiting for an engine (not those whose pages are being drawn).
        const int waiting = pool.waiting();
        line("# HELP vantrel_queue_length Documents waiting for an engine.");
        line("# TYPE vantrel_queue_length gauge");
        line("vantrel_queue_length " + std::to_string(waiting));
        line("# HELP vantrel_engines_busy Engines converting a document.");
        line("# TYPE vantrel_engines_busy gauge");
        line("vantrel_engines_busy " + std::to_string(pool.busy()));
        const EngineRestarts restarts = pool.restarts();
        line("# HELP vantrel_engine_restarts_total Engine restarts by cause.");
        line("# TYPE vantrel_engine_restarts_total counter");
        line("vantrel_engine_restarts_total{cause=\"documents\"} " + std::to_string(restarts.documents));
        line("vantrel_engine_restarts_total{cause=\"memory\"} " + std::to_string(restarts.memory));
        line("vantrel_engine_restarts_total{cause=\"failure\"} " + std::to_string(restarts.failures));
        line("# HELP vantrel_conversion_duration_seconds Time a conversion request took.");
        line("# TYPE vantrel_conversion_duration_seconds histogram");
        for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
            char bound[32];
            std::snprintf(bound, sizeof bound, "%g", kDurationBuckets[i]);
            line("vantrel_conversion_duration_seconds_bucket{le=\"" + std::string(bound) + "\"} " +
                 std::to_string(buckets[i]));
        }
        line("vantrel_conversion_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(durations));
        char sum[32];
        std::snprintf(sum, sizeof sum, "%.3f", durationSum);
        line("vantrel_conversion_duration_seconds_sum " + std::string(sum));
        line("vantrel_conversion_duration_seconds_count " + std::to_string(durations));
        return text;
    }

    // The path only: never the query, the form or the document.
    void Log(const HttpExchange& exchange) {
        char ms[32] = "null";
        if (exchange.ms) std::snprintf(ms, sizeof ms, "%.1f", *exchange.ms);
        std::fprintf(log,
                     "{\"method\": %s, \"path\": %s, \"status\": %d, \"bytes\": %llu, \"ms\": %s, \"sent\": %s, \"id\": %s}\n",
                     JsonString(exchange.method.substr(0, 20)).c_str(), JsonString(exchange.path.substr(0, 200)).c_str(),
                     exchange.status, static_cast<unsigned long long>(exchange.bytes), ms, exchange.sent ? "true" : "false",
                     JsonString(exchange.id).c_str());
        std::fflush(log);
    }

    std::mutex jobsMutex;
    std::map<std::string, std::shared_ptr<Job>> jobs;
    WorkerThreads jobThreads;  // persistent: an engine's office ends with the thread that started it

    // Jobs past their time forgotten, and what the held PDFs take (under jobsMutex).
    std::uint64_t ForgetExpired() {
        const Clock::time_point now = Clock::now();
        const auto ttl = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.jobSeconds));
        std::uint64_t held = 0;
        for (auto it = jobs.begin(); it != jobs.end();) {
            std::lock_guard<std::mutex> lock(it->second->mutex);
            const bool ended = it->second->answer.has_value();
            if (ended && now - it->second->ended > ttl) {
                it = jobs.erase(it);
                continue;
            }
            if (ended) held += it->second->answer->body.size();
            ++it;
        }
        return held;
    }

    // POST /jobs: the document taken, its conversion begun; 202 with where to ask for it.
    HttpAnswer StartJob(const HttpRequest& request, const Work& work) {
        if (draining.load()) return Refuse({503, "stopping", "the service is stopping"});
        if (request.Field("file") == nullptr)
            return Refuse({400, "usage", "send the document as the multipart form field 'file'"});
        try {
            ReadForm(request, options.signer, true);  // fields that do not fit are said now, not when the job is asked for
            if (const HttpRequest::Part* callback = request.Field("callback")) CheckCallback(options.callbacks, callback->content);
        } catch (const Error& error) {
            return Refuse(RefusalFor(error));
        }
        auto job = std::make_shared<Job>();
        job->id = NewJobToken();
        {
            std::lock_guard<std::mutex> lock(jobsMutex);
            if (jobs.size() >= kMaxJobs || ForgetExpired() >= kMaxJobBytes) {
                CountRefusal("jobs-full");
                return TooMany("jobs-full", "as many jobs and results as the service holds; fetch or delete some", 30);
            }
        }
        auto place = std::make_shared<Place>();
        if (std::optional<HttpAnswer> refused = TakePlace(request.clientAddress, *place)) return *refused;
        {
            std::lock_guard<std::mutex> lock(jobsMutex);
            jobs[job->id] = job;
        }
        auto kept = std::make_shared<HttpRequest>(request);
        jobThreads.Post([this, job, kept, work, place] {
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->state = "running";
            }
            JobProgress progress(*job);
            const HttpAnswer answer =
                Converted(*kept, *kept->Field("file"), work, job->cancel, &progress, [&job] { return job->cancel.load(); });
            {
                std::lock_guard<std::mutex> lock(job->mutex);
                job->state = answer.status == 200 ? "done" : "failed";
                job->answer = answer;
                // The PDF is held in memory: the conversion's folder (the document's copy, the
                // engine's layout) goes now, not when the result expires.
                job->answer->keep.reset();
                job->ended = Clock::now();
            }
            if (const HttpRequest::Part* callback = kept->Field("callback")) Call(*job, callback->content, answer);
        });
        HttpAnswer accepted = HttpAnswer::Text(202, "application/json",
                                               "{\"id\": \"" + job->id + "\", \"status\": \"queued\"}\n");
        accepted.headers.emplace_back("Location", "/jobs/" + job->id);
        return accepted;
    }

    // The job's result POSTed to its callback (it stays to be fetched as well); the outcome
    // goes to the log.
    void Call(const Job& job, const std::string& url, const HttpAnswer& answer) {
        const std::string state = answer.status == 200 ? "done" : "failed";
        const std::string why = DeliverCallback(options.callbacks, url, job.id, state, answer.contentType, answer.body);
        std::lock_guard<std::mutex> lock(mutex);
        if (why.empty()) std::fprintf(log, "vantrel serve: job %s: result sent to its callback\n", job.id.c_str());
        else std::fprintf(log, "vantrel serve: job %s: not sent to its callback: %s\n", job.id.c_str(), why.c_str());
        std::fflush(log);
    }

    // GET /jobs/ID: 202 with its progress while it runs; its PDF or its error once ended.
    // DELETE /jobs/ID: cancelled (when it runs) and forgotten.
    HttpAnswer AskJob(const HttpRequest& request, bool remove) {
        const std::string id = request.path.substr(std::string("/jobs/").size());
        std::shared_ptr<Job> job;
        {
            std::lock_guard<std::mutex> lock(jobsMutex);
            ForgetExpired();
            const auto found = jobs.find(id);
            if (found != jobs.end()) job = found->second;
            if (job && remove) jobs.erase(found);
        }
        if (!job) return Refuse({404, "not-found", "no such job (its result may have expired)"});
        if (remove) {
            job->cancel.store(true);
            return HttpAnswer::Text(200, "application/json", "{\"id\": \"" + id + "\", \"status\": \"deleted\"}\n");
        }
        std::lock_guard<std::mutex> lock(job->mutex);
        if (job->answer) return *job->answer;
        return HttpAnswer::Text(202, "application/json",
                                "{\"id\": \"" + id + "\", \"status\": \"" + job->state + "\", \"progress\": " +
                                    JsonString(job->progress) + "}\n");
    }

    std::vector<HttpRoute> Routes() {
        using namespace std::placeholders;
        auto document = [this](Work work) {
            return [this, work](const HttpRequest& request, const HttpLink& link) { return Serve(request, link, work); };
        };
        auto screen = [this](const HttpRequest& request) { return ScreenDocument(request); };
        auto keyed = [this](const HttpRequest& request) { return ScreenKey(request); };
        return {
            {"POST", "/convert", screen, document(std::bind(&Impl::Convert, this, _1, _2, _3, _4, _5)), true},
            {"POST", "/render", screen, document(std::bind(&Impl::Render, this, _1, _2, _3, _4, _5)), true},
            {"POST", "/jobs", screen,
             [this](const HttpRequest& request, const HttpLink&) {
                 return StartJob(request, std::bind(&Impl::Convert, this, _1, _2, _3, _4, _5));
             }},
            {"GET", "/jobs/", keyed, [this](const HttpRequest& request, const HttpLink&) { return AskJob(request, false); }},
            {"DELETE", "/jobs/", keyed,
             [this](const HttpRequest& request, const HttpLink&) { return AskJob(request, true); }},
            {"GET", "/", nullptr,
             [](const HttpRequest&, const HttpLink&) {
                 return HttpAnswer::Text(200, "text/html; charset=utf-8", std::string(WebPage()));
             }},
            {"GET", "/health", nullptr,
             [](const HttpRequest&, const HttpLink&) {
                 return HttpAnswer::Text(200, "application/json", "{\"status\": \"alive\"}\n");
             }},
            {"GET", "/ready", keyed,
             [this](const HttpRequest&, const HttpLink&) {
                 const bool ready = !draining.load() && pool.busy() < pool.engines();
                 return HttpAnswer::Text(ready ? 200 : 503, "application/json",
                                         ready ? "{\"status\": \"ready\"}\n" : "{\"status\": \"busy\"}\n");
             }},
            {"GET", "/metrics", keyed,
             [this](const HttpRequest&, const HttpLink&) {
                 return HttpAnswer::Text(200, "text/plain; version=0.0.4", Metrics());
             }},
        };
    }
};

HttpService::HttpService(ServiceOptions options, std::FILE* log)
    : impl_(std::make_unique<Impl>(std::move(options), log)) {
    Impl& d = *impl_;
    HttpLimits limits = d.options.http;
    limits.bodyBytes = d.options.maxUpload;
    d.server = std::make_unique<HttpServer>(
        limits, d.Routes(),
        [](int status, const std::string& kind, const std::string& message) { return Refuse({status, kind, message}); },
        [&d](const HttpExchange& exchange) { d.Log(exchange); });
}

HttpService::~HttpService() {
    impl_->server->Stop(0);
    impl_->jobThreads.Stop();
}

bool HttpService::Bind(std::string* why) {
    Impl& d = *impl_;
    return d.server->Listen(d.options.host, d.options.port, d.options.tls, why);
}

int HttpService::port() const { return impl_->server->port(); }

bool HttpService::ReplaceTls(const HttpTls& tls, std::string* why) { return impl_->server->ReplaceTls(tls, why); }

void HttpService::Run() {
    Impl& d = *impl_;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.idle.wait(lock, [&d] { return d.stopped; });
}

void HttpService::Drain() {
    Impl& d = *impl_;
    std::call_once(d.drained, [&d] {
        d.draining.store(true);
        {
            std::unique_lock<std::mutex> lock(d.mutex);
            const auto grace =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d.options.graceSeconds));
            if (!d.idle.wait_for(lock, grace, [&d] { return d.active == 0; })) {
                // Past the grace period: what still runs is cancelled (its engine killed).
                d.cancel.store(true);
                std::lock_guard<std::mutex> jobsLock(d.jobsMutex);
                for (auto& [id, job] : d.jobs) job->cancel.store(true);
                d.idle.wait_for(lock, std::chrono::seconds(15), [&d] { return d.active == 0; });
            }
        }
        // The answers being sent go out whole (a client reading slowly has the grace period).
        d.server->Stop(std::max(d.options.graceSeconds, 5.0));
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            d.stopped = true;
        }
        d.idle.notify_all();
    });
}

}  // namespace vantrel

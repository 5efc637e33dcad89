#include "http_service.h"

#include "commands.h"
#include "conversion_form.h"
#include "file_bytes.h"
#include "installed_fonts.h"
#include "resource_limits.h"
#include "page_range.h"
#include "pending_output.h"
#include "converter.h"
#include "output_sink.h"
#include "refusal.h"
#include "private_folder.h"
#include "warnings.h"
#include "word_client.h"

#include <httplib.h>

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <array>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <dirent.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// The largest PDF answered (what `convert --server` takes, and the queue carries at most).
constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t(1) << 30;

// The socket of the connection a request came on: the open socket whose peer is the
// request's remote address and port (the HTTP library does not hand it to handlers).
// -1 when there is none.
int ConnectionSocket(const std::string& address, int port) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    int found = -1;
    while (const dirent* entry = readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd < 0 || fd == dirfd(folder)) continue;
        struct stat status {};
        if (fstat(int(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        char host[NI_MAXHOST], service[NI_MAXSERV];
        if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof host, service, sizeof service,
                        NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            continue;
        if (address == host && std::to_string(port) == service) {
            found = int(fd);
            break;
        }
    }
    closedir(folder);
    return found;
}

// Watches, while a document is converted, for the client going away (its end of the
// connection closed) and for the service cancelling what runs; either sets the
// document's cancel flag, which stops its conversion in any stage (the engine's call is
// cut short). A client that half-closes its connection while it waits counts as gone.
class RequestWatch {
public:
    RequestWatch(const httplib::Request& req, const std::atomic<bool>& serviceCancel)
        : socket_(ConnectionSocket(req.remote_addr, req.remote_port)), serviceCancel_(serviceCancel) {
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
            if (socket_ >= 0) {
                pollfd watched{socket_, POLLRDHUP, 0};
                if (poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                    clientGone_.store(true);
                    cancel_.store(true);
                }
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    const int socket_;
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

// The form's fields, the document left out.
ConversionOptions ReadForm(const httplib::Request& req) {
    FormFields fields;
    for (const auto& [name, field] : req.files)
        if (name != "file") fields.emplace_back(name, field.content);
    return ReadConversionForm(fields);
}

constexpr std::array<double, 9> kDurationBuckets = {0.5, 1, 2, 5, 10, 30, 60, 120, 300};

}  // namespace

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
    httplib::Server server;
    int boundPort = -1;

    std::atomic<bool> draining{false};
    std::atomic<bool> cancel{false};  // past the grace period: what runs is cancelled
    std::mutex mutex;
    std::condition_variable idle;
    int active = 0;  // conversions running or waiting for an engine
    std::once_flag drained;

    std::mutex metricsMutex;
    std::map<std::string, std::uint64_t> outcomes;
    std::uint64_t pages = 0;
    std::array<std::uint64_t, kDurationBuckets.size()> buckets{};
    std::uint64_t durations = 0;
    double durationSum = 0;

    int maxWaiting() const { return options.maxQueue > 0 ? options.maxQueue : 2 * pool.engines(); }

    static void Refuse(httplib::Response& res, const Refusal& refusal) {
        res.status = refusal.status;
        res.set_content(RefusalJson(refusal), "application/json");
    }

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

    // What a request's document becomes: the PDF, written into output; cancel stops it (the
    // client went away, or the service stops).
    using Work = std::function<ConversionResult(const httplib::MultipartFormData& document,
                                                const ConversionOptions& options, OutputSink& output,
                                                const std::atomic<bool>& cancel)>;

    // A document request: refused while stopping or when too many wait; the PDF or the error
    // answered.
    void Serve(const httplib::Request& req, httplib::Response& res, const Work& work) {
        const Clock::time_point start = Clock::now();
        if (draining.load()) return Refuse(res, {503, "stopping", "the service is stopping"});
        if (!req.is_multipart_form_data() || !req.has_file("file"))
            return Refuse(res, {400, "usage", "send the document as the multipart form field 'file'"});
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (active >= pool.engines() + maxWaiting()) {
                res.set_header("Retry-After", "5");
                Refuse(res, {429, "queue-full", "too many documents are waiting; try again shortly"});
                CountRefusal("queue-full");
                return;
            }
            ++active;
        }
        struct Leave {
            Impl& impl;
            ~Leave() {
                {
                    std::lock_guard<std::mutex> lock(impl.mutex);
                    --impl.active;
                }
                impl.idle.notify_all();
            }
        } leave{*this};

        std::string outcome = "failed";
        int pagesWritten = 0;
        RequestWatch watch(req, cancel);
        try {
            const httplib::MultipartFormData document = req.get_file_value("file");
            const ConversionOptions form = ReadForm(req);
            const std::string shown = document.filename.empty() ? "document.pdf" : PdfName(document.filename);
            MemoryOutput output(shown, kMaxAnswerBytes);
            const ConversionResult result = work(document, form, output, watch.cancel());
            pagesWritten = result.pagesWritten;
            auto pdf = std::make_shared<std::vector<std::uint8_t>>(output.Take());
            res.status = 200;
            res.set_header("Content-Disposition", "attachment; filename=\"" + shown + "\"");
            // The conversion's folder goes once the answer has been sent, when the library lets
            // go of the answer: removing its files takes a few file system calls (0.1-0.3 ms
            // each on ext4) that the client need not wait for.
            res.set_content_provider(pdf->size(), "application/pdf",
                                     [pdf, kept = result.workFolder](std::size_t offset, std::size_t length,
                                                                     httplib::DataSink& sink) {
                                         return sink.write(reinterpret_cast<const char*>(pdf->data()) + offset, length);
                                     });
            outcome = "converted";
        } catch (const Error& error) {
            Refusal refusal = RefusalFor(error);
            if (const auto* engine = dynamic_cast<const EngineError*>(&error);
                engine != nullptr && engine->reason() == EngineError::Kind::PasswordNeeded)
                refusal.message += "; send it in the form field document-password";
            outcome = refusal.kind;
            Refuse(res, refusal);
            if (watch.clientGone()) {
                // Nobody to answer: the log says so as proxies do (499, client closed).
                outcome = "cancelled";
                Refuse(res, {499, "cancelled", "the client closed the connection before the document was converted"});
            }
        } catch (const std::bad_alloc&) {
            outcome = "resource";
            Refuse(res, {503, "resource", "not enough memory for the document now"});
        } catch (const std::exception& error) {
            outcome = "internal";
            Refuse(res, {500, "internal", error.what()});
        }
        Count(outcome, pagesWritten, std::chrono::duration<double>(Clock::now() - start).count());
    }

    // A Word document, laid out by an engine of the pool.
    ConversionResult Convert(const httplib::MultipartFormData& document, const ConversionOptions& form,
                             OutputSink& output, const std::atomic<bool>& cancelled) {
        const DocumentSource source{
            "",
            std::span(reinterpret_cast<const std::uint8_t*>(document.content.data()), document.content.size()),
            document.filename.empty() ? "the document" : document.filename.substr(0, 200), std::nullopt};
        return converter.Convert(source, form, output, ConversionControl{&cancelled, nullptr, &warnings});
    }

    // A metafile (EMF, WMF, gzip-compressed either) drawn on a page of its size.
    ConversionResult Render(const httplib::MultipartFormData& document, const ConversionOptions& form,
                            OutputSink& output, const std::atomic<bool>&) {
        auto folder = std::make_shared<PrivateFolder>("picture", "request");
        {
            std::ofstream out(folder->file(), std::ios::binary);
            out.write(document.content.data(), static_cast<std::streamsize>(document.content.size()));
            if (!out) throw OutputError("cannot store the picture: the temporary folder is full");
        }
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
};

namespace {

// When the request being answered on this thread was read (unset for one the library
// refused before it was read whole).
thread_local std::optional<Clock::time_point> requestStart;

// A request's id: the client's X-Request-Id when it is a plain one (letters, digits and
// ".-_:", at most 128), a new one otherwise.
std::string RequestId(const httplib::Request& req) {
    const std::string given = req.get_header_value("X-Request-Id");
    const bool plain = !given.empty() && given.size() <= 128 &&
                       given.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_:") ==
                           std::string::npos;
    if (plain) return given;
    unsigned char bytes[8] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        static std::atomic<std::uint64_t> counter{0};
        const std::uint64_t n = ++counter;
        std::memcpy(bytes, &n, sizeof bytes);
    }
    static const char* const kHex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += kHex[b >> 4];
        id += kHex[b & 15];
    }
    return id;
}

}  // namespace

HttpService::HttpService(ServiceOptions options, std::FILE* log)
    : impl_(std::make_unique<Impl>(std::move(options), log)) {
    Impl& d = *impl_;
    httplib::Server& server = d.server;
    const std::size_t threads = std::size_t(d.pool.engines() + d.maxWaiting() + 4);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(d.options.maxUpload);
    server.set_read_timeout(std::chrono::seconds(30));
    // The answer goes out as its header and then its body: without this, the body waits
    // for the client to acknowledge the header (Nagle's algorithm).
    server.set_tcp_nodelay(true);
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        requestStart = Clock::now();
        // Every answer carries the request's id, which the access log names too.
        res.set_header("X-Request-Id", RequestId(req));
        // The library would inflate a compressed body in memory with no bound but the
        // string's: a 600 KB request became 600 MB. Documents are compressed already.
        const std::string encoding = req.get_header_value("Content-Encoding");
        if (!encoding.empty() && encoding != "identity") {
            Impl::Refuse(res, {415, "usage", "compressed request bodies (Content-Encoding) are not taken; send the document as it is"});
            return httplib::Server::HandlerResponse::Handled;
        }
        // A body without a stated length (chunked) would be read past --max-upload, and so
        // would one that states a length but comes in chunks all the same (the library
        // reads the chunks); two lengths leave it open which one holds.
        if (req.method == "POST" && (!req.has_header("Content-Length") || req.has_header("Transfer-Encoding"))) {
            Impl::Refuse(res, {411, "usage", "send the request with its length (Content-Length), not in chunks"});
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.get_header_value_count("Content-Length") > 1) {
            Impl::Refuse(res, {400, "usage", "send the request with one Content-Length"});
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    using namespace std::placeholders;
    server.Post("/convert", [&d](const httplib::Request& req, httplib::Response& res) {
        d.Serve(req, res, std::bind(&Impl::Convert, &d, _1, _2, _3, _4));
    });
    server.Post("/render", [&d](const httplib::Request& req, httplib::Response& res) {
        d.Serve(req, res, std::bind(&Impl::Render, &d, _1, _2, _3, _4));
    });
    server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"status\": \"alive\"}\n", "application/json");
    });
    server.Get("/ready", [&d](const httplib::Request&, httplib::Response& res) {
        const bool ready = !d.draining.load() && d.pool.busy() < d.pool.engines();
        res.status = ready ? 200 : 503;
        res.set_content(ready ? "{\"status\": \"ready\"}\n" : "{\"status\": \"busy\"}\n", "application/json");
    });
    server.Get("/metrics", [&d](const httplib::Request&, httplib::Response& res) {
        res.set_content(d.Metrics(), "text/plain; version=0.0.4");
    });
    // Statuses the library answers itself (413, 404, 400) get a body like every other error.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        const char* kind = res.status == 413 ? "too-large" : res.status == 404 ? "not-found" : "usage";
        const std::string message = res.status == 413   ? "the request is larger than the service takes"
                                    : res.status == 404 ? "no such address; POST /convert, POST /render, GET /health, /ready, /metrics"
                                                        : "the request cannot be read";
        Impl::Refuse(res, {res.status, kind, message});
    });
    server.set_logger([&d](const httplib::Request& req, const httplib::Response& res) {
        // A request the library refused before it was read was never timed: no "ms".
        char ms[32] = "null";
        if (requestStart)
            std::snprintf(ms, sizeof ms, "%.1f", std::chrono::duration<double, std::milli>(Clock::now() - *requestStart).count());
        requestStart.reset();
        // The bytes of the answer's body, a PDF sent from memory included.
        const std::size_t bytes = res.body.empty() ? res.content_length_ : res.body.size();
        const std::string id = res.get_header_value("X-Request-Id");
        // The path only: never the query, the form or the document.
        std::fprintf(d.log, "{\"method\": %s, \"path\": %s, \"status\": %d, \"bytes\": %zu, \"ms\": %s, \"id\": %s}\n",
                     JsonString(req.method).c_str(), JsonString(req.path.substr(0, 200)).c_str(), res.status, bytes, ms,
                     id.empty() ? "null" : JsonString(id).c_str());
        std::fflush(d.log);
    });
}

HttpService::~HttpService() {
    impl_->server.stop();
}

bool HttpService::Bind(std::string* why) {
    Impl& d = *impl_;
    if (d.options.port == 0) {
        d.boundPort = d.server.bind_to_any_port(d.options.host);
    } else {
        d.boundPort = d.server.bind_to_port(d.options.host, d.options.port) ? d.options.port : -1;
    }
    if (d.boundPort <= 0 && why != nullptr)
        *why = "cannot listen on " + d.options.host + ":" + std::to_string(d.options.port) +
               " (in use, or not an address of this machine)";
    return d.boundPort > 0;
}

int HttpService::port() const { return impl_->boundPort; }

void HttpService::Run() { impl_->server.listen_after_bind(); }

void HttpService::Drain() {
    Impl& d = *impl_;
    std::call_once(d.drained, [&d] {
        d.draining.store(true);
        std::unique_lock<std::mutex> lock(d.mutex);
        const auto grace = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(d.options.graceSeconds));
        if (!d.idle.wait_for(lock, grace, [&d] { return d.active == 0; })) {
            // Past the grace period: what still runs is cancelled (its engine killed).
            d.cancel.store(true);
            d.idle.wait_for(lock, std::chrono::seconds(15), [&d] { return d.active == 0; });
        }
        lock.unlock();
        d.server.stop();
    });
}

}  // namespace vantrel

// vantrel serve as its users meet it: the real program on a free loopback port, spoken to
// over real HTTP, stopped with SIGTERM.
#include "docx_builder.h"
#include "office_encryption.h"
#include "office_process.h"
#include "pdf_inspection.h"
#include "structure_inspection.h"
#include "refusal.h"
#include "served.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

using namespace vantrel;
using namespace vantrel::served;

namespace {

// Every error says whether to send the request again: what a queue, a stop or a time limit
// refused may pass later; what the request itself holds fails again. The words read back.
TEST(Serve, ErrorsSayWhetherToRetry) {
    const struct {
        int status;
        const char* kind;
        bool retry;
    } cases[] = {
        {400, "usage", false},     {413, "too-large", false}, {415, "not-a-document", false},
        {422, "password", false},  {422, "engine", false},    {429, "queue-full", true},
        {503, "stopping", true},   {503, "resource", true},   {504, "timeout", true},
    };
    for (const auto& c : cases) {
        const std::string json = RefusalJson({c.status, c.kind, "words \"quoted\""});
        EXPECT_NE(json.find(std::string("\"retry\": ") + (c.retry ? "true" : "false")), std::string::npos) << json;
        Refusal back{0, "", ""};
        ASSERT_TRUE(ReadRefusalJson(json, back)) << json;
        EXPECT_EQ(back.kind, c.kind);
        EXPECT_EQ(back.message, "words \"quoted\"");
    }
}

TEST(Serve, ConvertsOverHttpAndAnswersErrorsAsJson) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--max-upload", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(120));
    const std::string sample = Bytes(SampleDocument());

    // A document with options, a password among them.
    auto converted = client.Post("/convert", Form(sample, "Quarterly report.docx",
                                                  {{"title", "Served title"}, {"encrypt", "128"},
                                                   {"user-password", "open-sesame-4711"}, {"pages", "1-2"}}));
    // An archival one: the same field as the command line's option.
    auto archived = client.Post("/convert", Form(sample, "a.docx", {{"pdfa", "3b"}, {"pages", "1"}}));
    ASSERT_TRUE(archived);
    EXPECT_EQ(archived->status, 200) << archived->body;
    EXPECT_EQ(archived->body.substr(0, 8), "%PDF-1.7");
    EXPECT_NE(archived->body.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);
    // An accessible one: the engine's structure carried, the claims made.
    auto accessible = client.Post("/convert", Form(sample, "Untitled.docx", {{"pdfua", "true"}, {"pages", "2"}}));
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->status, 200) << accessible->body;
    const std::string tagged = dir.Write("accessible.pdf", accessible->body);
    EXPECT_EQ(Lines(StructureProblems(tagged)), "");
    EXPECT_NE(RunCommand("pdfinfo -struct-text " + Quote(tagged)).output.find("\"Details\""), std::string::npos);
    ASSERT_TRUE(converted) << service.Log();
    EXPECT_EQ(converted->status, 200) << converted->body;
    EXPECT_EQ(converted->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(converted->get_header_value("Content-Disposition"), "attachment; filename=\"Quarterly report.pdf\"");
    const std::string pdf = dir.Write("served.pdf", converted->body);
    const std::string info = RunCommand("pdfinfo -upw open-sesame-4711 " + Quote(pdf)).output;
    EXPECT_NE(info.find("Served title"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;

    const struct {
        const char* name;
        httplib::MultipartFormDataItems form;
        int status;
        const char* kind;
    } refusals[] = {
        {"not a Word document", Form("just some text\n", "notes.docx"), 415, "not-a-document"},
        {"an unknown field", Form(sample, "a.docx", {{"bogus", "1"}}), 400, "usage"},
        {"a field naming a file here", Form(sample, "a.docx", {{"user-password-file", "/etc/passwd"}}), 400, "usage"},
        {"a wrong option value", Form(sample, "a.docx", {{"encrypt", "77"}}), 400, "usage"},
        {"a password without encryption", Form(sample, "a.docx", {{"user-password", "x"}}), 400, "usage"},
        {"PDF/A encrypted", Form(sample, "a.docx", {{"pdfa", "2b"}, {"encrypt", "128"}}), 400, "usage"},
        {"a password holding a NUL", Form(sample, "a.docx", {{"encrypt", "128"}, {"user-password", std::string("ab\0cd", 5)}}),
         400, "usage"},
        {"a protected document without its password",
         Form(FileBytes(std::string(VANTREL_TEST_DOCUMENTS) + "/protected.doc"), "protected.doc"), 422, "password"},
        {"a protected .docx without its password", Form(Bytes(AgileEncryptedDocx(SampleDocument(), "pw")), "p.docx"), 422,
         "password"},
        {"larger than the service takes", Form(std::string(1200000, 'x'), "big.docx"), 413, "too-large"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        auto answer = client.Post("/convert", r.form);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, r.status) << answer->body;
        EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << answer->body;
        EXPECT_NE(answer->body.find("\"kind\": \"" + std::string(r.kind) + "\""), std::string::npos) << answer->body;
        EXPECT_NE(answer->body.find("\"error\": \""), std::string::npos) << answer->body;
        // None of these succeeds when sent again as it is.
        EXPECT_NE(answer->body.find("\"retry\": false"), std::string::npos) << answer->body;
    }
    // A protected document is told how to send its password here.
    auto protectedDoc = client.Post("/convert", Form(FileBytes(std::string(VANTREL_TEST_DOCUMENTS) + "/protected.doc"), "p.doc"));
    ASSERT_TRUE(protectedDoc);
    EXPECT_NE(protectedDoc->body.find("send it in the form field document-password"), std::string::npos) << protectedDoc->body;
    EXPECT_EQ(protectedDoc->body.find("--document-password-file"), std::string::npos) << protectedDoc->body;
    // Every answer names its request: the client's id when it gives a plain one, a new one
    // otherwise; the access log names it too.
    auto named = client.Get("/health", {{"X-Request-Id", "trace-4711.a"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->get_header_value("X-Request-Id"), "trace-4711.a");
    auto unnamed = client.Get("/health", {{"X-Request-Id", "no spaces or \"quotes\""}});
    ASSERT_TRUE(unnamed);
    EXPECT_TRUE(std::regex_match(unnamed->get_header_value("X-Request-Id"), std::regex("[0-9a-f]{16}")))
        << unnamed->get_header_value("X-Request-Id");
    // Bodies the service would read past its upload limit: compressed (inflated in memory)
    // or without a stated length.
    // The service answers before it reads the body and closes the connection: a client
    // still writing may see the close before the answer. Either way the log has the status.
    auto compressed = client.Post("/convert", {{"Content-Encoding", "gzip"}}, std::string(2000, 'x'),
                                  "multipart/form-data; boundary=b");
    if (compressed) {
        EXPECT_EQ(compressed->status, 415) << compressed->body;
    }
    auto chunked = client.Post(
        "/convert",
        [](std::size_t offset, httplib::DataSink& sink) {
            if (offset < 3000) sink.write(std::string(1000, 'x').data(), 1000);
            else sink.done();
            return true;
        },
        "multipart/form-data; boundary=b");
    if (chunked) {
        EXPECT_EQ(chunked->status, 411) << chunked->body;
    }
    // A length that the body then ignores (chunks all the same), and two lengths.
    EXPECT_EQ(RawRequest(service.port(), "POST /convert HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n"
                                         "Transfer-Encoding: chunked\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n"
                                         "400\r\n" + std::string(1024, 'x') + "\r\n"),
              "HTTP/1.1 411 Length Required");
    const std::string form = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.docx\"\r\n\r\nhello\r\n--b--\r\n";
    const std::string length = "Content-Length: " + std::to_string(form.size()) + "\r\n";
    EXPECT_EQ(RawRequest(service.port(), "POST /convert HTTP/1.1\r\nHost: x\r\n" + length + length +
                                             "Content-Type: multipart/form-data; boundary=b\r\n\r\n" + form),
              "HTTP/1.1 400 Bad Request");

    // Metafiles drawn on pages of their own.
    auto rendered = client.Post("/render", Form(FileBytes(std::string(VANTREL_SAMPLES) + "/polyline-and-text.emf"),
                                                "drawing.emf", {{"footer", "rendered footer"}}));
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->status, 200) << rendered->body;
    EXPECT_NE(RunCommand("pdftotext " + Quote(dir.Write("drawing.pdf", rendered->body)) + " -").output.find("rendered footer"),
              std::string::npos);
    auto notMetafile = client.Post("/render", Form(sample, "a.emf"));
    ASSERT_TRUE(notMetafile);
    EXPECT_EQ(notMetafile->status, 415) << notMetafile->body;
    EXPECT_NE(notMetafile->body.find("\"kind\": \"not-a-metafile\""), std::string::npos) << notMetafile->body;

    auto missing = client.Post("/convert", "plain body", "text/plain");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 400);

    auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    auto ready = client.Get("/ready");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    for (const char* line : {"vantrel_conversions_total{outcome=\"converted\"} 4", "vantrel_pages_total 5",
                             "vantrel_conversions_total{outcome=\"usage\"} 6", "vantrel_queue_length 0",
                             "vantrel_conversion_duration_seconds_count 15", "vantrel_engine_restarts_total{cause="})
        EXPECT_NE(metrics->body.find(line), std::string::npos) << line << "\n" << metrics->body;

    // One access line per request; no password, field or document text in the log.
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    const std::string log = service.Log();
    EXPECT_NE(log.find("{\"method\": \"POST\", \"path\": \"/convert\", \"status\": 200, \"bytes\": "), std::string::npos)
        << log;
    for (const char* refused : {"\"status\": 415, \"bytes\": 133", "\"status\": 411, \"bytes\": 111"})
        EXPECT_NE(log.find(refused), std::string::npos) << refused << "\n" << log;
    // The PDF's bytes are counted though it is sent from memory.
    EXPECT_EQ(log.find("\"status\": 200, \"bytes\": 0,"), std::string::npos) << log;
    EXPECT_NE(log.find("\"id\": \"trace-4711.a\"}"), std::string::npos) << log;
    for (const char* secret : {"open-sesame-4711", "Served title", "just some text", "/etc/passwd", "rendered footer"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    EXPECT_FALSE(service.TemporaryFilesLeft());
}

// Too many documents at once: the ones past the queue are told to come back (429 with
// Retry-After). SIGTERM: what runs finishes, what comes after is refused, the service ends
// with nothing left behind.
TEST(Serve, QueueLimitAndDrainOnSigterm) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--max-queue", "1", "--grace", "60"});
    ASSERT_GT(service.port(), 0) << service.Log();
    const std::string sample = Bytes(SampleDocument());
    auto post = [&](const std::string& document) {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(std::chrono::seconds(120));
        auto answer = client.Post("/convert", Form(document, "doc.docx"));
        return answer ? answer->status : -1;
    };
    // Three at once on one engine with room for one waiting: the third is sent away.
    std::vector<std::future<int>> answers;
    for (int i = 0; i < 3; ++i) {
        answers.push_back(std::async(std::launch::async, post, sample));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::vector<int> statuses;
    for (auto& a : answers) statuses.push_back(a.get());
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 200, 429}));
    // The refusal is counted; nothing waits now.
    {
        httplib::Client client("127.0.0.1", service.port());
        auto metrics = client.Get("/metrics");
        ASSERT_TRUE(metrics);
        EXPECT_NE(metrics->body.find("vantrel_conversions_total{outcome=\"queue-full\"} 1"), std::string::npos)
            << metrics->body;
        EXPECT_NE(metrics->body.find("vantrel_queue_length 0"), std::string::npos) << metrics->body;
    }

    // A conversion running when SIGTERM comes still finishes.
    auto running = std::async(std::launch::async, post, sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto stopped = std::async(std::launch::async, [&service] { return service.Stop(90); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int late = post(sample);
    EXPECT_TRUE(late == 503 || late == -1) << late;  // refused, or no longer listening
    EXPECT_EQ(running.get(), 200);
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), 0) << service.Log();
    EXPECT_NE(service.Log().find("vantrel serve: stopped"), std::string::npos) << service.Log();
    EXPECT_FALSE(service.TemporaryFilesLeft());
}

// A job: taken at once (202, where to ask), answered with its progress while it runs and
// with its PDF once done; one that is deleted is gone; fields that do not fit are said at
// once; an unknown id is 404.
TEST(Serve, JobsConvertApartFromTheirRequests) {
    TempDir dir;
    Service service(dir, {"--jobs", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(60));
    const std::string sample = Bytes(SampleDocument());
    auto accepted = client.Post("/jobs", Form(sample, "Report.docx", {{"title", "Job title"}}));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 202) << accepted->body;
    const std::string location = accepted->get_header_value("Location");
    ASSERT_TRUE(std::regex_match(location, std::regex("/jobs/[0-9a-f]{32}"))) << location;
    EXPECT_NE(accepted->body.find(location.substr(6)), std::string::npos);
    int status = 0;
    std::string pdf;
    for (int i = 0; i < 1200 && status != 200; ++i) {
        auto asked = client.Get(location);
        ASSERT_TRUE(asked);
        status = asked->status;
        if (status == 202) {
            EXPECT_TRUE(asked->body.find("\"status\": \"queued\"") != std::string::npos ||
                        asked->body.find("\"status\": \"running\"") != std::string::npos)
                << asked->body;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
            ASSERT_EQ(status, 200) << asked->body;
            EXPECT_EQ(asked->get_header_value("Content-Disposition"), "attachment; filename=\"Report.pdf\"");
            pdf = asked->body;
        }
    }
    ASSERT_EQ(status, 200);
    EXPECT_NE(RunCommand("pdfinfo " + Quote(dir.Write("job.pdf", pdf))).output.find("Job title"), std::string::npos);
    // Asked again: the same PDF, until it is deleted.
    auto again = client.Get(location);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    auto deleted = client.Delete(location);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200) << deleted->body;
    const struct {
        const char* name;
        int status;
        std::function<httplib::Result()> ask;
    } cases[] = {
        {"a deleted job", 404, [&] { return client.Get(location); }},
        {"an unknown id", 404, [&] { return client.Get("/jobs/0123456789abcdef0123456789abcdef"); }},
        {"deleting an unknown id", 404, [&] { return client.Delete("/jobs/nothing"); }},
        {"a field that does not fit", 400, [&] { return client.Post("/jobs", Form(sample, "a.docx", {{"encrypt", "77"}})); }},
        {"no form", 400, [&] { return client.Post("/jobs", "plain body", "text/plain"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = c.ask();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        EXPECT_NE(answer->body.find("\"error\": "), std::string::npos) << answer->body;
    }
    // A job deleted while it runs is cancelled in whatever stage it is.
    auto running = client.Post("/jobs", Form(Bytes(ZipBombDocx(400'000)), "long.docx"));
    ASSERT_TRUE(running);
    ASSERT_EQ(running->status, 202);
    auto cancelled = client.Delete(running->get_header_value("Location"));
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->status, 200);
    bool counted = false;
    for (int i = 0; i < 300 && !counted; ++i) {
        auto metrics = client.Get("/metrics");
        counted = metrics && metrics->body.find("vantrel_conversions_total{outcome=\"cancelled\"} 1") != std::string::npos;
        if (!counted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(counted) << service.Log();
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    EXPECT_FALSE(service.TemporaryFilesLeft());
}

namespace {

// A receiver of callbacks on loopback: what it was sent, waited for without fixed sleeps.
class CallbackReceiver {
public:
    struct Call {
        std::string body, contentType, job, status, signature;
    };
    CallbackReceiver() {
        server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                calls_.push_back({request.body, request.get_header_value("Content-Type"), request.get_header_value("X-Vantrel-Job"),
                                  request.get_header_value("X-Vantrel-Status"), request.get_header_value("X-Vantrel-Signature")});
            }
            called_.notify_all();
            response.set_content("thanks", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CallbackReceiver() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    // The calls once there are count of them (or what came within the seconds).
    std::vector<Call> WaitFor(std::size_t count, int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        called_.wait_for(lock, std::chrono::seconds(seconds), [&] { return calls_.size() >= count; });
        return calls_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable called_;
    std::vector<Call> calls_;
};

std::string Hmac(const std::string& key, const std::string& body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(body.data()), body.size(),
         digest, &length);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The service's log once it holds text, or as it is after the seconds.
std::string LogWith(const Service& service, const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string log = service.Log();
    while (log.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = service.Log();
    }
    return log;
}

}  // namespace

// A job's result POSTed to its callback, signed with the operator's key; only to the hosts
// the operator allows, and to a local address only when that address is listed.
TEST(Serve, JobCallbacksGoOnlyWhereAllowed) {
    TempDir dir;
    CallbackReceiver receiver;
    const std::string key = "operator's callback key";
    const std::string keyFile = dir.Write("callback.key", key + "\n");
    Service service(dir, {"--jobs", "1", "--callback-allow", "127.0.0.1,localhost", "--callback-key-file", keyFile});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(60));
    const std::string hook = "http://127.0.0.1:" + std::to_string(receiver.port()) + "/hook";
    auto converted = client.Post("/jobs", Form(Bytes(SampleDocument()), "Report.docx", {{"pages", "1"}, {"callback", hook}}));
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->status, 202) << converted->body;
    auto failed = client.Post("/jobs", Form("no document at all\n", "notes.docx", {{"callback", hook}}));
    ASSERT_TRUE(failed);
    ASSERT_EQ(failed->status, 202) << failed->body;
    const std::vector<CallbackReceiver::Call> calls = receiver.WaitFor(2, 120);
    ASSERT_EQ(calls.size(), 2u) << service.Log();
    for (const CallbackReceiver::Call& call : calls) {
        SCOPED_TRACE(call.status);
        EXPECT_EQ(call.signature, "sha256=" + Hmac(key, call.body));
        if (call.status == "done") {
            EXPECT_EQ(call.job, converted->get_header_value("Location").substr(6));
            EXPECT_EQ(call.contentType, "application/pdf");
            EXPECT_EQ(call.body.substr(0, 5), "%PDF-");
        } else {
            EXPECT_EQ(call.status, "failed");
            EXPECT_EQ(call.job, failed->get_header_value("Location").substr(6));
            EXPECT_NE(call.body.find("\"error\": "), std::string::npos) << call.body;
        }
    }
    // The result is still there to be fetched.
    auto fetched = client.Get(converted->get_header_value("Location"));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);

    const struct {
        const char* name;
        httplib::MultipartFormDataItems form;
        const char* path;
        const char* says;
    } refusals[] = {
        {"a host not allowed", Form("x", "a.docx", {{"callback", "http://example.org/hook"}}), "/jobs", "does not call"},
        {"not an address", Form("x", "a.docx", {{"callback", "file:///etc/passwd"}}), "/jobs", "takes an http://"},
        {"a callback to a conversion", Form("x", "a.docx", {{"callback", hook}}), "/convert", "goes with POST /jobs"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        auto answer = client.Post(r.path, r.form);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400) << answer->body;
        EXPECT_NE(answer->body.find(r.says), std::string::npos) << answer->body;
    }
}

TEST(Serve, CallbacksToLocalAddressesNeedThoseAddressesListed) {
    TempDir dir;
    CallbackReceiver receiver;
    const std::string keyFile = dir.Write("callback.key", "k\n");
    // localhost is allowed as a name, but what it resolves to is this machine: not listed.
    Service service(dir, {"--jobs", "1", "--callback-allow", "localhost", "--callback-key-file", keyFile});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    const std::string hook = "http://localhost:" + std::to_string(receiver.port()) + "/hook";
    auto accepted = client.Post("/jobs", Form("no document at all\n", "notes.docx", {{"callback", hook}}));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 202) << accepted->body;
    const std::string log = LogWith(service, "not sent to its callback", 60);
    EXPECT_NE(log.find("a local address the service sends nothing to"), std::string::npos) << log;
    EXPECT_TRUE(receiver.WaitFor(1, 0).empty());
    // A service started without callbacks refuses the field.
    TempDir other;
    Service plain(other, {"--jobs", "1"});
    ASSERT_GT(plain.port(), 0) << plain.Log();
    httplib::Client plainClient("127.0.0.1", plain.port());
    auto refused = plainClient.Post("/jobs", Form("x", "a.docx", {{"callback", hook}}));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("makes no callbacks"), std::string::npos) << refused->body;
}

// A job's result is forgotten --job-ttl seconds after it ended: 404 then.
TEST(Serve, JobResultsExpire) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--job-ttl", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    auto accepted = client.Post("/jobs", Form("no document at all\n", "notes.docx"));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->status, 202);
    const std::string location = accepted->get_header_value("Location");
    std::vector<int> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end && (seen.empty() || seen.back() != 404)) {
        auto asked = client.Get(location);
        ASSERT_TRUE(asked);
        if (seen.empty() || seen.back() != asked->status) seen.push_back(asked->status);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Running (or not yet), then its error as the conversion answered it, then nothing.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), 404);
    EXPECT_EQ(seen[seen.size() - 2], 415);
}

// Several documents of one request merged into one PDF with merge=true.
TEST(Serve, MergesTheDocumentsOfARequest) {
    TempDir dir;
    Service service(dir, {"--jobs", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(120));
    const std::string headers = FileBytes((CorpusDir() / "docx" / "pandoc-headers.docx").string());
    const std::string links = FileBytes((CorpusDir() / "docx" / "pandoc-links.docx").string());
    httplib::MultipartFormDataItems form = {{"file", headers, "pandoc-headers.docx", "application/octet-stream"},
                                            {"file", links, "pandoc-links.docx", "application/octet-stream"},
                                            {"merge", "true", "", ""}};
    auto merged = client.Post("/convert", form);
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->status, 200) << merged->body;
    EXPECT_EQ(merged->get_header_value("Content-Disposition"), "attachment; filename=\"merged.pdf\"");
    const std::string pdf = dir.Write("merged.pdf", merged->body);
    EXPECT_NE(RunCommand("pdfinfo " + Quote(pdf)).output.find("Pages:           2"), std::string::npos);
    const std::string outline = RunCommand("/usr/bin/python3 -c " + Quote("import pikepdf,sys\nwith pikepdf.open(sys.argv[1]).open_outline() as o: print([t.title for t in o.root])") +
                                           " " + Quote(pdf)).output;
    EXPECT_EQ(outline, "['pandoc-headers', 'pandoc-links']\n");
    form.pop_back();
    auto refused = client.Post("/convert", form);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_NE(refused->body.find("send merge=true"), std::string::npos) << refused->body;
    // The command line asks the service the same.
    const std::string fromCli = (dir.path() / "from-cli.pdf").string();
    const CommandResult sent = RunCommand(Quote(VANTREL_BINARY) + " convert -q --merge --server http://127.0.0.1:" +
                                          std::to_string(service.port()) + " " +
                                          Quote((CorpusDir() / "docx" / "pandoc-headers.docx").string()) + " " +
                                          Quote((CorpusDir() / "docx" / "pandoc-links.docx").string()) + " -o " + Quote(fromCli) + " 2>&1");
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_NE(RunCommand("pdfinfo " + Quote(fromCli)).output.find("Pages:           2"), std::string::npos);
}

// The web page at GET /, as a person uses it: in Debian's chromium driven by puppeteer-core
// (tests/browser), a document converted and downloaded, a file that is no document
// answered in words, every field labelled.
TEST(Serve, WebPageInABrowser) {
    TempDir dir;
    Service service(dir, {"--jobs", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    const std::string url = "http://127.0.0.1:" + std::to_string(service.port()) + "/";
    httplib::Client client("127.0.0.1", service.port());
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("<label for=\"files\">"), std::string::npos);
    EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page needs nothing from elsewhere";
    const std::string document = dir.Write("Browser.docx", SampleDocument());
    const std::string text = dir.Write("notes.docx", "just some text\n");
    const CommandResult browser = RunCommand("cd " + Quote(VANTREL_BROWSER_TESTS) + " && node web_page_test.mjs " + Quote(url) +
                                             " " + Quote(document) + " " + Quote(text) + " 2>&1");
    EXPECT_EQ(browser.status, 0) << browser.output;
    EXPECT_NE(browser.output.find("ok"), std::string::npos) << browser.output;
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    EXPECT_FALSE(service.TemporaryFilesLeft());
}

// SIGKILL of the service: its engines die with it.
TEST(Serve, EnginesDieWithAKilledService) {
    TempDir dir;
    Service service(dir, {"--jobs", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(120));
    auto converted = client.Post("/convert", Form(Bytes(SampleDocument()), "a.docx"));
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->status, 200);
    // The engine runs (its profile lies under the service's temporary folder). The pattern's
    // first character in brackets keeps the shell running pgrep from matching itself.
    const std::string tmp = (dir.path() / "tmp").string();
    const std::string pattern = "[" + tmp.substr(0, 1) + "]" + tmp.substr(1);
    EXPECT_FALSE(RunCommand("pgrep -f " + Quote(pattern)).output.empty());
    service.Kill();
    std::string left;
    for (int i = 0; i < 100; ++i) {
        left = RunCommand("pgrep -af " + Quote(pattern)).output;
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(left.empty()) << left;
}

// Many clients at once on two engines: every request answered with its own PDF, nothing
// left in the temporary folder; the command line's --server sends to the same service.
TEST(Serve, ManyClientsAndTheCommandLine) {
    TempDir dir;
    Service service(dir, {"--jobs", "2", "--max-queue", "50"});
    ASSERT_GT(service.port(), 0) << service.Log();
    const std::string sample = Bytes(SampleDocument());
    constexpr int kClients = 5, kEach = 10;
    auto client = [&](int id) {
        httplib::Client http("127.0.0.1", service.port());
        http.set_read_timeout(std::chrono::seconds(300));
        std::vector<std::string> problems;
        for (int i = 0; i < kEach; ++i) {
            const std::string title = "client " + std::to_string(id) + " document " + std::to_string(i);
            auto answer = http.Post("/convert", Form(sample, "doc.docx", {{"title", title}, {"pages", "2"}}));
            if (!answer) problems.push_back(title + ": no answer");
            else if (answer->status != 200 || answer->body.compare(0, 5, "%PDF-") != 0)
                problems.push_back(title + ": " + std::to_string(answer->status) + " " + answer->body.substr(0, 200));
            else if (id == 0 && RunCommand("pdfinfo " + Quote(dir.Write("c0.pdf", answer->body))).output.find(title) ==
                                    std::string::npos)
                problems.push_back(title + ": another document's PDF");
        }
        return problems;
    };
    std::vector<std::future<std::vector<std::string>>> clients;
    for (int id = 0; id < kClients; ++id) clients.push_back(std::async(std::launch::async, client, id));
    for (auto& c : clients) EXPECT_EQ(c.get(), std::vector<std::string>{});

    // The command line as a client: options (a password file among them) and exit statuses.
    const std::string url = "http://127.0.0.1:" + std::to_string(service.port());
    const std::string doc = dir.Write("Report.docx", SampleDocument());
    const std::string password = dir.Write("password.txt", "served-secret\n");
    const std::string out = (dir.path() / "out").string();
    CommandResult sent = RunCommand(std::string(VANTREL_BINARY) + " convert --server " + url + " " + Quote(doc) +
                                    " -d " + Quote(out) + " --pages 1 --title 'Sent title' --encrypt aes256 "
                                    "--user-password-file " + Quote(password));
    EXPECT_EQ(sent.status, 0) << sent.output;
    const std::string info = RunCommand("pdfinfo -upw served-secret " + Quote(out + "/Report.pdf")).output;
    EXPECT_NE(info.find("Sent title"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    const struct {
        const char* name;
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"a protected document", Quote(std::string(VANTREL_TEST_DOCUMENTS) + "/protected.doc") + " -o " +
                                     Quote((dir.path() / "p.pdf").string()),
         3, "protected.doc"},
        {"the output exists", Quote(doc) + " -d " + Quote(out), 1, "add --force"},
        {"an engine setting", Quote(doc) + " -o x.pdf --time-limit 5", 2, "--time-limit is a setting of the service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result =
            RunCommand(std::string(VANTREL_BINARY) + " convert --server " + url + " " + c.arguments);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    }
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    EXPECT_FALSE(service.TemporaryFilesLeft());
    const CommandResult gone = RunCommand(std::string(VANTREL_BINARY) + " convert --server " + url + " " + Quote(doc) +
                                          " -o " + Quote((dir.path() / "gone.pdf").string()));
    EXPECT_EQ(gone.status, 1) << gone.output;
    EXPECT_NE(gone.output.find("Report.docx: cannot reach the service at " + url), std::string::npos) << gone.output;
}

// A document the engine cannot lay out within the time limit, on the first engine and on
// a fresh one: 504, and the service goes on.
TEST(Serve, PastTheTimeLimitIs504) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--time-limit", "4"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(120));
    auto slow = client.Post("/convert", Form(Bytes(ZipBombDocx(400'000)), "long.docx"));
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->status, 504) << slow->body;
    EXPECT_NE(slow->body.find("\"kind\": \"timeout\""), std::string::npos) << slow->body;
    EXPECT_NE(slow->body.find("\"retry\": true"), std::string::npos) << slow->body;  // once: a load may pass
    auto next = client.Post("/convert", Form(Bytes(SampleDocument()), "a.docx"));
    ASSERT_TRUE(next) << httplib::to_string(next.error()) << "\n" << service.Log();
    EXPECT_EQ(next->status, 200) << next->body;
    // The same document again is refused as it was the first time, without being tried
    // (which would take two time limits).
    const auto start = std::chrono::steady_clock::now();
    auto again = client.Post("/convert", Form(Bytes(ZipBombDocx(400'000)), "again.docx"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 504) << again->body;
    EXPECT_NE(again->body.find("\"kind\": \"timeout\""), std::string::npos) << again->body;
    EXPECT_NE(again->body.find("\"retry\": false"), std::string::npos) << again->body;  // it would be the same
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("vantrel_conversions_total{outcome=\"timeout\"} 2"), std::string::npos) << metrics->body;
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    EXPECT_FALSE(service.TemporaryFilesLeft());
}

// A client that goes away while its document is converted cancels it in whatever stage it
// is: here the engine hangs (stopped), and is killed at once instead of at the time limit;
// the log says 499, and the next document is converted on a fresh engine.
TEST(Serve, ClientGoneCancelsItsDocument) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--time-limit", "100"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(120));
    const std::string sample = Bytes(SampleDocument());
    auto warm = client.Post("/convert", Form(sample, "warm.docx"));
    ASSERT_TRUE(warm);
    ASSERT_EQ(warm->status, 200) << warm->body;
    const std::vector<int> office = service.OfficeProcesses();
    ASSERT_FALSE(office.empty());
    for (const int pid : office) kill(pid, SIGSTOP);  // the engine hangs from here on
    const auto start = std::chrono::steady_clock::now();
    {
        httplib::Client impatient("127.0.0.1", service.port());
        impatient.set_read_timeout(std::chrono::seconds(2));
        EXPECT_FALSE(impatient.Post("/convert", Form(sample, "gone.docx")));  // it stopped waiting
    }
    bool cancelled = false;
    while (!cancelled && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto metrics = client.Get("/metrics");
        cancelled = metrics && metrics->body.find("vantrel_conversions_total{outcome=\"cancelled\"} 1") != std::string::npos;
    }
    EXPECT_TRUE(cancelled) << service.Log();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 15.0);
    for (const int pid : office) {
        std::string line;
        ProcessState(pid, &line);
        EXPECT_TRUE(ProcessEnded(pid)) << "the stopped engine " << pid << " is still there: " << line;
    }
    EXPECT_NE(service.Log().find("\"status\": 499"), std::string::npos) << service.Log();
    auto next = client.Post("/convert", Form(sample, "next.docx"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    EXPECT_FALSE(service.TemporaryFilesLeft());
}

}  // namespace

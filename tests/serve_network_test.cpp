// vantrel serve against clients that do not play fair: slow ones, oversized ones, pipelined
// and smuggled requests, clients without a key, a stop while answers are still being read.
// All over real loopback sockets to the real program.
#include "docx_builder.h"
#include "pdf_inspection.h"
#include "served.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <sstream>

using namespace vantrel;
using namespace vantrel::served;

namespace {

using Clock = std::chrono::steady_clock;

// A connection to the service on loopback, made from the given loopback address (all of
// 127/8 reaches the service; the address is what its per-client limits count).
int Connect(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the service has closed the connection (or reset it), reading what it sent.
bool ClosedByPeer(int fd) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 0) <= 0) return false;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// What the service sends on the connection until whole says it is all there, the
// connection closes or the seconds pass.
std::string ReadUntil(int fd, double seconds, const std::function<bool(const std::string&)>& whole) {
    std::string answer;
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until && !whole(answer)) {
        pollfd wait{fd, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    return answer;
}

// Everything the service sends on the connection until it closes it or the seconds pass.
std::string ReadAll(int fd, double seconds) {
    return ReadUntil(fd, seconds, [](const std::string&) { return false; });
}

// One answer: its head and as much body as its Content-Length says (or what came before the
// connection closed or the seconds passed).
std::string ReadAnswer(int fd, double seconds) {
    return ReadUntil(fd, seconds, [](const std::string& answer) {
        const std::size_t head = answer.find("\r\n\r\n");
        if (head == std::string::npos) return false;
        std::smatch length;
        const std::string header = answer.substr(0, head);
        return !std::regex_search(header, length, std::regex("Content-Length: ([0-9]+)")) ||
               answer.size() >= head + 4 + std::stoul(length[1]);
    });
}

std::vector<std::string> StatusLines(const std::string& answers) {
    std::vector<std::string> lines;
    const std::regex status("HTTP/1\\.1 [0-9]{3} [^\r]*");
    for (auto it = std::sregex_iterator(answers.begin(), answers.end(), status); it != std::sregex_iterator(); ++it)
        lines.push_back(it->str());
    return lines;
}

// The service's count of conversions by outcome, its metrics' lines of it; empty when it
// has counted none.
std::string ConversionLines(int port) {
    httplib::Client client("127.0.0.1", port);
    auto metrics = client.Get("/metrics");
    if (!metrics) return "no metrics";
    std::string lines;
    std::istringstream text(metrics->body);
    for (std::string line; std::getline(text, line);)
        if (line.rfind("vantrel_conversions_total{", 0) == 0) lines += line + "\n";
    return lines;
}

// A kilobyte figure of the process's /proc status ("VmRSS", "VmHWM").
long ProcessKib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

std::string Multipart(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& document) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--vantrel-form\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    body += "--vantrel-form\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.docx\"\r\n\r\n" + document + "\r\n--vantrel-form--\r\n";
    return "POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=vantrel-form\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Clients that send their request a line or a byte at a time hold neither the service's
// threads nor their connections for long: /health answers at once from another address
// while they trickle, a client's connections past its limit are closed at once, and every
// trickling request is cut at the read timeout.
TEST(ServeNetwork, SlowClientsAreBoundedInCountAndTime) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--read-timeout", "3", "--max-client-connections", "12"});
    ASSERT_GT(service.port(), 0) << service.Log();
    const auto start = Clock::now();
    struct Slow {
        int fd;
        std::string trickle;  // sent a piece at a time
        std::size_t sent = 0;
        std::optional<Clock::time_point> closed;
    };
    std::vector<Slow> slow;
    const std::string headers = "GET /health HTTP/1.1\r\nHost: x\r\n" + std::string(200, ' ');
    const std::string body = "POST /convert HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                             "Content-Length: 100000\r\n\r\n" + std::string(99'000, 'x');
    for (int i = 0; i < 12; ++i) slow.push_back({Connect(service.port(), "127.0.0.2"), i % 2 ? headers : body, 0, std::nullopt});
    for (const Slow& s : slow) ASSERT_GE(s.fd, 0);
    // One more from the same address is past its limit: closed without an answer.
    const int extra = Connect(service.port(), "127.0.0.2");
    ASSERT_GE(extra, 0);
    EXPECT_EQ(ReadAll(extra, 5), "");
    close(extra);

    int healthChecks = 0;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        bool open = false;
        for (Slow& s : slow) {
            if (s.closed) continue;
            if (ClosedByPeer(s.fd)) {
                s.closed = Clock::now();
                continue;
            }
            open = true;
            // Headers a line every half second, the body a few bytes.
            const std::string piece = s.sent < 60 ? s.trickle.substr(s.sent, 1) : s.trickle.substr(s.sent, 3);
            if (s.sent < s.trickle.size() && send(s.fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) s.sent += piece.size();
        }
        if (!open) break;
        // Another client is served at once all the while.
        const auto asked = Clock::now();
        const int fd = Connect(service.port());
        const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(write(fd, request.data(), request.size()), ssize_t(request.size()));
        EXPECT_EQ(StatusLines(ReadAll(fd, 10)), std::vector<std::string>{"HTTP/1.1 200 OK"});
        close(fd);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));
        ++healthChecks;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the trickle's pace
    }
    EXPECT_GT(healthChecks, 5);
    for (const Slow& s : slow) {
        ASSERT_TRUE(s.closed.has_value()) << "a slow request is still open";
        const double seconds = std::chrono::duration<double>(*s.closed - start).count();
        EXPECT_GE(seconds, 2.5);   // the read timeout, not sooner
        EXPECT_LT(seconds, 10.0);  // and not much later
        EXPECT_LT(s.sent, s.trickle.size());
        close(s.fd);
    }
    // Nothing was converted: the bodies never arrived whole.
    EXPECT_EQ(ConversionLines(service.port()), "");
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
}

// Headers and fields are held only up to their bounds, whatever a client sends; past them
// the request is refused (431 by the HTTP library for headers, 413 in JSON for fields),
// and the service's memory does not grow with what was sent.
TEST(ServeNetwork, HeadersAndFieldsAreBounded) {
    TempDir dir;
    Service service(dir, {"--jobs", "1", "--engine-memory", "1024G"});
    ASSERT_GT(service.port(), 0) << service.Log();
    // Caps that add up past the machine's memory are said at the start.
    EXPECT_NE(service.Log().find("warning: 1 engines at 1024.0 GiB each"), std::string::npos) << service.Log();
    std::string manyHeaders = "GET /health HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 2000; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": " + std::string(100, 'h') + "\r\n";
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 0; i < 300; ++i) fields.emplace_back("f" + std::to_string(i), "1");
    const struct {
        const char* name;
        std::string request;
        const char* status;
        const char* kind;  // of the JSON body, or null
    } cases[] = {
        {"a header line of 300 KB", "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(300'000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431", nullptr},
        {"2,000 headers of 100 bytes", manyHeaders + "\r\n", "HTTP/1.1 431", nullptr},
        {"a title of 50 KB", Multipart({{"title", std::string(50'000, 't')}}, "doc"), "HTTP/1.1 413",
         "too-large"},
        {"fields of 80 KB in all", Multipart({{"title", std::string(15'000, 't')}, {"author", std::string(15'000, 'a')},
                                              {"subject", std::string(15'000, 's')}, {"keywords", std::string(15'000, 'k')},
                                              {"header", std::string(15'000, 'h')}, {"footer", std::string(5'000, 'f')}},
                                             "doc"),
         "HTTP/1.1 413", "too-large"},
        {"300 fields", Multipart(fields, "doc"), "HTTP/1.1 413", "too-large"},
        {"HTTP/1.1 without a Host", "GET /health HTTP/1.1\r\n\r\n", "HTTP/1.1 400", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = Connect(service.port());
        ASSERT_GE(fd, 0);
        (void)!send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL);
        const std::string answer = ReadAnswer(fd, 10);
        close(fd);
        ASSERT_FALSE(StatusLines(answer).empty()) << answer.substr(0, 300);
        EXPECT_EQ(StatusLines(answer)[0].substr(0, 12), c.status);
        if (c.kind != nullptr) {
            EXPECT_NE(answer.find("\"kind\": \"" + std::string(c.kind) + "\""), std::string::npos) << answer;
        }
    }
    // A header line without end: the service holds a few kilobytes of it, then refuses.
    const long before = ProcessKib(service.pid(), "VmRSS");
    {
        const int fd = Connect(service.port());
        const std::string line = "GET /health HTTP/1.1\r\nHost: x\r\nX-Endless: ";
        (void)!send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        const std::string chunk(1 << 20, 'e');
        std::size_t sent = 0;
        for (int i = 0; i < 256; ++i) {
            const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        EXPECT_LT(sent, std::size_t(64) << 20) << "the service read on";
        close(fd);
    }
    EXPECT_LT(ProcessKib(service.pid(), "VmHWM") - before, 40 * 1024) << "KiB over the resident memory before";
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
}

// Requests come one after the other on a connection: two in one write are both answered,
// in order; the body of a GET is its body, never a request of its own.
TEST(ServeNetwork, PipelinedRequestsAndBodiesOfGets) {
    TempDir dir;
    Service service(dir, {"--jobs", "1"});
    ASSERT_GT(service.port(), 0) << service.Log();
    auto exchange = [&](const std::string& requests) {
        const int fd = Connect(service.port());
        (void)!send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
        const std::string answers = ReadAll(fd, 3);
        close(fd);
        return answers;
    };
    const std::string pipelined = exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\nGET /ready HTTP/1.1\r\nHost: x\r\n\r\n"
                                           "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(StatusLines(pipelined), (std::vector<std::string>{"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found"}));
    EXPECT_LT(pipelined.find("\"alive\""), pipelined.find("\"ready\""));
    const std::string smuggled = Multipart({}, Bytes(SampleDocument()));
    const std::string get = exchange("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(smuggled.size()) +
                                     "\r\n\r\n" + smuggled);
    EXPECT_EQ(StatusLines(get), std::vector<std::string>{"HTTP/1.1 200 OK"});
    EXPECT_EQ(ConversionLines(service.port()), "");
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
}

// With keys, every address but /health wants one; a wrong key, a missing one or one sent
// another way is refused alike (401, saying how to send it), and no key is ever logged.
// Past a client's rate: 429 with the seconds to wait.
TEST(ServeNetwork, KeysAndClientRates) {
    TempDir dir;
    const std::string keys = dir.Write("keys", "# the service's clients\nfirst-key-0123456789\n\n  second-key-0123456789  \n");
    Service service(dir, {"--jobs", "1", "--api-key-file", keys, "--client-rate", "3"});
    ASSERT_GT(service.port(), 0) << service.Log();
    httplib::Client client("127.0.0.1", service.port());
    client.set_read_timeout(std::chrono::seconds(120));
    const struct {
        const char* name;
        const char* path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"health without a key", "/health", {}, 200},
        {"metrics without a key", "/metrics", {}, 401},
        {"ready with a wrong key", "/ready", {{"Authorization", "Bearer first-key-012345678"}}, 401},
        {"a key as another scheme", "/metrics", {{"Authorization", "Basic first-key-0123456789"}}, 401},
        {"the first key", "/metrics", {{"Authorization", "Bearer first-key-0123456789"}}, 200},
        {"the second key", "/ready", {{"Authorization", "Bearer second-key-0123456789"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = client.Get(c.path, c.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status) << answer->body;
        if (c.status == 401) {
            EXPECT_EQ(answer->get_header_value("WWW-Authenticate"), "Bearer realm=\"vantrel\"");
            EXPECT_NE(answer->body.find("\"kind\": \"unauthorized\""), std::string::npos) << answer->body;
        }
    }
    auto unkeyed = client.Post("/convert", Form(Bytes(SampleDocument()), "a.docx"));
    ASSERT_TRUE(unkeyed);
    EXPECT_EQ(unkeyed->status, 401);
    // Three documents a minute from this address: the fourth waits.
    const httplib::Headers key = {{"Authorization", "Bearer second-key-0123456789"}};
    std::vector<int> statuses;
    std::string retryAfter;
    for (int i = 0; i < 4; ++i) {
        auto answer = client.Post("/convert", key, Form(i == 0 ? Bytes(SampleDocument()) : "not a document", "a.docx"));
        ASSERT_TRUE(answer);
        statuses.push_back(answer->status);
        if (answer->status == 429) retryAfter = answer->get_header_value("Retry-After");
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 415, 415, 429}));
    EXPECT_TRUE(std::regex_match(retryAfter, std::regex("[1-9][0-9]?"))) << retryAfter;
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
    for (const char* secret : {"first-key", "second-key"}) EXPECT_EQ(service.Log().find(secret), std::string::npos) << service.Log();
}

// A PDF being read when the service is told to stop arrives whole; so does every other
// answer under way; the log says each was sent.
TEST(ServeNetwork, StopLetsAnswersBeingSentFinish) {
    TempDir dir;
    Service service(dir, {"--jobs", "2", "--grace", "60"});
    ASSERT_GT(service.port(), 0) << service.Log();
    // A picture of noise: a PDF of a megabyte and more, read slowly through a small window.
    const std::string request = Multipart({}, Bytes(NoisePictureDocx(1600)));
    const int reader = Connect(service.port(), "127.0.0.1", 4096);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(send(reader, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // Other clients converting at the same time.
    auto convert = [&] {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(std::chrono::seconds(120));
        auto answer = client.Post("/convert", Form(Bytes(SampleDocument()), "a.docx"));
        if (!answer) return std::string("no answer");
        if (answer->status != 200) return std::to_string(answer->status);
        return answer->body.size() > 1000 && answer->body.rfind("%%EOF") != std::string::npos ? std::string("whole")
                                                                                               : std::string("cut");
    };
    // The answer's head has come: the PDF is being sent.
    std::string answer;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (answer.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
        pollfd wait{reader, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        char buffer[1024];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
    }
    ASSERT_NE(answer.find("HTTP/1.1 200 OK"), std::string::npos) << answer.substr(0, 300);
    std::smatch length;
    ASSERT_TRUE(std::regex_search(answer, length, std::regex("Content-Length: ([0-9]+)")));
    const std::size_t expected = std::stoul(length[1]);
    EXPECT_GT(expected, std::size_t(1) << 20);
    std::vector<std::future<std::string>> others;
    for (int i = 0; i < 3; ++i) others.push_back(std::async(std::launch::async, convert));
    auto stopped = std::async(std::launch::async, [&service] { return service.Stop(120); });
    // Read on slowly.
    while (Clock::now() < until) {
        pollfd wait{reader, POLLIN, 0};
        if (poll(&wait, 1, 100) <= 0) continue;
        char buffer[8192];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, std::size_t(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(reader);
    const std::string pdf = answer.substr(answer.find("\r\n\r\n") + 4);
    EXPECT_EQ(pdf.size(), expected);
    EXPECT_NE(pdf.rfind("%%EOF"), std::string::npos);
    for (auto& other : others) {
        const std::string outcome = other.get();
        EXPECT_TRUE(outcome == "whole" || outcome == "503" || outcome == "no answer") << outcome;
    }
    EXPECT_EQ(stopped.get(), 0) << service.Log();
    const std::string log = service.Log();
    EXPECT_EQ(log.find("\"sent\": false"), std::string::npos) << log;
    EXPECT_NE(log.find("\"status\": 200, \"bytes\": " + std::to_string(expected)), std::string::npos) << log;
}

// HTTPS with the operator's certificate, TLS 1.2 at the least; SIGHUP gives new
// connections a new certificate, and one that cannot be used leaves the old in place.
namespace tls {

struct Made {
    std::string certificate, key;
};

// A self-signed certificate for the common name, with its EC key, in PEM.
Made SelfSigned(const std::string& name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);  // version 3: it has extensions
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate, subject);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    if (X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(certificate, names, -1);
        X509_EXTENSION_free(names);
    }
    X509_sign(certificate, key, EVP_sha256());
    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        std::string text(data, std::size_t(size));
        BIO_free(bio);
        return text;
    };
    Made made{pem([&](BIO* b) { PEM_write_bio_X509(b, certificate); }),
              pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

// GET /health over TLS of at most the given version: the certificate's common name and the
// status line, or empty ones when no TLS connection could be made.
std::pair<std::string, std::string> Health(int port, int maxVersion) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context, maxVersion);
    SSL_CTX_set_security_level(context, 0);  // let the client offer old versions
    const int fd = Connect(port);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    std::pair<std::string, std::string> seen;
    if (SSL_connect(ssl) == 1) {
        if (X509* peer = SSL_get1_peer_certificate(ssl)) {
            char name[256] = "";
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name);
            seen.first = name;
            X509_free(peer);
        }
        const std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, request.data(), int(request.size()));
        char buffer[4096];
        std::string answer;
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) answer.append(buffer, std::size_t(n));
        seen.second = answer.substr(0, answer.find("\r\n"));
    }
    SSL_free(ssl);
    close(fd);
    SSL_CTX_free(context);
    return seen;
}

}  // namespace tls

TEST(ServeNetwork, TlsWithAReloadedCertificate) {
    TempDir dir;
    const tls::Made first = tls::SelfSigned("first.example"), second = tls::SelfSigned("second.example");
    const std::string certificate = dir.Write("cert.pem", first.certificate), key = dir.Write("key.pem", first.key);
    // A key that is not the certificate's is refused at the start, naming the files.
    {
        TempDir other;
        const std::string wrong = other.Write("wrong.pem", second.key);
        const CommandResult refused = RunCommand(std::string(VANTREL_BINARY) + " serve --listen 127.0.0.1:0 --tls-cert " +
                                                 Quote(certificate) + " --tls-key " + Quote(wrong));
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find(wrong + " is not the key of " + certificate), std::string::npos) << refused.output;
    }
    const std::string keys = dir.Write("keys", "tls-client-key-0123456789\n");
    Service service(dir, {"--jobs", "1", "--tls-cert", certificate, "--tls-key", key, "--api-key-file", keys});
    ASSERT_GT(service.port(), 0) << service.Log();
    // The command line as a client: the service's certificate trusted from a file, its key sent.
    {
        const std::string url = "https://127.0.0.1:" + std::to_string(service.port());
        const std::string doc = dir.Write("Sent.docx", SampleDocument());
        const std::string trusted = dir.Write("trusted.pem", first.certificate);
        const struct {
            const char* name;
            std::string options;
            int status;
            const char* says;
        } clients[] = {
            {"trusted, with the key", "--server-ca " + Quote(trusted) + " --api-key-file " + Quote(keys), 0, ""},
            {"not trusted", "--api-key-file " + Quote(keys), 1, "has a certificate this machine does not trust"},
            {"without the key", "--server-ca " + Quote(trusted), 1, "send an API key"},
        };
        for (const auto& c : clients) {
            SCOPED_TRACE(c.name);
            const CommandResult result = RunCommand(std::string(VANTREL_BINARY) + " convert --force --server " + url + " " +
                                                    c.options + " " + Quote(doc) + " -o " +
                                                    Quote((dir.path() / "sent.pdf").string()));
            EXPECT_EQ(result.status, c.status) << result.output;
            EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
        }
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "sent.pdf"));
    }
    EXPECT_EQ(tls::Health(service.port(), TLS1_3_VERSION),
              (std::pair<std::string, std::string>{"first.example", "HTTP/1.1 200 OK"}));
    EXPECT_EQ(tls::Health(service.port(), TLS1_2_VERSION).second, "HTTP/1.1 200 OK");
    EXPECT_EQ(tls::Health(service.port(), TLS1_1_VERSION).second, "");
    // Plain HTTP to the TLS port gets no answer.
    EXPECT_EQ(RawRequest(service.port(), "GET /health HTTP/1.1\r\nHost: x\r\n\r\n", 3).find("HTTP/1.1 200"), std::string::npos);

    auto reload = [&](const std::string& says) {
        const std::size_t before = service.Log().size();
        kill(service.pid(), SIGHUP);
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (service.Log().find(says, before) == std::string::npos && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_NE(service.Log().find(says, before), std::string::npos) << service.Log();
    };
    dir.Write("key.pem", "not a key");
    reload("kept the TLS certificate and key in use");
    EXPECT_EQ(tls::Health(service.port(), TLS1_3_VERSION).first, "first.example");
    dir.Write("cert.pem", second.certificate);
    dir.Write("key.pem", second.key);
    reload("read the TLS certificate and key again");
    EXPECT_EQ(tls::Health(service.port(), TLS1_3_VERSION),
              (std::pair<std::string, std::string>{"second.example", "HTTP/1.1 200 OK"}));
    EXPECT_EQ(service.Stop(60), 0) << service.Log();
}

}  // namespace

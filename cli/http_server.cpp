/*
 * Serves a table of routes over HTTP or TLS with libmicrohttpd. Access is called several times for
 * one request and moves its Exchange along: Begin copies the headers, Screen refuses what they
 * alone rule out, Read and Field collect the form, Answer runs the route there or on a worker
 * thread with the connection suspended, and Queue hands over the reply. Completed then logs and
 * frees the Exchange. A Link per connection lets the Watch thread cut slow senders. One mutex
 * guards links, counts and the hand-over between threads; Stop takes effect once.
 */
#include "http_server.h"

#include "worker_threads.h"

#include <microhttpd.h>

#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// How much of a body past the limit is read (and dropped) so that its client sees a
// refusal given before the body was read.
constexpr std::uint64_t kDroppedBytes = std::uint64_t(16) << 20;

// Header names are compared without regard to case. The sizes must be compared first, as
// std::equal would otherwise read past the end of a shorter b; the casts are there because tolower
// is undefined for negative values.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The client's X-Request-Id when it is a plain one (letters, digits and ".-_:", at most
// 128), a new one otherwise.
std::string RequestIdOf(const std::string& given) {
    // The id is sent back in the X-Request-Id header and goes into the log line, so spaces, line
    // breaks and control characters must not get through.
    const bool plain = !given.empty() && given.size() <= 128 &&
                       given.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_:") ==
                           std::string::npos;
    return plain ? given : NewRequestId();
}

std::string NumericAddress(const sockaddr* address) {
    if (address == nullptr) return "";
    const socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    char host[NI_MAXHOST] = "";
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "";
    return host;
}

// A connection as the read-time watch sees it: its socket, and since when it has been
// reading the request it is on (unset while that request is worked on or answered).
struct Link {
    int socket = -1;
    std::optional<Clock::time_point> readingSince;
    // Set once the socket has been shut down, so that later rounds of the watch leave it alone
    // until the library closes the connection.
    bool cut = false;
};

// A certificate and key handed to TLS connections; kept for as long as the server runs
// (a connection made with one may still use it after a replacement).
struct Credentials {
    gnutls_pcert_st certificates[16];
    unsigned count = 0;
    gnutls_privkey_t key = nullptr;
    // Frees what was set up and no more: count must be the number of imported certificates, and
    // key stays null until it is initialised. LoadCredentials relies on this when it returns
    // early.
    ~Credentials() {
        for (unsigned i = 0; i < count; ++i) gnutls_pcert_deinit(&certificates[i]);
        if (key != nullptr) gnutls_privkey_deinit(key);
    }
};

// Returns null, with the reason in *why if why is given, unless both PEM texts parse and the key
// belongs to the first certificate. The casts drop const because gnutls_datum_t has no const form;
// the texts are input here.
std::unique_ptr<Credentials> LoadCredentials(const HttpTls& tls, std::string* why) {
    auto loaded = std::make_unique<Credentials>();
    gnutls_datum_t certificate{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.certificatePem.data())),
                               unsigned(tls.certificatePem.size())};
    // On the way in this is the room in the array, on the way out the number of certificates read:
    // a chain of three leaves 3.
    loaded->count = 16;
    if (gnutls_pcert_list_import_x509_raw(loaded->certificates, &loaded->count, &certificate, GNUTLS_X509_FMT_PEM, 0) < 0 ||
        loaded->count == 0) {
        // After a failed import the count may still be 16, and the destructor would then free
        // entries that were never filled.
        loaded->count = 0;
        if (why != nullptr) *why = tls.certificateName + " is not a PEM certificate (or a chain of at most 16)";
        return nullptr;
    }
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(tls.keyPem.data())), unsigned(tls.keyPem.size())};
    if (gnutls_privkey_init(&loaded->key) < 0 ||
        gnutls_privkey_import_x509_raw(loaded->key, &key, GNUTLS_X509_FMT_PEM, nullptr, 0) < 0) {
        if (why != nullptr) *why = tls.keyName + " is not an unencrypted PEM private key";
        return nullptr;
    }
    // The key must be the certificate's: a mismatch would fail every handshake.
    gnutls_pubkey_t fromKey = nullptr;
    bool matches = false;
    if (gnutls_pubkey_init(&fromKey) >= 0 && gnutls_pubkey_import_privkey(fromKey, loaded->key, 0, 0) >= 0) {
        unsigned char a[64], b[64];
        size_t la = sizeof a, lb = sizeof b;
        // Each length goes in as the room in its buffer and comes out as the size of the id; a
        // SHA-256 id takes 32 of the 64 bytes. Only the first certificate is compared, so a chain
        // has to begin with the server's own.
        matches = gnutls_pubkey_get_key_id(fromKey, GNUTLS_KEYID_USE_SHA256, a, &la) >= 0 &&
                  gnutls_pubkey_get_key_id(loaded->certificates[0].pubkey, GNUTLS_KEYID_USE_SHA256, b, &lb) >= 0 &&
                  la == lb && std::memcmp(a, b, la) == 0;
    }
    if (fromKey != nullptr) gnutls_pubkey_deinit(fromKey);
    if (!matches) {
        if (why != nullptr) *why = tls.keyName + " is not the key of " + tls.certificateName;
        return nullptr;
    }
    return loaded;
}

}  // namespace

// Makes 16 hexadecimal digits from 8 bytes, the high half of a byte first: 0xA7 becomes "a7".
std::string NewRequestId() {
    unsigned char bytes[8] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without random bytes, the id comes from a count added to the clock. The count is atomic
        // because requests begin on more than one thread.
        static std::atomic<std::uint64_t> counter{0};
        const std::uint64_t n = ++counter + std::uint64_t(Clock::now().time_since_epoch().count());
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

// Returns the first header of that name. An absent header and an empty one both give an empty
// string; HeaderCount tells them apart and shows repeats.
std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return value;
    return "";
}

std::size_t HttpRequest::HeaderCount(const std::string& name) const {
    return std::size_t(std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); }));
}

// The first part of that name, or null. The pointer leads into parts, so it holds only while that
// vector is not changed.
const HttpRequest::Part* HttpRequest::Field(const std::string& name) const {
    for (const Part& part : parts)
        if (part.name == name) return &part;
    return nullptr;
}

HttpAnswer HttpAnswer::Text(int status, std::string contentType, std::string text) {
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = std::move(contentType);
    // The text is moved to its final place before the view is taken: a short string keeps its
    // characters inside the object, and a view of the parameter would dangle. The owner must live
    // as long as the body is used.
    auto owned = std::make_shared<const std::string>(std::move(text));
    answer.body = *owned;
    answer.owner = std::move(owned);
    return answer;
}

HttpAnswer HttpAnswer::Bytes(int status, std::string contentType, std::vector<std::uint8_t> bytes) {
    HttpAnswer answer;
    answer.status = status;
    answer.contentType = std::move(contentType);
    // Same arrangement as in Text: body is a view of the shared vector and owner keeps that alive.
    // An empty vector gives a body of size 0, for which Queue passes a null pointer.
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    answer.body = std::string_view(reinterpret_cast<const char*>(owned->data()), owned->size());
    answer.owner = std::move(owned);
    return answer;
}

struct HttpServer::Impl {
    // One request, from its headers to its answer sent.
    struct Exchange final : HttpLink {
        // A quick route goes from Reading to Answered, a slow one through Working and Ready in
        // between. A refusal also goes from Reading to Answered.
        enum class Stage { Reading, Working, Ready, Answered };
        Impl* server = nullptr;
        MHD_Connection* connection = nullptr;
        // Owned by the connection, not by the request: several requests in a row on a connection
        // kept open share one Link. Null if the library gives none.
        Link* link = nullptr;
        HttpRequest request;
        const HttpRoute* route = nullptr;
        Clock::time_point start;
        MHD_PostProcessor* form = nullptr;
        std::optional<HttpAnswer> refusal;  // given once the body has been read (and dropped)
        std::uint64_t declared = 0;         // the body's stated length
        // Bytes of the names, file names and values taken so far; the content of a part named
        // "file" is left out. Field checks it against limits.fieldsBytes.
        std::size_t fieldsHeld = 0;
        Stage stage = Stage::Reading;
        std::optional<HttpAnswer> answer;  // the slow work's, under the server's mutex
        // Set when the headers have passed Screen's checks and the route's own. Such a request
        // gets a duration in the log, and is logged even when it ends without an answer.
        bool timed = false;
        int status = 0;
        std::uint64_t bytes = 0;

        ~Exchange() override {
            if (form != nullptr) MHD_destroy_post_processor(form);
        }
        // Asks without waiting (timeout 0) whether the other side has closed its end or the
        // connection has failed. Slow work can call it while the connection is suspended, when the
        // library is not watching the socket. An unknown socket counts as not gone.
        bool ClientGone() const override {
            if (link == nullptr || link->socket < 0) return false;
            pollfd watched{link->socket, POLLRDHUP, 0};
            return poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }
    };

    HttpLimits limits;
    std::vector<HttpRoute> routes;
    std::function<HttpAnswer(int, const std::string&, const std::string&)> refuse;
    std::function<void(const HttpExchange&)> log;
    MHD_Daemon* daemon = nullptr;
    int boundPort = -1;

    // Guards links and what they hold, working, exchanges and stopping, and the answer and stage
    // passed from a worker to the library's thread. Log and route functions run without it.
    std::mutex mutex;
    std::condition_variable changed;
    std::set<Link*> links;
    int working = 0;    // slow work running or waiting for a thread
    WorkerThreads workers;
    int exchanges = 0;  // requests begun and not yet answered and sent (or given up)
    bool stopping = false;
    std::atomic<bool> closing{false};  // no new requests: the answers under way go out
    std::thread watch;  // cuts connections past the read time
    std::once_flag stopped;

    // Guards credentials alone: handshakes read the list while ReplaceTls may be adding to it.
    std::mutex credentialsMutex;
    std::vector<std::unique_ptr<Credentials>> credentials;  // the last is handed out

    // -- the requests

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char*, const char* upload, size_t* uploadSize, void** context) {
        // The library calls this first with the headers alone, then with pieces of the body, then
        // with an upload size of 0 when the body is over. *context is null on the first call and
        // carries the Exchange after that.
        Impl& d = *static_cast<Impl*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        if (exchange == nullptr) {
            // The server is closing: a request that comes now on a connection still open
            // gets no answer at all, as one on a new connection finds nobody listening.
            if (d.closing.load()) return MHD_NO;
            exchange = d.Begin(connection, url, method);
            *context = exchange;
            if (std::optional<HttpAnswer> refusal = d.Screen(*exchange)) {
                // Answered at once, the connection is closed under a client still sending its
                // body, which may then never see the answer: a body of a stated length not
                // far past the limit is read and dropped first (within the read time).
                if (exchange->declared == 0 || exchange->declared > d.limits.bodyBytes + kDroppedBytes)
                    return d.Queue(*exchange, std::move(*refusal));
                // Kept for Answer. With a limit of 10 MiB, a stated length of 20 MiB is read and
                // dropped first, while 27 MiB is past 10 + 16 and is answered at once. A length
                // that could not be parsed leaves declared at 0 and is also answered at once.
                exchange->refusal = std::move(refusal);
            }
            return MHD_YES;
        }
        // Setting the size to 0 tells the library that the whole piece was taken; otherwise it
        // would offer the rest again.
        if (exchange->stage == Exchange::Stage::Reading && *uploadSize > 0) {
            d.Read(*exchange, upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange->stage == Exchange::Stage::Reading) return d.Answer(*exchange);
        // The worker has resumed the connection, which makes the library call again. The answer is
        // taken out under the mutex it was stored under, and Queue runs after the lock is released
        // because it takes the same mutex.
        if (exchange->stage == Exchange::Stage::Ready) {
            std::optional<HttpAnswer> answer;
            {
                std::lock_guard<std::mutex> lock(d.mutex);
                answer = std::move(exchange->answer);
            }
            return d.Queue(*exchange, std::move(*answer));
        }
        return MHD_YES;
    }

    // Makes the Exchange that Completed deletes. The count raised here is lowered there, and Stop
    // waits for it to reach 0.
    Exchange* Begin(MHD_Connection* connection, const char* url, const char* method) {
        auto* exchange = new Exchange;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++exchanges;
        }
        exchange->server = this;
        exchange->connection = connection;
        exchange->start = Clock::now();
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT))
            exchange->link = static_cast<Link*>(info->socket_context);
        HttpRequest& request = exchange->request;
        request.method = method;
        // A longer path is cut to 2000 characters, and both the route search and the log see the
        // cut one.
        request.path = std::string(url).substr(0, 2000);
        MHD_get_connection_values(
            connection, MHD_HEADER_KIND,
            [](void* cls, MHD_ValueKind, const char* key, const char* value) {
                // Names and values are copied in the order received, repeats included, which is
                // what lets HeaderCount find a doubled Content-Length. A header without a value is
                // kept as an empty one.
                static_cast<HttpRequest*>(cls)->headers.emplace_back(key, value != nullptr ? value : "");
                return MHD_YES;
            },
            &request);
        if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            request.clientAddress = NumericAddress(info->client_addr);
        // Must come after the headers have been copied, as it looks among them.
        request.id = RequestIdOf(request.Header("X-Request-Id"));
        return exchange;
    }

    // What is refused from the headers alone, and the route's own look at them.
    std::optional<HttpAnswer> Screen(Exchange& exchange) {
        const HttpRequest& request = exchange.request;
        // A compressed body would be inflated with no bound but ours; documents are
        // compressed already.
        const std::string encoding = request.Header("Content-Encoding");
        if (!encoding.empty() && encoding != "identity")
            return refuse(415, "usage", "compressed request bodies (Content-Encoding) are not taken; send the document as it is");
        // A body in chunks has no length to check before it is read; two lengths leave it
        // open which one holds.
        const bool hasBody = request.method == "POST" || request.method == "PUT";
        if (request.HeaderCount("Transfer-Encoding") > 0 || (hasBody && request.HeaderCount("Content-Length") == 0))
            return refuse(411, "usage", "send the request with its length (Content-Length), not in chunks");
        if (request.HeaderCount("Content-Length") > 1) return refuse(400, "usage", "send the request with one Content-Length");
        const std::string length = request.Header("Content-Length");
        if (!length.empty()) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long bytes = std::strtoull(length.c_str(), &end, 10);
            // strtoull by itself would accept leading spaces and a sign, and turn "-1" into a huge
            // number, so the text must be digits throughout. errno catches a number too large for
            // the type.
            if (*end != '\0' || errno != 0 || length.find_first_not_of("0123456789") != std::string::npos)
                return refuse(400, "usage", "the request's Content-Length is not a number");
            // Stored before the limit is checked: Access needs the length of a body that is too
            // large to decide whether to drain it.
            exchange.declared = bytes;
            if (bytes > limits.bodyBytes) return refuse(413, "too-large", "the request is larger than the service takes");
        }
        const HttpRoute* sameAddress = nullptr;
        for (const HttpRoute& route : routes) {
            // A route ending in "/" also takes the addresses under it: "/jobs/" takes "/jobs/17".
            // The route "/" is left out, or it would take every address. The search does not stop
            // at a match, so the last fitting route of the table wins.
            const bool below = route.path.size() > 1 && route.path.back() == '/' &&
                               request.path.size() > route.path.size() && request.path.rfind(route.path, 0) == 0;
            if (route.path != request.path && !below) continue;
            sameAddress = &route;
            if (route.method == request.method) exchange.route = &route;
        }
        // The address exists but not with this method, which is a 405 with an Allow header and not
        // a 404.
        if (exchange.route == nullptr && sameAddress != nullptr) {
            HttpAnswer answer = refuse(405, "usage", request.path + " takes " + sameAddress->method);
            answer.headers.emplace_back("Allow", sameAddress->method);
            return answer;
        }
        if (exchange.route == nullptr) {
            std::string addresses;
            for (const HttpRoute& route : routes) addresses += (addresses.empty() ? "" : ", ") + route.method + " " + route.path;
            return refuse(404, "not-found", "no such address; " + addresses);
        }
        // The route's own check comes before a body is read, so it sees the headers and path but
        // no form fields yet.
        if (exchange.route->screen) {
            if (std::optional<HttpAnswer> refused = exchange.route->screen(request)) return refused;
        }
        exchange.timed = true;
        if (hasBody) {
            // Field is given this Exchange's address, which stays the same because Begin put it on
            // the heap. For a content type that is no form the library returns null, and the body
            // is then read and dropped.
            exchange.form = MHD_create_post_processor(exchange.connection, 64 * 1024, &Impl::Field, &exchange);
            // A form the library cannot take apart (a boundary of one character) is said so,
            // not taken for a request without a document.
            if (exchange.form == nullptr && request.Header("Content-Type").rfind("multipart/form-data", 0) == 0)
                return refuse(400, "usage", "the form's boundary cannot be read; use one of 2 to 70 characters");
        }
        return std::nullopt;
    }

    // Takes one piece of the body. Field may set a refusal during the call; that more exact one is
    // kept rather than replaced by the general message. From then on the remaining pieces are
    // dropped and Answer sends the refusal.
    void Read(Exchange& exchange, const char* data, size_t size) {
        if (exchange.form == nullptr || exchange.refusal) return;  // not a form, or refused: read and dropped
        if (MHD_post_process(exchange.form, data, size) != MHD_YES && !exchange.refusal)
            exchange.refusal = refuse(400, "usage", "the form cannot be read (send it as multipart/form-data)");
    }

    static MHD_Result Field(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                            const char* data, uint64_t offset, size_t size) {
        auto& exchange = *static_cast<Exchange*>(cls);
        const Impl& d = *exchange.server;
        std::vector<HttpRequest::Part>& parts = exchange.request.parts;
        const std::string name = key != nullptr ? key : "";
        const std::string file = filename != nullptr ? filename : "";
        // A field may arrive in several pieces; offset is 0 at its start and greater for what
        // follows. A new part is begun at 0, unless the last part has the same names and is still
        // empty, in which case the data goes into that one.
        if (offset == 0 && (parts.empty() || !parts.back().content.empty() || parts.back().name != name ||
                            parts.back().filename != file)) {
            if (parts.size() >= 256) {
                exchange.refusal = d.refuse(413, "too-large", "the form has more fields than the service takes (256)");
                return MHD_NO;
            }
            parts.push_back({name, file, ""});
            exchange.fieldsHeld += name.size() + file.size();
        }
        HttpRequest::Part& part = parts.back();
        // A part named "file" is bounded by the limit on the whole body, which Screen checked from
        // Content-Length. Other fields have their own limits: with 64 KiB a field, 60 KiB held and
        // a piece of 5 KiB is refused before it is appended.
        if (name != "file") {
            exchange.fieldsHeld += size;
            if (part.content.size() + size > d.limits.fieldBytes || exchange.fieldsHeld > d.limits.fieldsBytes) {
                exchange.refusal = d.refuse(413, "too-large",
                                            "the field '" + name.substr(0, 64) + "' is longer than the service takes (" +
                                                std::to_string(d.limits.fieldBytes / 1024) + " KiB a field, " +
                                                std::to_string(d.limits.fieldsBytes / 1024) + " KiB in all)");
                return MHD_NO;
            }
        }
        part.content.append(data, size);
        return MHD_YES;
    }

    // The request has been read whole: refused, answered here, or handed to slow work.
    MHD_Result Answer(Exchange& exchange) {
        if (exchange.form != nullptr) {
            // Done before the answer, as the form is complete or given up by now. The pointer is
            // cleared so that the destructor does not free it again.
            MHD_destroy_post_processor(exchange.form);
            exchange.form = nullptr;
        }
        if (exchange.refusal) return Queue(exchange, std::move(*exchange.refusal));
        const HttpRoute& route = *exchange.route;
        // A route not marked slow runs on the library's own thread and holds up the other
        // connections of that thread until it returns.
        if (!route.slow) return Queue(exchange, Run(route, exchange));
        {
            std::lock_guard<std::mutex> lock(mutex);
            // All this is set before the work is posted. Clearing readingSince stops the watch
            // from cutting a connection whose request has fully arrived, and working keeps Stop
            // from ending the daemon.
            exchange.stage = Exchange::Stage::Working;
            if (exchange.link != nullptr) exchange.link->readingSince.reset();
            ++working;
        }
        // Must come before Post: a quick worker could otherwise resume the connection before it
        // was suspended, and it would then stay suspended.
        MHD_suspend_connection(exchange.connection);
        // On threads kept for the server's life: what slow work starts (an engine's office,
        // which ends with the thread that started it) outlives the request.
        workers.Post([this, &exchange] {
            // Runs without the mutex, since it may take long. The reference stays good because the
            // request is not completed while its connection is suspended.
            HttpAnswer answer = Run(*exchange.route, exchange);
            {
                std::lock_guard<std::mutex> lock(mutex);
                exchange.answer = std::move(answer);
                // Ready is set, with the answer in place, before the resume: the library may call
                // Access straight away on another thread. After the resume this Exchange may be
                // answered and deleted, so it is not touched again.
                exchange.stage = Exchange::Stage::Ready;
            }
            MHD_resume_connection(exchange.connection);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Lowered only after the resume, because Stop takes a count of 0 to mean that no
                // connection is suspended any more.
                --working;
            }
            changed.notify_all();
        });
        return MHD_YES;
    }

    // Turns exceptions into answers, so that none escapes into the library's C code or a worker
    // thread. bad_alloc has to be caught first, being a std::exception too.
    HttpAnswer Run(const HttpRoute& route, Exchange& exchange) {
        try {
            return route.answer(exchange.request, exchange);
        } catch (const std::bad_alloc&) {
            return refuse(503, "resource", "not enough memory for the request now");
        } catch (const std::exception& error) {
            return refuse(500, "internal", error.what());
        }
    }

    MHD_Result Queue(Exchange& exchange, HttpAnswer answer) {
        // The body is not copied: the library sends from the answer's own memory. Held keeps a
        // share of the owners until the library frees the response, which may be well after this
        // function returns.
        struct Held {
            std::shared_ptr<const void> owner, keep;
        };
        auto* held = new Held{answer.owner, answer.keep};
        const std::size_t size = answer.body.size();
        MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
            size, size > 0 ? const_cast<char*>(answer.body.data()) : nullptr,
            [](void* cls) { delete static_cast<Held*>(cls); }, held);
        if (response == nullptr) {
            // With no response made, the free callback will never run, so the owners are released
            // here.
            delete held;
            return MHD_NO;
        }
        MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
        MHD_add_response_header(response, "X-Request-Id", exchange.request.id.c_str());
        for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(exchange.connection, unsigned(answer.status), response);
        // Gives up this function's own reference. A queued response is kept by the library until
        // it has been sent; one that could not be queued is freed now, and Held with it.
        MHD_destroy_response(response);
        if (queued == MHD_YES) {
            std::lock_guard<std::mutex> lock(mutex);
            exchange.stage = Exchange::Stage::Answered;
            exchange.status = answer.status;
            exchange.bytes = size;
            // The read time no longer applies while the answer goes out; otherwise a client slowly
            // taking a large answer would be cut.
            if (exchange.link != nullptr) exchange.link->readingSince.reset();
        }
        return queued;
    }

    static void Completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode how) {
        Impl& d = *static_cast<Impl*>(cls);
        auto* exchange = static_cast<Exchange*>(*context);
        // Null when Access turned the request away while closing: no Exchange was made and nothing
        // was counted, so there is nothing to undo.
        if (exchange == nullptr) return;
        *context = nullptr;
        HttpExchange line{exchange->request.method, exchange->request.path, exchange->request.id,
                          exchange->status, exchange->bytes, std::nullopt, false};
        // Left empty for a request refused while its headers were screened.
        if (exchange->timed) line.ms = std::chrono::duration<double, std::milli>(Clock::now() - exchange->start).count();
        const bool answered = exchange->stage == Exchange::Stage::Answered;
        // An answer that was queued but not delivered whole, because the client left or the time
        // ran out, is logged with its status and sent as false. Without a queued answer the status
        // is 0.
        line.sent = answered && how == MHD_REQUEST_TERMINATED_COMPLETED_OK;
        if (!answered) line.status = 0;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            --d.exchanges;
            // The next request on the connection is read from now.
            if (exchange->link != nullptr) exchange->link->readingSince = Clock::now();
        }
        // Stop may be waiting for this last request.
        d.changed.notify_all();
        if (d.log && (answered || exchange->timed)) d.log(line);
        delete exchange;
    }

    // -- the connections

    static void Connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
        Impl& d = *static_cast<Impl*>(cls);
        std::lock_guard<std::mutex> lock(d.mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            // Stored as the connection's socket context, where Begin finds it for each request.
            auto* link = new Link;
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
                link->socket = info->connect_fd;
            // The read time runs from the moment of connecting, before a first byte. Completed
            // starts it again after each request, so a connection kept open but idle is cut by the
            // same rule.
            link->readingSince = Clock::now();
            d.links.insert(link);
            *context = link;
        } else if (auto* link = static_cast<Link*>(*context)) {
            // Called before the socket is closed: the watch never touches a closed one.
            d.links.erase(link);
            delete link;
            *context = nullptr;
        }
    }

    // A request that has not arrived whole within the read time (a client sending a byte
    // now and then) has its connection cut: the server's threads are not held by it, but
    // its memory and its place among the connections are.
    void Watch() {
        // The mutex is held except during the wait, so links cannot be removed while the loop
        // walks over them. With a limit of 30 seconds and a look at least every 250 ms, a cut
        // comes at about 30 to 30.25 seconds.
        std::unique_lock<std::mutex> lock(mutex);
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limits.readSeconds));
        while (!stopping) {
            const Clock::time_point now = Clock::now();
            for (Link* link : links) {
                if (!link->cut && link->readingSince && now - *link->readingSince > limit && link->socket >= 0) {
                    // Shut down and not closed: the descriptor belongs to the library, which
                    // notices the end, closes it and calls Completed and Connection. Closing it
                    // here could hit an unrelated socket given the same number.
                    shutdown(link->socket, SHUT_RDWR);
                    link->cut = true;
                }
            }
            changed.wait_for(lock, std::chrono::milliseconds(250));
        }
    }

    static int Certificate(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                           gnutls_pcert_st** certificates, unsigned int* count, gnutls_privkey_t* key);
    static Impl* tlsServer;
};

// gnutls's certificate callback has no argument of ours; there is one server per process
// that serves TLS, and it is set before the first connection.
HttpServer::Impl* HttpServer::Impl::tlsServer = nullptr;

// Called by gnutls during a handshake; -1 makes the handshake fail. The pointers handed out are
// used after the lock is released, which works because replaced credentials stay in the list and
// the list holds them by pointer, so its growth does not move them.
int HttpServer::Impl::Certificate(gnutls_session_t, const gnutls_datum_t*, int, const gnutls_pk_algorithm_t*, int,
                                  gnutls_pcert_st** certificates, unsigned int* count, gnutls_privkey_t* key) {
    Impl* d = tlsServer;
    if (d == nullptr) return -1;
    std::lock_guard<std::mutex> lock(d->credentialsMutex);
    if (d->credentials.empty()) return -1;
    Credentials& current = *d->credentials.back();
    *certificates = current.certificates;
    *count = current.count;
    *key = current.key;
    return 0;
}

// Stores the settings and starts nothing; Listen opens the socket and starts the threads.
HttpServer::HttpServer(HttpLimits limits, std::vector<HttpRoute> routes,
                       std::function<HttpAnswer(int, const std::string&, const std::string&)> refuse,
                       std::function<void(const HttpExchange&)> log)
    : impl_(std::make_unique<Impl>()) {
    impl_->limits = limits;
    impl_->routes = std::move(routes);
    impl_->refuse = std::move(refuse);
    impl_->log = std::move(log);
}

// Gives requests no grace, yet still waits for slow work to finish. Does nothing more if Stop has
// already run.
HttpServer::~HttpServer() { Stop(0); }

// Returns true once connections are accepted, or false with the reason in *why if why is given.
bool HttpServer::Listen(const std::string& host, int port, const std::optional<HttpTls>& tls, std::string* why) {
    Impl& d = *impl_;
    auto fail = [why](const std::string& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return fail("cannot listen on " + host + ":" + std::to_string(port) + " (not an address of this machine)");
    sockaddr_storage address{};
    // Only the first address found is used. It is copied because the list is freed next, while the
    // options below still point to the address.
    std::memcpy(&address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address));
    freeaddrinfo(found);
    // Suspending has to be allowed here, or Answer could not set a connection aside for slow work.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    if (address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    if (tls) {
        std::unique_ptr<Credentials> loaded = LoadCredentials(*tls, why);
        if (!loaded) return false;
        if (Impl::tlsServer != nullptr && Impl::tlsServer != &d) return fail("another server of this process serves TLS");
        {
            std::lock_guard<std::mutex> lock(d.credentialsMutex);
            d.credentials.push_back(std::move(loaded));
        }
        // Set before the daemon starts, as a handshake can come in as soon as it listens.
        Impl::tlsServer = &d;
        flags |= MHD_USE_TLS;
    }
    // The address option takes the place of the port argument, hence the 0 given to
    // MHD_start_daemon. The pool's two threads run Access and with it the routes that are not
    // slow, for all connections. Completed and Connection get the same Impl as Access.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_THREAD_POOL_SIZE, 2, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(d.limits.connections), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(d.limits.connectionsPerClient), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(d.limits.idleSeconds), nullptr},
        // Headers beyond the memory of a connection are refused (431) before they are held.
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(d.limits.headerBytes + (16 << 10)), nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Impl::Completed), &d},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Impl::Connection), &d},
    };
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_CERT_CALLBACK, 0, reinterpret_cast<void*>(&Impl::Certificate)});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    // The library reads the array up to this entry, so it must stay the last one.
    options.push_back({MHD_OPTION_END, 0, nullptr});
    d.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Impl::Access, &d, MHD_OPTION_ARRAY, options.data(),
                                MHD_OPTION_END);
    if (d.daemon == nullptr)
        return fail("cannot listen on " + host + ":" + std::to_string(port) + " (in use, or not an address of this machine)");
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d.daemon, MHD_DAEMON_INFO_BIND_PORT);
    // Asked port 0, the system picks a free one; this is the number really bound, for port() to
    // return.
    d.boundPort = info != nullptr ? int(info->port) : port;
    // Started last, so that a failed start leaves no thread to join.
    d.watch = std::thread([&d] { d.Watch(); });
    return true;
}

int HttpServer::port() const { return impl_->boundPort; }

// The new pair is loaded and checked before the lock is taken, and a bad one leaves the current
// pair in use. Later handshakes get the new one, without a restart.
bool HttpServer::ReplaceTls(const HttpTls& tls, std::string* why) {
    std::unique_ptr<Credentials> loaded = LoadCredentials(tls, why);
    if (!loaded) return false;
    std::lock_guard<std::mutex> lock(impl_->credentialsMutex);
    impl_->credentials.push_back(std::move(loaded));
    return true;
}

// Ends the server in a fixed order. With 5 seconds and slow work that needs 8, the first wait
// gives up at 5 and the second lasts until 8; if all answers are out after 3, both are over at 3.
void HttpServer::Stop(double seconds) {
    Impl& d = *impl_;
    // A second call, such as the destructor's, returns without repeating the steps; one made at
    // the same time waits for the first to finish.
    std::call_once(d.stopped, [&d, seconds] {
        // No new connections (they are refused), no new requests on those open.
        if (d.daemon != nullptr) {
            // Stops accepting but leaves open connections running. The library hands the listening
            // socket back, and closing it is then up to the caller.
            const MHD_socket listening = MHD_quiesce_daemon(d.daemon);
            if (listening != MHD_INVALID_SOCKET) close(listening);
        }
        d.closing.store(true);
        {
            std::unique_lock<std::mutex> lock(d.mutex);
            const auto grace = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            // Requests under way (being read, worked on or answered) end within the seconds.
            d.changed.wait_for(lock, grace, [&d] { return d.working == 0 && d.exchanges == 0; });
            // Slow work holds its connection suspended; the daemon can only stop without any.
            d.changed.wait(lock, [&d] { return d.working == 0; });
            // Set under the mutex that Watch holds when it tests it, then announced, so the thread
            // leaves its wait at once instead of at its next 250 ms.
            d.stopping = true;
        }
        d.changed.notify_all();
        d.workers.Stop();
        if (d.watch.joinable()) d.watch.join();
        // Ends the connections still open. The library calls Completed and Connection for them
        // here, and both lock the mutex, so it must not be held at this point.
        if (d.daemon != nullptr) MHD_stop_daemon(d.daemon);
        d.daemon = nullptr;
        // Frees the place for another server in this process to serve TLS, and comes after the
        // daemon has stopped because handshakes read it until then.
        if (Impl::tlsServer == &d) Impl::tlsServer = nullptr;
    });
}

}  // namespace vantrel

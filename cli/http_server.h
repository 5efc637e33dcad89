// HTTP/1.1 for a hostile network, on libmicrohttpd: every request read whole within a
// time and a size (its headers, its body, each form field), connections bounded in all and
// per client address, pipelined requests answered in order, and a stop that lets the
// answers being sent finish. Requests come to routes as read structures; a route either
// answers at once (on the server's own threads) or is slow work, run on a thread of its own
// while the connection waits without holding any of the server's threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct HttpLimits {
    std::size_t headerBytes = 16 << 10;            // the request line and its headers
    std::uint64_t bodyBytes = std::uint64_t(100) << 20;
    std::size_t fieldBytes = 16 << 10;             // each form field but the document
    std::size_t fieldsBytes = 64 << 10;            // all of them
    double readSeconds = 60;                       // a request arrives whole within this
    unsigned idleSeconds = 15;                     // silence on a connection, then it is closed
    unsigned connections = 512;                    // open at once, in all
    unsigned connectionsPerClient = 32;            // open at once from one address
};

struct HttpRequest {
    struct Part {
        std::string name, filename, content;
    };
    std::string method, path, clientAddress;
    std::string id;                                  // X-Request-Id: the client's plain one, or a new one
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::vector<Part> parts;                         // the form's fields, in order

    // The first header of that name (any case), empty when none.
    std::string Header(const std::string& name) const;
    std::size_t HeaderCount(const std::string& name) const;
    // The first form field of that name, nullptr when none.
    const Part* Field(const std::string& name) const;
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view body;                 // in what owner holds
    std::shared_ptr<const void> owner;
    std::shared_ptr<const void> keep;      // held until the answer has been sent, or given up

    static HttpAnswer Text(int status, std::string contentType, std::string text);
    static HttpAnswer Bytes(int status, std::string contentType, std::vector<std::uint8_t> bytes);
};

// What a route's slow work can ask of its connection while it runs.
class HttpLink {
public:
    virtual ~HttpLink() = default;
    // The client closed its end (or the connection broke): nobody waits for the answer.
    virtual bool ClientGone() const = 0;
};

struct HttpRoute {
    std::string method, path;  // a path ending in '/' takes every path below it too (/jobs/ID)
    // Looks at a request whose headers have arrived, before its body is read: an answer
    // refuses it there (the rest of its body is not read and its connection is closed).
    std::function<std::optional<HttpAnswer>(const HttpRequest& head)> screen;
    // Answers the request read whole. Slow routes run on a thread of their own.
    std::function<HttpAnswer(const HttpRequest& request, const HttpLink& link)> answer;
    bool slow = false;
};

// One line for the access log: the request as far as it was read, what was answered and
// whether it was sent whole.
struct HttpExchange {
    std::string method, path, id;
    int status = 0;
    std::uint64_t bytes = 0;
    std::optional<double> ms;  // unset when the request was refused before it was read whole
    bool sent = false;
};

struct HttpTls {
    std::string certificatePem, keyPem;
    std::string certificateName = "the certificate", keyName = "the key";  // what errors call them
};

class HttpServer {
public:
    // refuse: the body of an error answer (status, kind, message). log: one call per
    // request answered or given up.
    HttpServer(HttpLimits limits, std::vector<HttpRoute> routes,
               std::function<HttpAnswer(int status, const std::string& kind, const std::string& message)> refuse,
               std::function<void(const HttpExchange&)> log);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on host:port (port 0: any free one), over TLS when tls is given; false (the
    // reason in why) when it cannot.
    bool Listen(const std::string& host, int port, const std::optional<HttpTls>& tls, std::string* why);
    int port() const;
    // Replaces the certificate and key new TLS connections are given (those open keep
    // theirs); false (the reason in why) when they cannot be used.
    bool ReplaceTls(const HttpTls& tls, std::string* why);
    // Waits up to the seconds for slow work to end and for the answers being sent to go
    // out, then closes every connection. Once.
    void Stop(double seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A request id for a request that brought none fit to log: 16 hexadecimal digits.
std::string NewRequestId();

}  // namespace vantrel

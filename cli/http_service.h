// Conversions over HTTP: `vantrel serve`. Documents come as multipart forms whose fields
// are the command line's options; each is converted on an engine of a pool, in a private
// folder removed when the request ends. Errors are JSON with a status that says what went
// wrong; a structured line per request goes to the log, never a document or a password.
#pragma once

#include "engine_pool.h"
#include "http_server.h"
#include "job_callback.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class Signer;

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 3000;                                    // 0: any free port
    std::uint64_t maxUpload = std::uint64_t(100) << 20;  // bytes of one request
    int maxQueue = 0;                                   // conversions waiting at most; 0: twice the engines
    double graceSeconds = 30;                           // what runs may finish this long after a stop
    HttpLimits http;                                    // its body limit is maxUpload
    // SHA-256 digests of the API keys a request must bring (Authorization: Bearer KEY);
    // none: every request is taken. /health is open either way.
    std::vector<std::string> apiKeyDigests;
    int clientJobs = 0;       // documents one client address may have converted at once; 0: any
    double clientRate = 0;    // documents one client address may send a minute; 0: any
    double jobSeconds = 3600; // how long the result of a job (POST /jobs) is kept
    std::optional<HttpTls> tls;                         // HTTPS when given
    std::shared_ptr<const Signer> signer;               // signs what a request asks to be signed (sign=true)
    CallbackPolicy callbacks;                           // where a job's field callback may point
    EnginePoolOptions pool;
};

class HttpService {
public:
    // log: where the access lines go (standard error).
    HttpService(ServiceOptions options, std::FILE* log);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds the address; false when it cannot be bound (the reason in why).
    bool Bind(std::string* why);
    int port() const;
    // Replaces the certificate and key of HTTPS (for connections made from now on).
    bool ReplaceTls(const HttpTls& tls, std::string* why);
    // Serves until Drain has finished; returns then.
    void Run();
    // Stops taking conversions (503), lets those running finish within the grace period
    // (cancelled past it), then ends Run. May be called from any thread, more than once.
    void Drain();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel

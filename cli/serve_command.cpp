// vantrel serve: the HTTP conversion service.
#include "command_parts.h"
#include "commands.h"
#include "http_service.h"
#include "file_bytes.h"
#include "pending_output.h"

#include <malloc.h>
#include <signal.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <openssl/sha.h>

namespace vantrel {

namespace {

// "ADDR:PORT", "PORT" or ":PORT".
void ReadListen(const std::string& text, std::string& host, int& port) {
    // Splits at the last colon, so only what follows it must be a number: ":8080" and "8080" both
    // give port 8080 and leave host as the caller set it.
    const std::size_t colon = text.rfind(':');
    const std::string address = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(number.c_str(), &end, 10);
    // strtol gives 0 for an empty text and stops at its end, which would pass as port 0, hence the
    // first test. In "80x" end stops on the x. A number too large for a long comes back as
    // LONG_MAX and fails the upper bound.
    if (number.empty() || *end != '\0' || value < 0 || value > 65535)
        throw UsageError("--listen takes ADDRESS:PORT, such as 127.0.0.1:3000, not '" + text + "'");
    if (!address.empty()) host = address;
    port = int(value);
}

// A file the service is started with, read whole; UsageError naming it when it cannot be.
std::string SettingFile(const std::string& option, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (!ReadWholeFile(path, bytes, std::uint64_t(1) << 20))
        throw UsageError("--" + option + ": cannot read " + path + " (not a readable file of at most 1 MiB)");
    return std::string(bytes.begin(), bytes.end());
}

// One key a line; blank lines and lines starting with '#' left out. Keys shorter than 16
// characters are refused: they can be guessed.
std::vector<std::string> ReadApiKeys(const std::string& path) {
    // Holds the SHA-256 digest of each key, not its text, and only these go into the service's
    // options. A key sent with a request has to be hashed the same way to be compared.
    std::vector<std::string> digests;
    std::istringstream lines(SettingFile("api-key-file", path));
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        // Counted before blank and comment lines are skipped, so the number in the message is the
        // line an editor shows.
        ++number;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        // The end was trimmed first, which also takes off the carriage return of a CRLF file; a
        // line of blanks is empty by now and gives npos.
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        line.erase(0, first);
        // Measured after trimming, so blanks around a key do not help it reach 16 characters. A
        // blank inside is refused, as with two keys on one line.
        if (line.size() < 16 || line.find_first_of(" \t") != std::string::npos)
            throw UsageError("--api-key-file: " + path + " line " + std::to_string(number) +
                             ": a key is at least 16 characters without blanks");
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(line.data()), line.size(), digest);
        // The length is given because a digest may hold zero bytes, at which a plain C string
        // would end.
        digests.emplace_back(reinterpret_cast<const char*>(digest), sizeof digest);
    }
    // A file of comments alone stops the start instead of handing on an empty list.
    if (digests.empty()) throw UsageError("--api-key-file: " + path + " holds no key");
    return digests;
}

// Used at the start and again on SIGHUP. The contents come first and the paths after them; if
// either file cannot be read, UsageError leaves before anything is returned.
HttpTls ReadTls(const std::string& certificate, const std::string& key) {
    return {SettingFile("tls-cert", certificate), SettingFile("tls-key", key), certificate, key};
}

// The machine's memory, in bytes (0 when it cannot be told).
std::uint64_t MachineMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string name;
    std::uint64_t kib = 0;
    // Each round reads a name and a number, and ignore drops the unit and the line end so that the
    // next read starts at a name. A MemTotal of 16384000 gives 16777216000 bytes.
    while (meminfo >> name >> kib) {
        if (name == "MemTotal:") return kib * 1024;
        meminfo.ignore(1 << 10, '\n');
    }
    return 0;
}

// Engines by default: one a core, but no more than three quarters of the machine's memory
// holds at each engine's cap (and the document and PDF the service holds for each).
int DefaultEngines(std::uint64_t engineCap, std::uint64_t upload) {
    // hardware_concurrency may return 0 when it cannot tell, hence the floor of 1.
    const long cores = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t memory = MachineMemory();
    if (memory == 0) return int(cores);
    // With 16 GiB of memory, a 2 GiB cap and 100 MiB uploads, each is 2248 MiB and three quarters
    // are 12288 MiB, so 5 engines fit: 8 cores get 5, 4 cores get 4. A machine too small for one
    // engine still gets 1.
    const std::uint64_t each = engineCap + 2 * upload;
    return int(std::clamp<long>(long(memory / 4 * 3 / each), 1, cores));
}

std::string Gib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(1u << 30));
    return text;
}

}  // namespace

void KeepHeapCompact() {
    // Each thread that allocates gets a malloc arena of its own (up to eight a core), and
    // an arena keeps the pages a document left scattered: the service's live heap stayed
    // at 4 MB while its resident memory grew by some 35 KB a conversion without end. Four
    // arenas keep it flat on documents of real size too (measured on 15 cores, 2,000
    // requests from 8 clients, a 51-page document with 600 links among them: one arena a
    // core grew 166 -> 198 MB, four 120 -> 118 MB, two 85 -> 91 MB). A MALLOC_ARENA_MAX in
    // the environment still decides.
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
    // One core, or a count of 0 when it is unknown, gives 2 arenas; 3 cores give 3 and 15 give 4.
    // RunServe calls this before it makes the service, so the limit is set before the service's
    // threads allocate.
    mallopt(M_ARENA_MAX, int(std::clamp(std::thread::hardware_concurrency(), 2u, 4u)));
}

// Built once, on the first call. ReadCommandLine parses against this table and RunServe looks
// values up by the same names, so an option renamed here must be renamed there too. The defaults
// in these help texts are words only: the numbers in force are those RunServe passes to ReadCount.
const CommandSpec& ServeCommand() {
    static const CommandSpec spec{
        "serve",
        {"[OPTIONS]"},
        "convert documents sent over HTTP",
        "Serves conversions over HTTP on a pool of warm engines. POST /convert takes a multipart form: the "
        "document as the field 'file', and fields named as the options of 'vantrel convert' (pages, title, "
        "author, header, footer, watermark, encrypt, allow, embed-fonts, ...; passwords as user-password, "
        "owner-password and document-password, in the body only). It answers the PDF, or JSON "
        "{\"error\": ..., \"kind\": ...} with status 400 (the fields), 413 (too large), 415 (not a Word "
        "document), 422 (a password, or a document that cannot be converted), 429 (too many waiting; see "
        "Retry-After), 503 (stopping), 504 (past the time limit). GET /health, /ready and /metrics "
        "(Prometheus) tell how it is. POST /jobs takes the same form and answers 202 at once with Location: "
        "/jobs/ID; GET /jobs/ID answers 202 with its progress while it runs, then the PDF or the error; DELETE "
        "/jobs/ID cancels it; with the field callback=URL (a host --callback-allow names) the result is POSTed "
        "there too, signed. 401 without a key when the service has keys, 429 past a client's limits. "
        "A request must arrive whole within the read timeout, its headers within 16 KiB (431 past them), each "
        "form field but the document within 16 KiB. A line per request goes to standard error. SIGTERM or "
        "Ctrl-C stops taking documents, lets those running finish and their answers go out within the grace "
        "period, then ends the engines; SIGHUP reads the TLS certificate and key again.",
        {{"",
          {
              {"listen", 0, "ADDR:PORT", "the address to listen on (default 127.0.0.1:3000; port 0: any free port)",
               ValueKind::Text},
              {"jobs", 'j', "N", "engines, and so documents converted at once (default: one a core, as many as "
               "three quarters of the memory hold at --engine-memory each)",
               ValueKind::Number},
              {"max-upload", 0, "MB", "the largest request taken, in megabytes (default 100)", ValueKind::Number},
              {"max-queue", 0, "N", "documents that may wait for an engine (default twice the engines; each holds a thread while it waits)",
               ValueKind::Number},
              {"grace", 0, "SECONDS", "how long running conversions may take to finish after a stop (default 30)",
               ValueKind::Number},
              {"read-timeout", 0, "SECONDS", "how long a request may take to arrive whole, headers and body (default 60)",
               ValueKind::Number},
              {"max-connections", 0, "N", "connections open at once (default 512)", ValueKind::Number},
              {"max-client-connections", 0, "N", "connections open at once from one address (default 32)",
               ValueKind::Number},
              {"client-jobs", 0, "N", "documents one address may have converted at once (default: no limit but the queue's)",
               ValueKind::Number},
              {"client-rate", 0, "N", "documents one address may send a minute (default: no limit)", ValueKind::Number},
              {"callback-allow", 0, "HOSTS",
               "hosts (comma-separated) a job's field callback may name; its result is POSTed there when it ends, "
               "never to a loopback, link-local or private address unless HOSTS lists that address",
               ValueKind::Text},
              {"callback-key-file", 0, "FILE",
               "the key (first line) callbacks are signed with: X-Vantrel-Signature: sha256=HMAC-SHA256 of the body",
               ValueKind::File},
              {"job-ttl", 0, "SECONDS", "how long the result of a job (POST /jobs) is kept (default 3600)",
               ValueKind::Number},
              {"api-key-file", 0, "FILE", "take only requests with one of the keys in FILE (one a line) as "
               "Authorization: Bearer KEY; /health stays open", ValueKind::File},
              {"tls-cert", 0, "FILE", "serve HTTPS with this PEM certificate (its chain after it); read again on SIGHUP",
               ValueKind::File},
              {"tls-key", 0, "FILE", "the PEM private key of --tls-cert; read again on SIGHUP", ValueKind::File},
              kTimeLimitOption,
              kStartLimitOption,
              kEngineMemoryOption,
              kNoSandboxOption,
          }},
         SignerOptionGroup()},
        "Exit status: 0 after a stop; 1 when the address cannot be listened on; 2 when the command line is wrong.",
        ValueKind::None,
    };
    return spec;
}

namespace {

// --callback-allow and the key of --callback-key-file, which go together.
CallbackPolicy ReadCallbacks(const CommandLine& line) {
    CallbackPolicy policy;
    const std::optional<std::string> hosts = line.Value("callback-allow"), keyFile = line.Value("callback-key-file");
    // Either option alone stops the start; with neither, the policy goes back as it was made, with
    // no host added.
    if (hosts.has_value() != keyFile.has_value()) throw UsageError("--callback-allow and --callback-key-file go together");
    if (!hosts) return policy;
    std::stringstream list(*hosts);
    // "Hooks,,Build" gives hooks and build: empty pieces are skipped, and case is folded before
    // the character check, whose set has no capitals. Blanks are not trimmed, so "a, b" is refused
    // for the blank before b.
    for (std::string host; std::getline(list, host, ',');) {
        if (host.empty()) continue;
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (host.size() > 255 || host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-:[]") != std::string::npos)
            throw UsageError("--callback-allow takes host names and addresses, not '" + host.substr(0, 100) + "'");
        policy.allowedHosts.push_back(host);
    }
    if (policy.allowedHosts.empty()) throw UsageError("--callback-allow names no host");
    policy.key = ReadPasswordFile(*keyFile);
    return policy;
}

}  // namespace

// Reads the settings, binds, then blocks in Run until the service has ended, while a second thread
// waits for signals and calls Drain. The order must be kept: the signal mask before the service,
// because threads inherit it, and Bind before the stopper, so that a failed start has no thread to
// join.
int RunServe(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(ServeCommand(), args, out, err, line)) return *status;
    ServiceOptions options;
    try {
        if (const std::optional<std::string> listen = line->Value("listen")) ReadListen(*listen, options.host, options.port);
        // Megabytes to bytes, read before --jobs because the default number of engines depends on
        // it. The cast comes before the shift: 4096 << 20 is 2^32, one more than 32 bits can hold.
        options.maxUpload = std::uint64_t(ReadCount(*line, "max-upload", 1, 4096, 100)) << 20;
        options.pool.engine = ReadEngineOptions(*line);
        // Needs the engine options and maxUpload set above. The queue's default in turn needs this
        // count: 4 engines give a queue of 8.
        options.pool.engines = int(ReadCount(*line, "jobs", 1, 256,
                                             DefaultEngines(options.pool.engine.memoryLimitBytes, options.maxUpload)));
        options.maxQueue = int(ReadCount(*line, "max-queue", 1, 100000, 2 * options.pool.engines));
        options.graceSeconds = double(ReadCount(*line, "grace", 0, 86400, 30));
        options.http.readSeconds = double(ReadCount(*line, "read-timeout", 1, 86400, 60));
        options.http.connections = unsigned(ReadCount(*line, "max-connections", 1, 100000, 512));
        // The default follows --max-connections down: 10 connections in all give 10 a client, 512
        // give 32.
        options.http.connectionsPerClient =
            unsigned(ReadCount(*line, "max-client-connections", 1, 100000, std::min(32L, long(options.http.connections))));
        // The default 0 lies below the lowest value the option takes and stands for no limit, as
        // it does for the rate on the next line.
        options.clientJobs = int(ReadCount(*line, "client-jobs", 1, 100000, 0));
        options.clientRate = double(ReadCount(*line, "client-rate", 1, 1000000, 0));
        options.jobSeconds = double(ReadCount(*line, "job-ttl", 1, 7 * 86400, 3600));
        if (const std::optional<std::string> keys = line->Value("api-key-file")) options.apiKeyDigests = ReadApiKeys(*keys);
        const std::optional<std::string> certificate = line->Value("tls-cert"), key = line->Value("tls-key");
        // The SIGHUP branch below relies on this pairing: it reads key whenever there is a
        // certificate.
        if (certificate.has_value() != key.has_value()) throw UsageError("--tls-cert and --tls-key go together");
        if (certificate) options.tls = ReadTls(*certificate, *key);
        options.signer = ReadSigner(*line, false);
        options.callbacks = ReadCallbacks(*line);
        if (const std::optional<double> seconds = ReadTimeLimit(*line)) options.pool.engine.timeLimitSeconds = *seconds;
        if (!line->operands().empty()) throw UsageError("serve takes no documents; send them to POST /convert");
    } catch (const UsageError& error) {
        std::fprintf(err, "vantrel serve: %s\nTry 'vantrel serve --help'.\n", error.what());
        return kExitUsage;
    }
    // Caps that add up past the machine's memory are said at the start: a document that needs
    // its engine's whole cap while the others do too would make the machine swap.
    const std::uint64_t memory = MachineMemory();
    // The sum DefaultEngines uses for each engine, but set against the whole memory and not three
    // quarters of it: 4 engines at 2 GiB with 100 MiB uploads make 8992 MiB, shown as 8.8 GiB. It
    // only warns; the start goes on.
    const std::uint64_t caps = std::uint64_t(options.pool.engines) * (options.pool.engine.memoryLimitBytes + 2 * options.maxUpload);
    if (memory > 0 && caps > memory)
        std::fprintf(err, "vantrel serve: warning: %d engines at %s each, with their documents and PDFs, may take %s; "
                     "this machine has %s (set fewer --jobs or a smaller --engine-memory)\n",
                     options.pool.engines, Gib(options.pool.engine.memoryLimitBytes).c_str(), Gib(caps).c_str(),
                     Gib(memory).c_str());
    KeepHeapCompact();
    IgnoreBrokenPipes();  // a client that goes away mid-answer
    // The stop signals are taken by a thread of ours (every thread started from here on has
    // them blocked), which drains the service.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGHUP);
    // sigwait needs the signals blocked in every thread: in one that left them open, SIGTERM would
    // take its default action and end the process without a drain.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    HttpService service(options, err);
    std::string why;
    if (!service.Bind(&why)) {
        std::fprintf(err, "vantrel serve: %s\n", why.c_str());
        return kExitFailed;
    }
    // The port is asked of the service, since with port 0 the number in options is not the one in
    // use.
    std::fprintf(err, "vantrel serve: listening on %s://%s:%d/ with %d engine%s\n", options.tls ? "https" : "http",
                 options.host.c_str(), service.port(), options.pool.engines, options.pool.engines == 1 ? "" : "s");
    std::fflush(err);
    // Borrows service, stops and line by reference; the join before the return keeps them alive
    // for as long as this thread runs.
    std::thread stopper([&service, &stops, &line, err] {
        int signal = 0;
        // SIGHUP keeps the loop going; SIGTERM, SIGINT or a failing sigwait ends it and leads to
        // the drain.
        while (sigwait(&stops, &signal) == 0 && signal == SIGHUP) {
            // A new certificate and key for the connections made from now on.
            const std::optional<std::string> certificate = line->Value("tls-cert"), key = line->Value("tls-key");
            // Without TLS a SIGHUP is taken here and changes nothing.
            if (!certificate) continue;
            std::string problem;
            try {
                // ReadTls throws before ReplaceTls is called, so with an unreadable file the
                // service is not touched. problem carries the outcome to the message below and is
                // emptied on success.
                if (service.ReplaceTls(ReadTls(*certificate, *key), &problem)) problem.clear();
            } catch (const UsageError& error) {
                problem = error.what();
            }
            if (problem.empty()) std::fprintf(err, "vantrel serve: read the TLS certificate and key again\n");
            else std::fprintf(err, "vantrel serve: kept the TLS certificate and key in use: %s\n", problem.c_str());
            std::fflush(err);
        }
        std::fprintf(err, "vantrel serve: stopping (%s): finishing what runs\n", signal == SIGINT ? "interrupt" : "SIGTERM");
        std::fflush(err);
        // Called from this thread because the main one is inside Run.
        service.Drain();
    });
    service.Run();
    // Run ends after a drain; should it end otherwise, the stopper is woken to finish.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // If the stopper has already left sigwait, the signal sent above stays pending, blocked by its
    // mask, and changes nothing. The join is required: destroying a std::thread that is still
    // joinable calls std::terminate, and the thread uses locals of this function.
    stopper.join();
    std::fprintf(err, "vantrel serve: stopped\n");
    return kExitDone;
}

}  // namespace vantrel

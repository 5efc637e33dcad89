// vantrel serve: the HTTP conversion service.
#include "command_parts.h"
#include "commands.h"
#include "http_service.h"
#include "pending_output.h"

#include <malloc.h>
#include <signal.h>
#include <pthread.h>

#include <cstdlib>
#include <thread>

namespace vantrel {

namespace {

// "ADDR:PORT", "PORT" or ":PORT".
void ReadListen(const std::string& text, std::string& host, int& port) {
    const std::size_t colon = text.rfind(':');
    const std::string address = colon == std::string::npos ? "" : text.substr(0, colon);
    const std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    char* end = nullptr;
    const long value = std::strtol(number.c_str(), &end, 10);
    if (number.empty() || *end != '\0' || value < 0 || value > 65535)
        throw UsageError("--listen takes ADDRESS:PORT, such as 127.0.0.1:3000, not '" + text + "'");
    if (!address.empty()) host = address;
    port = int(value);
}


}  // namespace

void KeepHeapCompact() {
    // Each thread that allocates gets a malloc arena of its own (up to eight a core), and
    // an arena keeps the pages a document left scattered: the service's live heap stayed
    // at 4 MB while its resident memory grew by some 35 KB a conversion without end. One
    // arena a core keeps it flat (measured: +0.4 MB over 264 conversions, after the first
    // 66). A MALLOC_ARENA_MAX in the environment still decides.
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
    mallopt(M_ARENA_MAX, int(std::max(2u, std::thread::hardware_concurrency())));
}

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
        "(Prometheus) tell how it is. A line per request goes to standard error. SIGTERM or Ctrl-C stops "
        "taking documents, lets those running finish within the grace period, then ends the engines.",
        {{"",
          {
              {"listen", 0, "ADDR:PORT", "the address to listen on (default 127.0.0.1:3000; port 0: any free port)",
               ValueKind::Text},
              {"jobs", 'j', "N", "engines, and so documents converted at once (default: the number of cores)",
               ValueKind::Number},
              {"max-upload", 0, "MB", "the largest request taken, in megabytes (default 100)", ValueKind::Number},
              {"max-queue", 0, "N", "documents that may wait for an engine (default twice the engines; each holds a thread while it waits)",
               ValueKind::Number},
              {"grace", 0, "SECONDS", "how long running conversions may take to finish after a stop (default 30)",
               ValueKind::Number},
              kTimeLimitOption,
              kStartLimitOption,
              kEngineMemoryOption,
              kNoSandboxOption,
          }}},
        "Exit status: 0 after a stop; 1 when the address cannot be listened on; 2 when the command line is wrong.",
        ValueKind::None,
    };
    return spec;
}

int RunServe(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    if (const std::optional<int> status = ReadCommandLine(ServeCommand(), args, out, err, line)) return *status;
    ServiceOptions options;
    try {
        if (const std::optional<std::string> listen = line->Value("listen")) ReadListen(*listen, options.host, options.port);
        const long cores = std::max(1u, std::thread::hardware_concurrency());
        options.pool.engines = int(ReadCount(*line, "jobs", 1, 256, cores));
        options.maxUpload = std::uint64_t(ReadCount(*line, "max-upload", 1, 4096, 100)) << 20;
        options.maxQueue = int(ReadCount(*line, "max-queue", 1, 100000, 2 * options.pool.engines));
        options.graceSeconds = double(ReadCount(*line, "grace", 0, 86400, 30));
        options.pool.engine = ReadEngineOptions(*line);
        if (const std::optional<double> seconds = ReadTimeLimit(*line)) options.pool.engine.timeLimitSeconds = *seconds;
        if (!line->operands().empty()) throw UsageError("serve takes no documents; send them to POST /convert");
    } catch (const UsageError& error) {
        std::fprintf(err, "vantrel serve: %s\nTry 'vantrel serve --help'.\n", error.what());
        return kExitUsage;
    }
    KeepHeapCompact();
    IgnoreBrokenPipes();  // a client that goes away mid-answer
    // The stop signals are taken by a thread of ours (every thread started from here on has
    // them blocked), which drains the service.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    HttpService service(options, err);
    std::string why;
    if (!service.Bind(&why)) {
        std::fprintf(err, "vantrel serve: %s\n", why.c_str());
        return kExitFailed;
    }
    std::fprintf(err, "vantrel serve: listening on http://%s:%d/ with %d engine%s\n", options.host.c_str(),
                 service.port(), options.pool.engines, options.pool.engines == 1 ? "" : "s");
    std::fflush(err);
    std::thread stopper([&service, &stops, err] {
        int signal = 0;
        sigwait(&stops, &signal);
        std::fprintf(err, "vantrel serve: stopping (%s): finishing what runs\n", signal == SIGINT ? "interrupt" : "SIGTERM");
        std::fflush(err);
        service.Drain();
    });
    service.Run();
    // Run ends after a drain; should it end otherwise, the stopper is woken to finish.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    std::fprintf(err, "vantrel serve: stopped\n");
    return kExitDone;
}

}  // namespace vantrel

#include "pooled_conversion.h"

#include "engine_pool.h"
#include "word_client.h"

#include <openssl/evp.h>

#include <fstream>
#include <optional>

namespace vantrel {

namespace {

// A digest of the document's bytes (empty when it cannot be read: the job says why).
std::string DigestOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return {};
    }
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) EVP_DigestUpdate(context, buffer, std::size_t(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The document stopped the engine: tried once more on a fresh one.
bool Stopped(EngineError::Kind reason) {
    return reason == EngineError::Kind::TimedOut || reason == EngineError::Kind::EngineFailed;
}

bool KilledOrDied(EngineError::Kind reason) {
    return Stopped(reason) || reason == EngineError::Kind::TooMuchMemory || reason == EngineError::Kind::Cancelled;
}

// A lent engine that is not running starts before the document is given to it, on the
// engine's own bound, and the document's cancel reaches the start: an office slow to
// start (a cold machine, a loaded one) is no fault of the document and is never counted
// as the document stopping the engine. A start that hung or died is tried once more; one
// that fails twice leaves the engine to be started afresh.
void StartLent(EnginePool::Lease& lease, const std::atomic<bool>& cancel) {
    WordClient& engine = lease.engine();
    engine.SetDocumentCancel(&cancel);
    for (int attempt = 1;; ++attempt) {
        try {
            engine.Start();
            break;
        } catch (const EngineError& error) {
            const bool again = Stopped(error.reason());
            if (again && attempt == 1) continue;
            engine.SetDocumentCancel(nullptr);
            lease.EngineFailed(error.reason());
            if (!again) throw;
            throw EngineError(error.reason(), std::string(error.what()) + "; tried twice");
        }
    }
    engine.SetDocumentCancel(nullptr);
}

}  // namespace

ConversionResult ConvertWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings,
                                 const ConversionRequest& request, OutputSink& output,
                                 const std::atomic<bool>& cancel, ProgressSink* progress) {
    return RunWithPool(pool, fonts, warnings, request, cancel,
                       [&](ConversionJob& job) { return job.Run(request, output, cancel, progress); });
}

ConversionResult RunWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings, const ConversionRequest& request,
                             const std::atomic<bool>& cancel, const std::function<ConversionResult(ConversionJob&)>& run) {
    const std::string& name = request.inputName.empty() ? request.input : request.inputName;
    const std::string digest = DigestOf(request.input);
    auto refusal = [&name](const std::string& cause) {
        return EngineError(EngineError::Kind::EngineFailed,
                           name + " stopped the engine twice and was not converted" + cause);
    };
    // Refused earlier in this run: as it was refused then (a time limit stays a time limit).
    if (const auto earlier = digest.empty() ? std::nullopt : pool.RefusedAs(digest)) {
        if (*earlier == EngineError::Kind::TimedOut)
            throw EngineError(EngineError::Kind::TimedOut,
                              name + " ran past the time limit twice earlier in this run; not tried again")
                .Repeated();
        throw refusal(" (earlier in this run; not tried again)").Repeated();
    }
    for (int attempt = 1;; ++attempt) {
        // The engine goes back to the pool as soon as the job is done with it, while the
        // pages are still drawn: the next document's layout overlaps this one's drawing.
        std::optional<EnginePool::Lease> lease(pool.Acquire(&cancel));
        StartLent(*lease, cancel);
        ConversionJob job(lease->engine(), fonts, warnings);
        job.SetEngineDone([&lease](const EngineError* failure) {
            // An office that was killed (time, memory, cancel) or died starts afresh.
            if (failure != nullptr && KilledOrDied(failure->reason())) lease->EngineFailed(failure->reason());
            lease.reset();
        });
        try {
            return run(job);
        } catch (const EngineError& error) {
            using Kind = EngineError::Kind;
            const Kind reason = error.reason();
            if (lease && KilledOrDied(reason)) lease->EngineFailed(reason);
            if (!Stopped(reason)) throw;
            if (attempt >= 2) {
                if (!digest.empty()) pool.Refuse(digest, reason);
                // Past the time limit on the fresh engine too: said as a time limit.
                if (reason == Kind::TimedOut)
                    throw EngineError(Kind::TimedOut, std::string(error.what()) + "; tried twice, not converted");
                throw refusal(std::string(" (") + error.what() + ")");
            }
        }
    }
}

void WithPooledEngine(EnginePool& pool, const std::atomic<bool>& cancel, const std::function<void(WordClient&)>& work) {
    EnginePool::Lease lease = pool.Acquire(&cancel);
    StartLent(lease, cancel);
    WordClient& engine = lease.engine();
    engine.SetDocumentCancel(&cancel);
    try {
        work(engine);
    } catch (const EngineError& error) {
        engine.SetDocumentCancel(nullptr);
        if (KilledOrDied(error.reason())) lease.EngineFailed(error.reason());
        throw;
    } catch (...) {
        engine.SetDocumentCancel(nullptr);
        throw;
    }
    engine.SetDocumentCancel(nullptr);
}

}  // namespace vantrel

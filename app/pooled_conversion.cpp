#include "pooled_conversion.h"

#include "engine_pool.h"
#include "word_client.h"

#include <openssl/evp.h>

#include <fstream>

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

}  // namespace

ConversionResult ConvertWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings,
                                 const ConversionRequest& request, const std::atomic<bool>& cancel,
                                 ProgressSink* progress) {
    const std::string& name = request.inputName.empty() ? request.input : request.inputName;
    const std::string digest = DigestOf(request.input);
    auto refusal = [&name](const std::string& cause) {
        return EngineError(EngineError::Kind::EngineFailed,
                           name + " stopped the engine twice and was not converted" + cause);
    };
    if (!digest.empty() && pool.WasRefused(digest)) throw refusal(" (earlier in this run; not tried again)");
    for (int attempt = 1;; ++attempt) {
        EnginePool::Lease lease = pool.Acquire(&cancel);
        ConversionJob job(lease.engine(), fonts, warnings);
        try {
            return job.Run(request, cancel, progress);
        } catch (const EngineError& error) {
            using Kind = EngineError::Kind;
            const Kind reason = error.reason();
            const bool stopped = reason == Kind::TimedOut || reason == Kind::EngineFailed;
            // An office that was killed (time, memory, cancel) or died starts afresh.
            if (stopped || reason == Kind::TooMuchMemory || reason == Kind::Cancelled) lease.EngineFailed();
            if (!stopped) throw;
            if (attempt >= 2) {
                if (!digest.empty()) pool.Refuse(digest);
                // Past the time limit on the fresh engine too: said as a time limit.
                if (reason == Kind::TimedOut)
                    throw EngineError(Kind::TimedOut, std::string(error.what()) + "; tried twice, not converted");
                throw refusal(std::string(" (") + error.what() + ")");
            }
        }
    }
}

#include "pooled_conversion.h"

#include "engine_pool.h"
#include "word_client.h"

ConversionResult ConvertWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings,
                                 const ConversionRequest& request, const std::atomic<bool>& cancel,
                                 ProgressSink* progress) {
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
                const std::string& name = request.inputName.empty() ? request.input : request.inputName;
                throw EngineError(Kind::EngineFailed, name + " stopped the engine twice and was not converted (" +
                                                          error.what() + ")");
            }
        }
    }
}

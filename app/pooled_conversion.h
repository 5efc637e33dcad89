// A conversion on an engine of a pool: an engine the document stopped (it died, or ran
// past the time limit) is restarted and the document tried once more on a fresh one; a
// document that stops an engine twice is refused and not tried again.
#pragma once

#include "conversion_job.h"

#include <atomic>
#include <functional>

namespace vantrel {

class EnginePool;
class FontLibrary;
class WordClient;
class OutputSink;
class WarningSink;

// As ConversionJob::Run, the engine borrowed from the pool for the document. Throws what
// Run throws; a document that stopped the engine twice gives EngineError (EngineFailed)
// saying so, or TimedOut when the second engine too ran past the time limit.
ConversionResult ConvertWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings,
                                 const ConversionRequest& request, OutputSink& output,
                                 const std::atomic<bool>& cancel, ProgressSink* progress);

// As ConvertWithPool, what run does with the job (Run, or Append) in place of Run.
ConversionResult RunWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings, const ConversionRequest& request,
                             const std::atomic<bool>& cancel, const std::function<ConversionResult(ConversionJob&)>& run);

// Runs work on an engine borrowed from the pool, started first as for a conversion, with
// cancel reaching its calls. An engine that work's failure killed or that died starts afresh
// the next time it is lent. Throws what work throws.
void WithPooledEngine(EnginePool& pool, const std::atomic<bool>& cancel, const std::function<void(WordClient&)>& work);

}  // namespace vantrel

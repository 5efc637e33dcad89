// A conversion on an engine of a pool: an engine the document stopped (it died, or ran
// past the time limit) is restarted and the document tried once more on a fresh one; a
// document that stops an engine twice is refused and not tried again.
#pragma once

#include "conversion_job.h"

#include <atomic>

class EnginePool;
class FontLibrary;
class WarningSink;

// As ConversionJob::Run, the engine borrowed from the pool for the document. Throws what
// Run throws; a document that stopped the engine twice gives EngineError (EngineFailed)
// saying so, or TimedOut when the second engine too ran past the time limit.
ConversionResult ConvertWithPool(EnginePool& pool, FontLibrary& fonts, WarningSink* warnings,
                                 const ConversionRequest& request, const std::atomic<bool>& cancel,
                                 ProgressSink* progress);

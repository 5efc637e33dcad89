// Queue messages as a worker reads them: the job's framing, then its fields as the
// conversion's options. A job that is read must be written back to the same bytes.
#include "conversion_form.h"
#include "job_message.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JobMessage job;
    try {
        job = DecodeJob(data, size);
    } catch (const Error&) {
        return 0;
    }
    const JobMessage again = DecodeJob(EncodeJob(job).data(), EncodeJob(job).size());
    if (again.name != job.name || again.fields != job.fields || again.document != job.document) std::abort();
    try {
        ReadConversionForm(job.fields);
    } catch (const Error&) {
    }
    return 0;
}

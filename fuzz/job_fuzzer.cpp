// Queue messages as a worker reads them: the job's framing, then its fields as the
// conversion's options (a job that is read must be written back to the same bytes); and
// the same bytes as an object store entry, whose members the queue reads.
#include "conversion_form.h"
#include "job_message.h"
#include "object_store.h"

#include <string>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string entry(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"name", "nuid", "digest"}) (void)JsonStringMember(entry, key);
    for (const char* key : {"size", "chunks"}) (void)JsonNumberMember(entry, key);
    JobMessage job;
    try {
        job = DecodeJob(data, size);
    } catch (const Error&) {
        return 0;
    }
    const JobMessage again = DecodeJob(EncodeJob(job).data(), EncodeJob(job).size());
    if (again.name != job.name || again.fields != job.fields || again.document != job.document ||
        again.parts.size() != job.parts.size())
        std::abort();
    for (std::size_t i = 0; i < job.parts.size(); ++i)
        if (again.parts[i].name != job.parts[i].name || again.parts[i].document != job.parts[i].document) std::abort();
    try {
        ReadConversionForm(job.fields);
    } catch (const Error&) {
    }
    return 0;
}

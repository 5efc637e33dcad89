// Documents and PDFs larger than one message, kept in a JetStream object store bucket as
// the NATS clients' object stores lay one out (nats.c 3.4 has none of its own): a stream
// OBJ_<bucket> taking $O.<bucket>.C.> (the chunks of each object, on a subject of its own
// named by a random id) and $O.<bucket>.M.> (one metadata entry an object, on the subject
// of its name in padded base64url, rolled up: the last is the one that holds):
//
//   {"name": "...", "bucket": "...", "nuid": "<chunk subject's id>", "size": N, "chunks": K,
//    "mtime": "<RFC 3339>", "digest": "SHA-256=<padded base64url>",
//    "options": {"max_chunk_size": 131072}}
//
// A deleted object's entry has "deleted": true and its chunks purged. What is read back is
// untrusted: its size, its chunks and its digest are checked against the entry and a bound.
// Internal to the queue folder.
#pragma once

#include "flat_json.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct __jsCtx jsCtx;

namespace vantrel {

class ObjectBucket {
public:
    // where: how errors name the server. Makes the bucket's stream when missing and create
    // (replicas, objects kept ttlSeconds); an existing one is used as it is.
    ObjectBucket(jsCtx* js, std::string bucket, std::string where, int replicas, double ttlSeconds, bool create);

    // Stores bytes under name (replacing an object of that name). Throws QueueError.
    void Put(const std::string& name, const std::vector<std::uint8_t>& bytes);
    // The object's bytes; throws QueueError when it is not there, larger than maxBytes, or
    // its chunks do not add up to its entry.
    std::vector<std::uint8_t> Get(const std::string& name, std::uint64_t maxBytes);
    // Removes it (its chunks, and an entry saying so); no error when it is not there.
    void Delete(const std::string& name);

    static constexpr std::size_t kChunkBytes = 128 * 1024;

private:
    std::string MetaSubject(const std::string& name) const;
    std::string ChunkSubject(const std::string& nuid) const;
    void PurgeSubject(const std::string& subject);

    jsCtx* js_;
    std::string bucket_, stream_, where_;
};

// The layout's names: bytes in padded base64url.
std::string Base64Url(const std::uint8_t* data, std::size_t size);

}  // namespace vantrel

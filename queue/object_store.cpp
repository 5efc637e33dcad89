#include "object_store.h"

#include "job_queue.h"
#include "nats_parts.h"

#include <nats/nats.h>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

namespace vantrel {

namespace {

constexpr std::int64_t kNanos = 1000000000;




// A random id of 22 letters and digits, as the chunks' subject takes it.
std::string NewNuid() {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[22];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw QueueError("no random numbers for an object's id");
    std::string id;
    for (unsigned char b : bytes) id += kDigits[b % 62];
    return id;
}

std::string Digest(const std::uint8_t* data, std::size_t size) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(data, size, digest);
    return "SHA-256=" + Base64Url(digest, sizeof digest);
}

std::string JsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') out += std::string("\\") + c;
        else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else out += c;
    }
    return out + "\"";
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

std::string Base64Url(const std::uint8_t* data, std::size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) | (i + 1 < size ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                (i + 2 < size ? std::uint32_t(data[i + 2]) : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

ObjectBucket::ObjectBucket(jsCtx* js, std::string bucket, std::string where, int replicas, double ttlSeconds, bool create)
    : js_(js), bucket_(std::move(bucket)), stream_("OBJ_" + bucket_), where_(std::move(where)) {
    jsStreamInfo* info = nullptr;
    jsErrCode code = jsErrCode(0);
    natsStatus s = js_GetStreamInfo(&info, js_, stream_.c_str(), nullptr, &code);
    if (s == NATS_OK) {
        jsStreamInfo_Destroy(info);
        return;
    }
    if (code != JSStreamNotFoundErr && s != NATS_NOT_FOUND)
        throw QueueError("cannot ask " + where_ + " about the stream " + stream_ + ": " + Why(s));
    if (!create) return;  // a client: the bucket is the workers' to make, needed only for large files
    const std::string chunks = "$O." + bucket_ + ".C.>", metas = "$O." + bucket_ + ".M.>";
    const char* subjects[] = {chunks.c_str(), metas.c_str()};
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    config.Name = stream_.c_str();
    config.Subjects = subjects;
    config.SubjectsLen = 2;
    config.Storage = js_FileStorage;
    config.Replicas = replicas;
    config.MaxAge = std::int64_t(ttlSeconds * double(kNanos));
    config.Discard = js_DiscardNew;
    config.AllowRollup = true;
    config.AllowDirect = true;
    s = js_AddStream(&info, js_, &config, nullptr, &code);
    if (s != NATS_OK) throw QueueError("cannot make the object store " + stream_ + " on " + where_ + ": " + Why(s));
    jsStreamInfo_Destroy(info);
}

std::string ObjectBucket::MetaSubject(const std::string& name) const {
    return "$O." + bucket_ + ".M." + Base64Url(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
}

std::string ObjectBucket::ChunkSubject(const std::string& nuid) const { return "$O." + bucket_ + ".C." + nuid; }

void ObjectBucket::Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string nuid = NewNuid();
    const std::string chunkSubject = ChunkSubject(nuid);
    jsPubOptions options;
    jsPubOptions_Init(&options);
    options.MaxWait = 10000;
    std::size_t chunks = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes, ++chunks) {
        const std::size_t size = std::min(kChunkBytes, bytes.size() - at);
        jsErrCode code = jsErrCode(0);
        jsPubAck* ack = nullptr;
        const natsStatus s = js_Publish(&ack, js_, chunkSubject.c_str(), bytes.data() + at, int(size), &options, &code);
        jsPubAck_Destroy(ack);
        if (s != NATS_OK) {
            PurgeSubject(chunkSubject);  // what was written of this object
            throw QueueError("cannot store " + name + " in the object store of " + where_ + ": " + Why(s) +
                             (s == NATS_NOT_FOUND || code == JSStreamNotFoundErr ? " (start a worker first: it makes it)" : ""));
        }
    }
    const std::string entry = "{\"name\":" + JsonQuoted(name) + ",\"bucket\":" + JsonQuoted(bucket_) + ",\"nuid\":\"" +
                              nuid + "\",\"size\":" + std::to_string(bytes.size()) + ",\"chunks\":" +
                              std::to_string(chunks) + ",\"mtime\":\"" + Now() + "\",\"digest\":\"" +
                              Digest(bytes.data(), bytes.size()) + "\",\"options\":{\"max_chunk_size\":" +
                              std::to_string(kChunkBytes) + "}}";
    Message m;
    const std::string metaSubject = MetaSubject(name);
    natsStatus s = natsMsg_Create(&m.msg, metaSubject.c_str(), nullptr, entry.data(), int(entry.size()));
    if (s == NATS_OK) s = natsMsgHeader_Set(m.msg, "Nats-Rollup", "sub");
    jsErrCode code = jsErrCode(0);
    jsPubAck* ack = nullptr;
    if (s == NATS_OK) s = js_PublishMsg(&ack, js_, m.msg, &options, &code);
    jsPubAck_Destroy(ack);
    if (s != NATS_OK) throw QueueError("cannot store the entry of " + name + " on " + where_ + ": " + Why(s));
}

std::vector<std::uint8_t> ObjectBucket::Get(const std::string& name, std::uint64_t maxBytes) {
    Message meta;
    jsErrCode code = jsErrCode(0);
    natsStatus s = js_GetLastMsg(&meta.msg, js_, stream_.c_str(), MetaSubject(name).c_str(), nullptr, &code);
    if (s != NATS_OK) throw QueueError(name + " is not in the object store of " + where_ + ": " + Why(s));
    const char* data = natsMsg_GetData(meta.msg);
    const std::string entry(data != nullptr ? data : "", std::size_t(std::max(natsMsg_GetDataLength(meta.msg), 0)));
    const std::string nuid = JsonStringMember(entry, "nuid"), digest = JsonStringMember(entry, "digest");
    const long long size = JsonNumberMember(entry, "size"), chunks = JsonNumberMember(entry, "chunks");
    if (entry.find("\"deleted\":true") != std::string::npos || entry.find("\"deleted\": true") != std::string::npos)
        throw QueueError(name + " was removed from the object store of " + where_);
    if (nuid.empty() || nuid.find_first_of(".*> ") != std::string::npos || size < 0 || chunks < 0 || digest.empty())
        throw QueueError("the entry of " + name + " in the object store of " + where_ + " cannot be read");
    if (std::uint64_t(size) > maxBytes)
        throw QueueError(name + " in the object store of " + where_ + " is larger than taken here (" +
                         std::to_string(size >> 20) + " MiB)");
    std::vector<std::uint8_t> bytes;
    // What the entry claims is reserved only up to a bound: the chunks must bring the rest.
    bytes.reserve(std::size_t(std::min<long long>(size, 64ll << 20)));
    if (chunks > 0) {
        Subscription chunkReader;
        jsSubOptions options;
        jsSubOptions_Init(&options);
        options.Stream = stream_.c_str();
        options.Ordered = true;
        s = js_SubscribeSync(&chunkReader.sub, js_, ChunkSubject(nuid).c_str(), nullptr, &options, &code);
        if (s != NATS_OK) throw QueueError("cannot read " + name + " from the object store of " + where_ + ": " + Why(s));
        for (long long i = 0; i < chunks; ++i) {
            Message chunk;
            s = natsSubscription_NextMsg(&chunk.msg, chunkReader.sub, 10000);
            if (s != NATS_OK)
                throw QueueError("cannot read " + name + " from the object store of " + where_ + ": " + Why(s));
            const char* piece = natsMsg_GetData(chunk.msg);
            const std::size_t length = std::size_t(std::max(natsMsg_GetDataLength(chunk.msg), 0));
            if (bytes.size() + length > std::uint64_t(size))
                throw QueueError(name + " in the object store of " + where_ + " has more bytes than its entry says");
            if (piece != nullptr) bytes.insert(bytes.end(), piece, piece + length);
        }
    }
    if (bytes.size() != std::uint64_t(size) || Digest(bytes.data(), bytes.size()) != digest)
        throw QueueError(name + " in the object store of " + where_ + " does not match its entry (size or digest)");
    return bytes;
}

void ObjectBucket::PurgeSubject(const std::string& subject) {
    jsOptions purge;
    jsOptions_Init(&purge);
    purge.Stream.Purge.Subject = subject.c_str();
    jsErrCode code = jsErrCode(0);
    js_PurgeStream(js_, stream_.c_str(), &purge, &code);
}

void ObjectBucket::Delete(const std::string& name) {
    Message meta;
    jsErrCode code = jsErrCode(0);
    if (js_GetLastMsg(&meta.msg, js_, stream_.c_str(), MetaSubject(name).c_str(), nullptr, &code) != NATS_OK) return;
    const char* data = natsMsg_GetData(meta.msg);
    const std::string entry(data != nullptr ? data : "", std::size_t(std::max(natsMsg_GetDataLength(meta.msg), 0)));
    const std::string nuid = JsonStringMember(entry, "nuid");
    if (nuid.empty() || nuid.find_first_of(".*> ") != std::string::npos) return;
    PurgeSubject(ChunkSubject(nuid));
    const std::string gone = "{\"name\":" + JsonQuoted(name) + ",\"bucket\":" + JsonQuoted(bucket_) + ",\"nuid\":\"" + nuid +
                             "\",\"size\":0,\"chunks\":0,\"mtime\":\"" + Now() + "\",\"deleted\":true}";
    Message m;
    const std::string metaSubject = MetaSubject(name);
    if (natsMsg_Create(&m.msg, metaSubject.c_str(), nullptr, gone.data(), int(gone.size())) != NATS_OK) return;
    natsMsgHeader_Set(m.msg, "Nats-Rollup", "sub");
    jsPubAck* ack = nullptr;
    js_PublishMsg(&ack, js_, m.msg, nullptr, &code);
    jsPubAck_Destroy(ack);
}

}  // namespace vantrel

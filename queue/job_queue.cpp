/*
 * Carries conversion jobs and their results over NATS JetStream, behind Impl structs that keep the
 * NATS types out of the header. Submit puts a job on the work-queue stream, a JobPuller fetches it
 * as a Delivery, and the worker stores the outcome with PublishResult before it calls Ack, which
 * takes the job off the queue. Bodies too large for one message go through the ObjectBucket, and a
 * header names the object. Pullers and deliveries borrow that bucket from the JobQueue, so the
 * queue must outlive them. CollectAbandoned picks up jobs whose deliveries ran out.
 */
#include "job_queue.h"

#include "nats_parts.h"
#include "object_store.h"

#include <nats/nats.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <thread>

namespace vantrel {

namespace {

// JetStream takes the durations in stream and consumer settings in nanoseconds, while QueueOptions
// holds seconds: 60 s becomes 60000000000.
constexpr std::int64_t kNanos = 1000000000;
constexpr const char* kJobHeader = "Vantrel-Job";
// What a result message says besides its body (the PDF).
constexpr const char* kStatusHeader = "Vantrel-Status";  // converted | failed
constexpr const char* kKindHeader = "Vantrel-Kind";
constexpr const char* kErrorHeader = "Vantrel-Error";    // percent-encoded
constexpr const char* kNameHeader = "Vantrel-Name";      // percent-encoded
constexpr const char* kPagesHeader = "Vantrel-Pages";
constexpr const char* kReasonHeader = "Vantrel-Reason";  // percent-encoded
constexpr const char* kObjectHeader = "Vantrel-Object";  // the object holding the document or PDF
// Room the message's headers take besides the job's bytes.
constexpr std::int64_t kHeaderRoom = 512;



// The value belongs to the message, so it is copied into a string that may outlive it. A missing
// header and a failed lookup both come back as an empty string, and the callers treat that as "not
// given".
std::string Header(natsMsg* msg, const char* key) {
    const char* value = nullptr;
    if (natsMsgHeader_Get(msg, key, &value) != NATS_OK || value == nullptr) return {};
    return value;
}

// A header whose percent-encoding is broken reads as empty, so damaged text in a result does not
// stop the rest of it from being read.
std::string DecodedHeader(natsMsg* msg, const char* key) {
    std::string out;
    if (!PercentDecode(Header(msg, key), out)) return {};
    return out;
}

// Sets a header with a value; an empty value leaves the header out (nats.c reads the
// headers after an empty one wrongly: "Vantrel-Name: " took the next header's line as its
// value). Readers take a missing header for an empty value.
natsStatus SetHeader(natsMsg* msg, const char* key, const std::string& value) {
    return value.empty() ? NATS_OK : natsMsgHeader_Set(msg, key, value.c_str());
}

// Compares the text exactly: a stream that takes "vantrel.>" does not count as having
// "vantrel.jobs", although its wildcard would match it. The null checks cover a stream reported
// without a configuration or with an empty subject slot.
bool HasSubject(const jsStreamConfig* config, const std::string& subject) {
    for (int i = 0; config != nullptr && i < config->SubjectsLen; ++i)
        if (config->Subjects[i] != nullptr && subject == config->Subjects[i]) return true;
    return false;
}

}  // namespace

// The connection and what hangs on it. Connect must run first, because the stream, consumer and
// publish calls below all use js.
struct JobQueue::Impl {
    QueueOptions o;
    natsOptions* natsOpts = nullptr;
    natsConnection* nc = nullptr;
    jsCtx* js = nullptr;
    natsSubscription* advisories = nullptr;
    std::unique_ptr<ObjectBucket> objects;

    // Frees in the reverse order of creation, since the subscription and the JetStream context
    // both use the connection. It also runs when the JobQueue constructor throws halfway, so some
    // pointers may still be null, which the nats.c destroy functions accept.
    ~Impl() {
        natsSubscription_Destroy(advisories);
        jsCtx_Destroy(js);
        natsConnection_Destroy(nc);
        natsOptions_Destroy(natsOpts);
    }

    std::string where() const { return "the queue at " + o.url; }

    // All options have to be set before natsConnection_Connect, which takes them as they are at
    // that moment. The endless reconnecting applies to a connection that was up once: when the
    // first attempt fails, this throws.
    void Connect() {
        natsStatus s = natsOptions_Create(&natsOpts);
        if (s == NATS_OK) s = natsOptions_SetURL(natsOpts, o.url.c_str());
        if (s == NATS_OK) s = natsOptions_SetName(natsOpts, o.clientName.c_str());
        if (s == NATS_OK) s = natsOptions_SetTimeout(natsOpts, 5000);
        // Once connected, the connection comes back by itself after the server went away.
        if (s == NATS_OK) s = natsOptions_SetMaxReconnect(natsOpts, -1);
        if (s == NATS_OK) s = natsOptions_SetReconnectWait(natsOpts, 500);
        if (s != NATS_OK) throw QueueError("the queue address " + o.url + " cannot be used: " + Why(s));
        if (!o.caFile.empty()) {
            s = natsOptions_SetSecure(natsOpts, true);
            if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(natsOpts, o.caFile.c_str());
            if (s != NATS_OK) throw QueueError("cannot use the certificates in " + o.caFile + ": " + Why(s));
        }
        if (!o.certificateFile.empty()) {
            s = natsOptions_LoadCertificatesChain(natsOpts, o.certificateFile.c_str(), o.keyFile.c_str());
            if (s != NATS_OK)
                throw QueueError("cannot use the certificate " + o.certificateFile + " with the key " + o.keyFile + ": " + Why(s));
        }
        if (!o.credentialsFile.empty()) {
            // The null second file means that the one credentials file holds both the user's JWT
            // and the seed.
            s = natsOptions_SetUserCredentialsFromFiles(natsOpts, o.credentialsFile.c_str(), nullptr);
            if (s != NATS_OK) throw QueueError("cannot use the credentials in " + o.credentialsFile + ": " + Why(s));
        }
        s = natsConnection_Connect(&nc, natsOpts);
        if (s != NATS_OK) {
            const std::string why = Why(s);
            // The credentials file is read only now: a file that holds none is said so.
            if (!o.credentialsFile.empty() && (why.find("seed") != std::string::npos || why.find("jwt") != std::string::npos ||
                                               why.find("JWT") != std::string::npos))
                throw QueueError("cannot log in to " + where() + " with the credentials in " + o.credentialsFile + ": " + why);
            throw QueueError("cannot reach " + where() + ": " + why);
        }
        jsOptions jsOpts;
        jsOptions_Init(&jsOpts);
        // The wait, in milliseconds, for JetStream requests such as those about streams and
        // consumers. Publish sets its own shorter wait for each attempt.
        jsOpts.Wait = 10000;
        s = natsConnection_JetStream(&js, nc, &jsOpts);
        if (s != NATS_OK) throw QueueError(where() + " offers no JetStream: " + Why(s));
    }

    // The stream's settings as we need them; made when missing and allowed.
    void EnsureStream(const std::string& name, const std::vector<std::string>& subjects, jsRetentionPolicy retention,
                      bool create) {
        // An existing stream is compared, not altered, and only in its retention and subjects:
        // extra subjects, another age limit or another replica count pass. When several things
        // differ, the last one found is named in the error.
        jsStreamInfo* info = nullptr;
        jsErrCode code = jsErrCode(0);
        natsStatus s = js_GetStreamInfo(&info, js, name.c_str(), nullptr, &code);
        if (s == NATS_OK) {
            std::string problem;
            if (info->Config->Retention != retention)
                problem = retention == js_WorkQueuePolicy ? "it does not have work-queue retention" : "it has work-queue or interest retention";
            for (const std::string& subject : subjects)
                if (!HasSubject(info->Config, subject)) problem = "it does not take the subject " + subject;
            jsStreamInfo_Destroy(info);
            if (!problem.empty())
                throw QueueError("the stream " + name + " of " + where() + " exists with other settings: " + problem +
                                 " (it was not changed; remove it or choose another --stream)");
            return;
        }
        // The server can say "no such stream" through the JetStream code or the plain status.
        // Anything else, such as a timeout, must stop here, or a stream that could not be looked
        // up would be taken for a missing one.
        if (code != JSStreamNotFoundErr && s != NATS_NOT_FOUND)
            throw QueueError("cannot ask " + where() + " about the stream " + name + ": " + Why(s));
        if (!create)
            throw QueueError(where() + " has no stream " + name + ": start a worker first (it makes the streams)");
        jsStreamConfig config;
        jsStreamConfig_Init(&config);
        // These pointers refer to the strings in subjects, and config keeps only the pointers, so
        // both vectors must stay unchanged until js_AddStream has returned.
        std::vector<const char*> names;
        for (const std::string& subject : subjects) names.push_back(subject.c_str());
        config.Name = name.c_str();
        config.Subjects = names.data();
        config.SubjectsLen = int(names.size());
        config.Retention = retention;
        config.Storage = js_FileStorage;
        config.Replicas = o.replicas;
        // The server remembers message ids for this long: the default 600 s becomes 600000000000
        // ns. Within it, a second job with the same id is acknowledged but not stored.
        config.Duplicates = std::int64_t(o.duplicateWindowSeconds * double(kNanos));
        // Results and dead letters have a subject per job id, so one message per subject means
        // that the newest outcome replaces the earlier one. The job stream must not get this
        // limit: its jobs share one subject, and the queue would hold a single job.
        if (retention == js_LimitsPolicy) {
            config.MaxAge = std::int64_t(o.resultTtlSeconds * double(kNanos));
            config.MaxMsgsPerSubject = 1;
        }
        s = js_AddStream(&info, js, &config, nullptr, &code);
        if (s != NATS_OK) throw QueueError("cannot make the stream " + name + " on " + where() + ": " + Why(s));
        jsStreamInfo_Destroy(info);
    }

    // Needs the job stream to exist already, because the consumer is made on it. As with the
    // streams, an existing consumer is only compared, here in its ack wait and its number of
    // deliveries.
    void EnsureConsumer(bool create) {
        jsConsumerInfo* info = nullptr;
        jsErrCode code = jsErrCode(0);
        natsStatus s = js_GetConsumerInfo(&info, js, o.stream.c_str(), o.consumer.c_str(), nullptr, &code);
        // The same conversion serves the comparison and the creation, so a worker restarted with
        // the same option gets exactly the same integer and finds no difference.
        const std::int64_t ackWait = std::int64_t(o.ackWaitSeconds * double(kNanos));
        if (s == NATS_OK) {
            std::string problem;
            if (info->Config->AckWait != ackWait) problem = "another ack wait";
            if (info->Config->MaxDeliver != o.maxDeliver) problem = "another number of deliveries";
            jsConsumerInfo_Destroy(info);
            if (!problem.empty())
                throw QueueError("the consumer " + o.consumer + " of " + where() + " exists with " + problem +
                                 " (" + "it was not changed; give the same --ack-wait and --max-deliver as before, or "
                                 "remove it)");
            return;
        }
        if (code != JSConsumerNotFoundErr && s != NATS_NOT_FOUND)
            throw QueueError("cannot ask " + where() + " about the consumer " + o.consumer + ": " + Why(s));
        if (!create) return;
        jsConsumerConfig config;
        jsConsumerConfig_Init(&config);
        config.Durable = o.consumer.c_str();
        config.AckPolicy = js_AckExplicit;
        config.AckWait = ackWait;
        config.MaxDeliver = o.maxDeliver;
        config.FilterSubject = o.subject.c_str();
        // The limit counts jobs handed out and not yet answered, over all workers together, since
        // they share this consumer. At 10000 the server stops handing out more until some are
        // answered.
        config.MaxAckPending = 10000;
        s = js_AddConsumer(&info, js, o.stream.c_str(), &config, nullptr, &code);
        if (s != NATS_OK) throw QueueError("cannot make the consumer " + o.consumer + " on " + where() + ": " + Why(s));
        jsConsumerInfo_Destroy(info);
    }

    // Publishes msg to JetStream, trying again for a while when the server is away (the
    // id, when given, keeps a retried job from being queued twice).
    void Publish(natsMsg* msg, const std::string& msgId, const std::string& what) {
        // The message stays the caller's, which lets the loop send the same one again. A timeout
        // does not tell whether the server stored it: with an id, the server drops the second
        // copy, and without one, the result stream's limit of one message per subject leaves just
        // the last.
        jsPubOptions options;
        jsPubOptions_Init(&options);
        if (!msgId.empty()) options.MsgId = msgId.c_str();
        options.MaxWait = 5000;
        natsStatus s = NATS_OK;
        // If every attempt uses its full wait, this blocks for about 66 seconds: 12 waits of 5 s
        // and 12 pauses of 0.5 s.
        for (int attempt = 0; attempt < 12; ++attempt) {
            jsPubAck* ack = nullptr;
            jsErrCode code = jsErrCode(0);
            s = js_PublishMsg(&ack, js, msg, &options, &code);
            jsPubAck_Destroy(ack);
            if (s == NATS_OK) return;
            if (s == NATS_MAX_PAYLOAD)
                throw QueueError(what + " is larger than " + where() + " takes (max_payload " +
                                 std::to_string(natsConnection_GetMaxPayload(nc)) + " bytes)");
            // Only errors that may pass when the server comes back are tried again. Others, such
            // as a refused message, would fail the same way each time, so they end the loop and
            // are reported at once.
            if (s != NATS_TIMEOUT && s != NATS_NO_RESPONDERS && s != NATS_CONNECTION_DISCONNECTED &&
                s != NATS_CONNECTION_CLOSED && s != NATS_NO_SERVER)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        throw QueueError("cannot store " + what + " on " + where() + ": " + Why(s));
    }
};

// The order matters: the streams and the bucket need the JetStream context that Connect makes, and
// the consumer needs the job stream. When a step throws, impl_ is already a complete member, so
// its destructor frees what was made so far.
JobQueue::JobQueue(QueueOptions options, bool createStreams) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.o = std::move(options);
    d.Connect();
    d.EnsureStream(d.o.stream, {d.o.subject}, js_WorkQueuePolicy, createStreams);
    d.EnsureStream(d.o.resultStream, {d.o.resultSubject + ".*", d.o.deadSubject + ".*"}, js_LimitsPolicy, createStreams);
    d.objects = std::make_unique<ObjectBucket>(d.js, d.o.objectBucket, d.where(), d.o.replicas, d.o.resultTtlSeconds,
                                               createStreams);
    // The consumer's settings are the workers' affair: clients leave it alone.
    if (createStreams) d.EnsureConsumer(true);
}

JobQueue::~JobQueue() = default;

const QueueOptions& JobQueue::options() const { return impl_->o; }

std::int64_t JobQueue::maxPayload() const { return natsConnection_GetMaxPayload(impl_->nc); }

bool JobQueue::connected() const { return natsConnection_Status(impl_->nc) == NATS_CONN_STATUS_CONNECTED; }

void JobQueue::Submit(const std::string& id, const JobMessage& job) {
    Impl& d = *impl_;
    if (!ValidJobId(id)) throw QueueError("'" + id.substr(0, 80) + "' is not a job id");
    std::vector<std::uint8_t> bytes = EncodeJob(job);
    std::string object;
    // Measures the whole encoded job, not just the document. With a server limit of 1048576 bytes,
    // 1048064 bytes still go in the message and 1048065 do not.
    if (std::int64_t(bytes.size()) > maxPayload() - kHeaderRoom) {
        // Larger than a message: the document travels apart, the job names it.
        if (job.document.size() > d.o.maxObjectBytes)
            throw QueueError(job.name + " is larger than the queue takes (" + std::to_string(job.document.size() >> 20) +
                             " MiB; at most " + std::to_string(d.o.maxObjectBytes >> 20) + " MiB)");
        object = "job-" + id;
        // Stored before the job is published: a worker may fetch the job the moment it is queued
        // and must find the document there. The name is built from the id, and Delivery::Job
        // accepts no other.
        d.objects->Put(object, job.document);
        bytes = EncodeJob(JobMessage{job.name, job.fields, {}});
    }
    Message m;
    natsStatus s = natsMsg_Create(&m.msg, d.o.subject.c_str(), nullptr, reinterpret_cast<const char*>(bytes.data()),
                                  int(bytes.size()));
    if (s == NATS_OK) s = natsMsgHeader_Set(m.msg, kJobHeader, id.c_str());
    if (s == NATS_OK) s = SetHeader(m.msg, kObjectHeader, object);
    if (s != NATS_OK) throw QueueError("cannot make the job of " + job.name + ": " + Why(s));
    d.Publish(m.msg, id, "the job of " + job.name);
}

std::optional<JobResult> JobQueue::Result(const std::string& id) {
    Impl& d = *impl_;
    if (!ValidJobId(id)) throw QueueError("'" + id.substr(0, 80) + "' is not a job id");
    const std::string subject = d.o.resultSubject + "." + id;
    Message m;
    jsErrCode code = jsErrCode(0);
    const natsStatus s = js_GetLastMsg(&m.msg, d.js, d.o.resultStream.c_str(), subject.c_str(), nullptr, &code);
    // No message on the subject covers a job still waiting, one in work, an id that was never
    // submitted and a result that has expired. The caller cannot tell these apart.
    if (s == NATS_NOT_FOUND || code == JSNoMessageFoundErr) return std::nullopt;
    if (s != NATS_OK) throw QueueError("cannot read the result of job " + id + " from " + d.where() + ": " + Why(s));
    JobResult result;
    result.id = id;
    // Anything but exactly "converted" counts as failed, including a missing header.
    result.converted = Header(m.msg, kStatusHeader) == "converted";
    result.pdfName = DecodedHeader(m.msg, kNameHeader);
    // A missing or unreadable page count becomes 0, since atoi of an empty string is 0.
    result.pages = std::atoi(Header(m.msg, kPagesHeader).c_str());
    result.kind = Header(m.msg, kKindHeader);
    result.message = DecodedHeader(m.msg, kErrorHeader);
    const char* data = natsMsg_GetData(m.msg);
    const int length = natsMsg_GetDataLength(m.msg);
    const std::string object = Header(m.msg, kObjectHeader);
    // The object wins over the body, which PublishResult leaves empty when it stores the PDF
    // apart. Get is given the same size limit that was applied when storing.
    if (result.converted && !object.empty()) result.pdf = d.objects->Get(object, d.o.maxObjectBytes);
    else if (result.converted && data != nullptr && length > 0)
        result.pdf.assign(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    // A failed result normally carries a kind. Without one the message is not a usable result, so
    // a kind and a text are filled in and callers have something to show.
    if (!result.converted && result.kind.empty()) {
        result.kind = "internal";
        result.message = "the result of job " + id + " cannot be read";
    }
    return result;
}

void JobQueue::PublishResult(const JobResult& result) {
    Impl& d = *impl_;
    const std::string subject = d.o.resultSubject + "." + result.id;
    std::string object;
    // Only a converted result has a body. A failure is told through headers alone, even if
    // result.pdf holds bytes.
    const std::vector<std::uint8_t>* body = result.converted ? &result.pdf : nullptr;
    if (body != nullptr && std::int64_t(body->size()) > maxPayload() - kHeaderRoom) {
        // Larger than a message: the PDF is kept apart, the result names it.
        if (body->size() > d.o.maxObjectBytes)
            throw QueueError("the PDF of job " + result.id + " is larger than the queue takes (" +
                             std::to_string(body->size() >> 20) + " MiB)");
        object = "result-" + result.id;
        // Stored before the result is published, so whoever reads the result finds the object it
        // names.
        d.objects->Put(object, *body);
        body = nullptr;
    }
    Message m;
    natsStatus s = natsMsg_Create(&m.msg, subject.c_str(), nullptr,
                                  body != nullptr && !body->empty() ? reinterpret_cast<const char*>(body->data()) : nullptr,
                                  body != nullptr ? int(body->size()) : 0);
    if (s == NATS_OK) s = natsMsgHeader_Set(m.msg, kJobHeader, result.id.c_str());
    if (s == NATS_OK) s = natsMsgHeader_Set(m.msg, kStatusHeader, result.converted ? "converted" : "failed");
    if (s == NATS_OK) s = SetHeader(m.msg, kNameHeader, PercentEncode(result.pdfName));
    if (s == NATS_OK) s = SetHeader(m.msg, kPagesHeader, std::to_string(result.pages));
    if (s == NATS_OK) s = SetHeader(m.msg, kObjectHeader, object);
    if (s == NATS_OK && !result.converted) s = SetHeader(m.msg, kKindHeader, result.kind);
    if (s == NATS_OK && !result.converted) s = SetHeader(m.msg, kErrorHeader, PercentEncode(result.message));
    if (s != NATS_OK) throw QueueError("cannot make the result of job " + result.id + ": " + Why(s));
    // Published without a message id on purpose: with the job's id, a second result inside the
    // duplicate window would be dropped instead of replacing the first.
    d.Publish(m.msg, "", "the result of job " + result.id);
}

// Nothing is uploaded here: for a large job the letter names "job-<id>", the object that Submit
// stored. Ack deletes that object and Terminate does not, so a job put here has to be ended with
// Terminate if its document is to remain available.
void JobQueue::DeadLetter(const std::string& id, const JobMessage& job, const std::string& reason) {
    Impl& d = *impl_;
    const std::string subject = d.o.deadSubject + "." + id;
    std::vector<std::uint8_t> bytes = EncodeJob(job);
    // A document larger than a message stays in the object store, under the job's name.
    const bool apart = std::int64_t(bytes.size()) > maxPayload() - kHeaderRoom;
    if (apart) bytes = EncodeJob(JobMessage{job.name, job.fields, {}});
    Message m;
    natsStatus s = natsMsg_Create(&m.msg, subject.c_str(), nullptr, reinterpret_cast<const char*>(bytes.data()),
                                  int(bytes.size()));
    if (s == NATS_OK) s = natsMsgHeader_Set(m.msg, kJobHeader, id.c_str());
    if (s == NATS_OK) s = SetHeader(m.msg, kReasonHeader, PercentEncode(reason));
    if (s == NATS_OK && apart) s = SetHeader(m.msg, kObjectHeader, "job-" + id);
    if (s != NATS_OK) throw QueueError("cannot make the dead letter of job " + id + ": " + Why(s));
    d.Publish(m.msg, "", "the dead letter of job " + id);
}

int JobQueue::CollectAbandoned(int timeoutMs, const std::function<void(const std::string&, const JobMessage&,
                                                                        std::uint64_t)>& handle) {
    Impl& d = *impl_;
    // Subscribed on the first call and kept for later ones. This is a plain NATS subscription,
    // which receives only what is sent while it exists.
    if (d.advisories == nullptr) {
        const std::string subject = "$JS.EVENT.ADVISORY.CONSUMER.MAX_DELIVERIES." + d.o.stream + "." + d.o.consumer;
        const natsStatus s = natsConnection_SubscribeSync(&d.advisories, d.nc, subject.c_str());
        if (s != NATS_OK) throw QueueError("cannot listen to " + d.where() + ": " + Why(s));
    }
    int count = 0;
    // Only the first wait uses timeoutMs; after that, the notices already there are drained
    // without waiting. With three waiting, the fourth call to NextMsg finds nothing and ends the
    // loop. A continue also sets the timeout to 0.
    for (int timeout = timeoutMs;; timeout = 0) {
        Message notice;
        if (natsSubscription_NextMsg(&notice.msg, d.advisories, timeout) != NATS_OK) return count;
        const char* data = natsMsg_GetData(notice.msg);
        const std::string text(data != nullptr ? data : "", std::size_t(std::max(natsMsg_GetDataLength(notice.msg), 0)));
        // Takes the two numbers straight from the notice's JSON: "stream_seq": 42 gives 42. At
        // most 19 digits are matched, and the largest such number still fits in 64 bits. Being
        // static, the expressions are compiled once.
        static const std::regex sequence("\"stream_seq\"\\s*:\\s*([0-9]{1,19})");
        static const std::regex deliveries("\"deliveries\"\\s*:\\s*([0-9]{1,19})");
        std::smatch match;
        if (!std::regex_search(text, match, sequence)) continue;
        const std::uint64_t seq = std::strtoull(match[1].str().c_str(), nullptr, 10);
        // Stays 0 when the notice does not give the number of deliveries; the job is handled all
        // the same.
        std::uint64_t delivered = 0;
        if (std::regex_search(text, match, deliveries)) delivered = std::strtoull(match[1].str().c_str(), nullptr, 10);
        Message job;
        jsErrCode code = jsErrCode(0);
        // Read before it is deleted, because afterwards its content is gone. A failure here
        // usually means that another worker has already removed it.
        if (js_GetMsg(&job.msg, d.js, d.o.stream.c_str(), seq, nullptr, &code) != NATS_OK) continue;
        // Whoever removes it handles it: other workers heard the same notice.
        if (js_DeleteMsg(d.js, d.o.stream.c_str(), seq, nullptr, &code) != NATS_OK) continue;
        const std::string id = Header(job.msg, kJobHeader);
        if (!ValidJobId(id)) continue;
        // When decoding throws, the assignment does not happen and message stays empty, so the
        // catch gives it a name to report. When fetching the document throws an Error, the name
        // and fields are already set and the document stays empty. Either way the job still
        // reaches handle.
        JobMessage message;
        try {
            const char* bytes = natsMsg_GetData(job.msg);
            message = DecodeJob(reinterpret_cast<const std::uint8_t*>(bytes),
                                std::size_t(std::max(natsMsg_GetDataLength(job.msg), 0)));
            // A document kept apart goes to the dead letter as it came.
            if (const std::string object = Header(job.msg, kObjectHeader); object == "job-" + id && message.document.empty())
                message.document = d.objects->Get(object, d.o.maxObjectBytes);
        } catch (const Error&) {
            if (message.name.empty()) message.name = "the document";
        }
        handle(id, message, delivered);
        ++count;
    }
}

// ---- deliveries

struct Delivery::Impl {
    // Owned by this struct and freed with it; the answers to the server are sent through this
    // message, so it must live as long as the Delivery.
    natsMsg* msg = nullptr;
    // Borrowed from the JobQueue by way of the puller, not freed here.
    ObjectBucket* objects = nullptr;
    std::uint64_t maxObjectBytes = 0;
    std::string id;
    // Remains 0 when the message's metadata could not be read, although a delivered job has been
    // handed out at least once.
    std::uint64_t deliveries = 0;
    // Set once the job is acknowledged, handed back or terminated. It makes later InProgress calls
    // do nothing, so a timer still running in the worker does no harm. It is a plain bool, hence
    // the rule that the calls must not overlap.
    bool answered = false;
    ~Impl() {
        natsMsg_Destroy(msg);
    }
};

Delivery::Delivery(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Delivery::~Delivery() = default;

const std::string& Delivery::id() const { return impl_->id; }
std::uint64_t Delivery::deliveries() const { return impl_->deliveries; }

// Decodes afresh and fetches a document kept apart again on each call, so callers should keep the
// returned job. For id "a1" the only object accepted is "job-a1", and only when the message itself
// carries no document.
JobMessage Delivery::Job() const {
    const char* data = natsMsg_GetData(impl_->msg);
    JobMessage job = DecodeJob(reinterpret_cast<const std::uint8_t*>(data),
                               std::size_t(std::max(natsMsg_GetDataLength(impl_->msg), 0)));
    const std::string object = Header(impl_->msg, kObjectHeader);
    if (!object.empty()) {
        // The job's own document only: a message naming another's is not taken.
        if (object != "job-" + impl_->id || !job.document.empty())
            throw Error(ErrorKind::Input, "the job message names a document that is not its own");
        job.document = impl_->objects->Get(object, impl_->maxObjectBytes);
    }
    return job;
}

void Delivery::InProgress() {
    if (!impl_->answered) natsMsg_InProgress(impl_->msg, nullptr);
}

// Waits for the server's confirmation and tries six times with half a second after each failure.
// The result must be stored before this is called: a confirmed job leaves the work queue and is
// not delivered again.
void Delivery::Ack() {
    jsErrCode code = jsErrCode(0);
    natsStatus s = NATS_OK;
    for (int attempt = 0; attempt < 6; ++attempt) {
        s = natsMsg_AckSync(impl_->msg, nullptr, &code);
        if (s == NATS_OK) {
            // The document is deleted only after the confirmation. Until then the job could be
            // delivered again, and the next worker would need it.
            impl_->answered = true;
            // The document that travelled apart is not needed again (its result is stored).
            if (const std::string object = Header(impl_->msg, kObjectHeader); !object.empty() && object == "job-" + impl_->id)
                impl_->objects->Delete(object);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    throw QueueError("the queue did not confirm job " + impl_->id + " as done: " + Why(s));
}

// The delay goes to the server in milliseconds: 1.5 s is sent as 1500. The status is not looked
// at, because if the request is lost, the ack wait runs out and the job is delivered again anyway.
void Delivery::HandBack(double delaySeconds) {
    natsMsg_NakWithDelay(impl_->msg, std::int64_t(delaySeconds * 1000), nullptr);
    impl_->answered = true;
}

// Unlike Ack, this leaves the object "job-<id>" in the bucket, where a dead letter may still point
// to it.
void Delivery::Terminate() {
    natsMsg_Term(impl_->msg, nullptr);
    impl_->answered = true;
}

// ---- pullers

struct JobPuller::Impl {
    natsSubscription* sub = nullptr;
    ObjectBucket* objects = nullptr;
    std::uint64_t maxObjectBytes = 0;
    ~Impl() { natsSubscription_Destroy(sub); }
};

JobPuller::JobPuller(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
JobPuller::~JobPuller() = default;

// Naming both the stream and the consumer binds to the durable consumer that exists, instead of
// making one with other settings. It must therefore have been made before, by a JobQueue opened
// with createStreams.
std::unique_ptr<JobPuller> JobQueue::Puller() {
    Impl& d = *impl_;
    auto impl = std::make_unique<JobPuller::Impl>();
    impl->objects = d.objects.get();
    impl->maxObjectBytes = d.o.maxObjectBytes;
    jsSubOptions options;
    jsSubOptions_Init(&options);
    options.Stream = d.o.stream.c_str();
    options.Consumer = d.o.consumer.c_str();
    jsErrCode code = jsErrCode(0);
    const natsStatus s = js_PullSubscribe(&impl->sub, d.js, d.o.subject.c_str(), d.o.consumer.c_str(), nullptr, &options, &code);
    if (s != NATS_OK) throw QueueError("cannot take jobs from " + d.where() + ": " + Why(s));
    // The constructor is private and open to JobQueue as a friend, which std::make_unique is not,
    // so the object is made with new.
    return std::unique_ptr<JobPuller>(new JobPuller(std::move(impl)));
}

// Fetches one job at a time, so a worker does not hold others whose ack wait would be running
// while it converts the first.
std::unique_ptr<Delivery> JobPuller::Next(int timeoutMs) {
    natsMsgList list{};
    jsErrCode code = jsErrCode(0);
    const natsStatus s = natsSubscription_Fetch(&list, impl_->sub, 1, timeoutMs, &code);
    if (s != NATS_OK || list.Count < 1) {
        // The pause is the shorter of the caller's timeout and 500 ms: 200 stays 200, 5000 becomes
        // 500. A plain timeout needs no pause, as the fetch itself has already waited.
        natsMsgList_Destroy(&list);
        // The server away: wait instead of asking again at once.
        if (s != NATS_OK && s != NATS_TIMEOUT) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 500)));
        return nullptr;
    }
    auto impl = std::make_unique<Delivery::Impl>();
    impl->msg = list.Msgs[0];
    impl->objects = impl_->objects;
    impl->maxObjectBytes = impl_->maxObjectBytes;
    // Clearing the slot moves the message to the Delivery: natsMsgList_Destroy frees the messages
    // still in the list, and this one would otherwise be freed twice.
    list.Msgs[0] = nullptr;
    natsMsgList_Destroy(&list);
    impl->id = Header(impl->msg, kJobHeader);
    jsMsgMetaData* meta = nullptr;
    if (natsMsg_GetMetaData(&meta, impl->msg) == NATS_OK) {
        impl->deliveries = meta->NumDelivered;
        jsMsgMetaData_Destroy(meta);
    }
    return std::unique_ptr<Delivery>(new Delivery(std::move(impl)));
}

}  // namespace vantrel

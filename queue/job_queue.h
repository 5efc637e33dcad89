// Conversion jobs on a NATS JetStream work queue: the narrow face of the queue for the
// commands. A job stream (work-queue retention) holds the documents to convert, pulled by
// the workers through one durable consumer that they share; a result stream holds each
// job's outcome under its id until it expires. No NATS type leaves this folder.
#pragma once

#include "errors.h"
#include "job_message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct QueueOptions {
    std::string url = "nats://127.0.0.1:4222";
    std::string stream = "VANTREL_JOBS";       // jobs, on the subject below
    std::string subject = "vantrel.jobs";
    std::string resultStream = "VANTREL_RESULTS";  // results on <resultSubject>.<id>
    std::string resultSubject = "vantrel.results";
    std::string deadSubject = "vantrel.dead";  // jobs given up, <deadSubject>.<id>
    std::string consumer = "vantrel-workers";  // the durable pull consumer the workers share
    // Documents and PDFs larger than a message travel in this object store bucket (kept
    // as long as results), up to maxObjectBytes.
    std::string objectBucket = "VANTREL_OBJECTS";
    std::uint64_t maxObjectBytes = std::uint64_t(1) << 30;
    int replicas = 1;
    double resultTtlSeconds = 24 * 3600;
    double ackWaitSeconds = 60;                // a job in hand and silent this long is redelivered
    int maxDeliver = 3;
    double duplicateWindowSeconds = 600;       // a job id seen within it is not queued again
    std::string clientName = "vantrel";
    // TLS to the server (the CA's certificates to trust; this client's certificate and key
    // when the server asks for one) and the user's credentials (a .creds file); empty: none.
    std::string caFile, certificateFile, keyFile;
    std::string credentialsFile;
};

// The queue cannot be reached or refused something; the message says what, in plain words.
class QueueError : public Error {
public:
    explicit QueueError(const std::string& message) : Error(ErrorKind::Engine, message) {}
};

// A job's outcome: the PDF, or the error as the command line and the service say it.
struct JobResult {
    std::string id;
    bool converted = false;
    std::string pdfName;   // "report.pdf"
    int pages = 0;
    std::vector<std::uint8_t> pdf;
    std::string kind;      // when not converted: "password", "engine", "dead-letter", ...
    std::string message;   // its plain words
};

// A job handed to this worker. Until it is acknowledged (or handed back), no other worker
// gets it; silence past the ack wait hands it to another.
class Delivery {
public:
    ~Delivery();
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;

    const std::string& id() const;
    // How many times the job has been handed out, this time included.
    std::uint64_t deliveries() const;
    // The job; throws Error (Input) when the message is not one.
    JobMessage Job() const;

    // Still working on it: the ack wait starts again. May be called from another thread
    // than the one that acknowledges, not at the same time.
    void InProgress();
    // Done: the result is stored (and the job's document, when it travelled apart, removed).
    // Throws QueueError when the queue did not confirm.
    void Ack();
    // Handed back, to be delivered again after delaySeconds.
    void HandBack(double delaySeconds);
    // Never to be delivered again.
    void Terminate();

private:
    friend class JobPuller;
    struct Impl;
    explicit Delivery(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One thread's share of the workers' consumer.
class JobPuller {
public:
    ~JobPuller();
    JobPuller(const JobPuller&) = delete;
    JobPuller& operator=(const JobPuller&) = delete;
    // The next job, waiting up to timeoutMs; null when none came (or the server is away:
    // the connection comes back by itself).
    std::unique_ptr<Delivery> Next(int timeoutMs);

private:
    friend class JobQueue;
    struct Impl;
    explicit JobPuller(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

class JobQueue {
public:
    // Connects (reconnecting by itself when the connection drops later). With
    // createStreams the streams and the consumer are made when missing; existing ones
    // are checked, never changed. Throws QueueError.
    JobQueue(QueueOptions options, bool createStreams);
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    const QueueOptions& options() const;
    // The largest message the server takes.
    std::int64_t maxPayload() const;
    // Whether the connection to the server is up now (it comes back by itself).
    bool connected() const;

    // Queues a job under id; the same id again within the duplicate window is not queued
    // twice. A document larger than a message goes to the object store, the job naming it.
    // Throws QueueError (also when the document is larger than maxObjectBytes).
    void Submit(const std::string& id, const JobMessage& job);
    // The job's result when it is there.
    std::optional<JobResult> Result(const std::string& id);
    // Stores a result (replacing an earlier one of the same job). Throws QueueError.
    void PublishResult(const JobResult& result);
    // Puts a job given up on the dead-letter subject with its reason. Throws QueueError.
    void DeadLetter(const std::string& id, const JobMessage& job, const std::string& reason);

    std::unique_ptr<JobPuller> Puller();

    // Jobs the server stopped delivering (delivered --max-deliver times without an answer,
    // their workers gone): each given to handle with its id and job, then removed from
    // the queue. Waits up to timeoutMs for the server's notice; returns how many there were.
    int CollectAbandoned(int timeoutMs, const std::function<void(const std::string& id, const JobMessage& job,
                                                                 std::uint64_t deliveries)>& handle);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel

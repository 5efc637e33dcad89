// Engines kept warm for many documents: up to a number of offices, each with its own
// private profile and pipe (a WordClient), started when a document first needs one. A
// document borrows a free engine and gives it back; an engine is restarted after a number
// of documents, when its resident memory passes a limit, or when a document killed it.
// The pool may be used from many threads at once.
#pragma once

#include "word_client.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct EnginePoolOptions {
    int engines = 1;                  // at most this many offices at once
    int documentsPerEngine = 200;     // an office is restarted after this many documents
    std::uint64_t residentLimitBytes = std::uint64_t(3) << 29;  // 1.5 GiB: restarted past it, between documents
    EngineOptions engine;             // how each office runs (time and memory limit, sandbox, cancel)
};

// Why engines were restarted, so far.
struct EngineRestarts {
    std::uint64_t documents = 0;  // the document count reached
    std::uint64_t memory = 0;     // a document past its memory, or resident memory past the limit between documents
    std::uint64_t failures = 0;   // it died, ran past its time, or was cancelled
};

class EnginePool {
public:
    explicit EnginePool(EnginePoolOptions options);
    ~EnginePool();  // every office ended
    EnginePool(const EnginePool&) = delete;
    EnginePool& operator=(const EnginePool&) = delete;

    // One engine lent to one document; given back when the lease ends.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        ~Lease();
        WordClient& engine();
        // The document ended the engine (it died, ran past its time or memory: the reason):
        // it is restarted before it is lent again.
        void EngineFailed(EngineError::Kind reason);

    private:
        friend class EnginePool;
        Lease(EnginePool& pool, std::size_t slot) : pool_(&pool), slot_(slot) {}
        EnginePool* pool_;
        std::size_t slot_;
        std::optional<EngineError::Kind> failed_;
    };

    // A free engine (started when it is first used); waits while every engine is lent. Throws
    // EngineError (Cancelled) when cancel is set while it waits.
    Lease Acquire(const std::atomic<bool>* cancel = nullptr);

    // Documents (by a digest of their bytes) that stopped an engine twice, and how (past the
    // time limit, or the engine died): refused from then on without being tried again, as
    // they were refused the first time.
    std::optional<EngineError::Kind> RefusedAs(const std::string& digest) const;
    void Refuse(const std::string& digest, EngineError::Kind reason);

    EngineRestarts restarts() const;
    int engines() const;
    // How each engine runs (its time limit among it).
    const EngineOptions& engineOptions() const { return options_.engine; }
    // Engines lent now.
    int busy() const;
    // Callers of Acquire waiting for an engine now.
    int waiting() const;

private:
    void GiveBack(std::size_t slot, std::optional<EngineError::Kind> failed);

    struct Slot;
    EnginePoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Slot>> slots_;
    EngineRestarts restarts_;
    int waiting_ = 0;
    std::map<std::string, EngineError::Kind> refused_;
};

}  // namespace vantrel

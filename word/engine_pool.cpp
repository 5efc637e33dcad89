#include "engine_pool.h"

#include <algorithm>
#include <chrono>

namespace vantrel {

struct EnginePool::Slot {
    std::unique_ptr<WordClient> client;  // made when first lent
    bool lent = false;
    int documents = 0;  // since the office last started
};

EnginePool::EnginePool(EnginePoolOptions options) : options_(std::move(options)) {
    options_.engines = std::clamp(options_.engines, 1, 256);
    options_.documentsPerEngine = std::max(options_.documentsPerEngine, 1);
    for (int i = 0; i < options_.engines; ++i) slots_.push_back(std::make_unique<Slot>());
}

EnginePool::~EnginePool() {
    // Leases outlive no pool: whoever holds one holds the pool too. The offices end here.
    slots_.clear();
}

EnginePool::Lease EnginePool::Acquire(const std::atomic<bool>* cancel) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Of the free engines: one that runs and has nothing to finish, else one that still
        // closes its last document (a few milliseconds), else one yet to start (seconds).
        std::size_t chosen = slots_.size();
        int best = 3;
        for (std::size_t i = 0; i < slots_.size() && best > 0; ++i) {
            const Slot& slot = *slots_[i];
            if (slot.lent) continue;
            const int rank = !slot.client || !slot.client->started() ? 2 : slot.client->closing() ? 1 : 0;
            if (rank < best) {
                best = rank;
                chosen = i;
            }
        }
        if (chosen < slots_.size()) {
            Slot& slot = *slots_[chosen];
            slot.lent = true;
            if (!slot.client) slot.client = std::make_unique<WordClient>(options_.engine);
            return Lease(*this, chosen);
        }
        if (cancel != nullptr && cancel->load()) throw EngineError(EngineError::Kind::Cancelled, "cancelled");
        // Cancel is a flag (a signal handler sets it): looked at now and then.
        ++waiting_;
        freed_.wait_for(lock, std::chrono::milliseconds(100));
        --waiting_;
    }
}

void EnginePool::GiveBack(std::size_t slot, std::optional<EngineError::Kind> failed) {
    Slot& s = *slots_[slot];
    // Restarting is the office's own business (its Quit kills it if it does not answer):
    // done here, outside the pool's lock, while the slot is still lent.
    bool restart = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++s.documents;
        if (failed) {
            ++(*failed == EngineError::Kind::TooMuchMemory ? restarts_.memory : restarts_.failures);
            restart = true;
        } else if (s.documents >= options_.documentsPerEngine) {
            ++restarts_.documents;
            restart = true;
        } else if (s.client && s.client->residentMemoryBytes() > options_.residentLimitBytes) {
            ++restarts_.memory;
            restart = true;
        }
    }
    if (restart && s.client) {
        s.client->Quit();  // started again when it is next used
        s.documents = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.lent = false;
    }
    freed_.notify_one();
}

std::optional<EngineError::Kind> EnginePool::RefusedAs(const std::string& digest) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = refused_.find(digest);
    if (found == refused_.end()) return std::nullopt;
    return found->second;
}

void EnginePool::Refuse(const std::string& digest, EngineError::Kind reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bounded: past this many, some are forgotten first (the map orders by digest, which
    // is as good as any order here).
    if (refused_.size() >= 100000) refused_.erase(refused_.begin());
    refused_[digest] = reason;
}

EngineRestarts EnginePool::restarts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

int EnginePool::engines() const { return options_.engines; }

int EnginePool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

int EnginePool::busy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(std::count_if(slots_.begin(), slots_.end(), [](const auto& s) { return s->lent; }));
}

EnginePool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), slot_(other.slot_), failed_(other.failed_) {
    other.pool_ = nullptr;
}

EnginePool::Lease::~Lease() {
    if (pool_ != nullptr) pool_->GiveBack(slot_, failed_);
}

WordClient& EnginePool::Lease::engine() { return *pool_->slots_[slot_]->client; }

void EnginePool::Lease::EngineFailed(EngineError::Kind reason) { failed_ = reason; }

}  // namespace vantrel

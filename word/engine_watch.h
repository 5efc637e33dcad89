// The watch over an office's calls: a thread of its own that bounds every engine call,
// killing the office when the call's time is up, when the run or the document is cancelled,
// and when the office holds more memory than it may. The call waiting on the office then
// fails, and the engine's client asks here what ended it. Private to the word folder.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vantrel {

class EngineWatch {
public:
    enum class Fired { No, Timeout, Cancel, Memory };
    // What ended a call: why, and the bound or the memory that did it.
    struct Outcome {
        Fired why = Fired::No;
        double seconds = 0;         // the call's bound, for a timeout
        std::uint64_t memory = 0;   // what the office held when it was killed for its memory
    };

    // runCancel: the run's cancel flag (may be null); memoryLimit: the most the office may hold.
    EngineWatch(const std::atomic<bool>* runCancel, std::uint64_t memoryLimit);
    ~EngineWatch();  // the thread ends
    EngineWatch(const EngineWatch&) = delete;
    EngineWatch& operator=(const EngineWatch&) = delete;

    // The office's process to watch (and kill); Forget when it is gone.
    void Watch(pid_t office) { office_.store(office); }
    void Forget() {
        office_.store(-1);
        lastMemory_.store(0);
    }
    bool watching() const { return office_.load() > 0; }
    // A second cancel flag, for one document; null for none.
    void SetDocumentCancel(const std::atomic<bool>* flag) { documentCancel_.store(flag); }
    bool Cancelled() const;

    // The next calls must end within seconds; Disarm when they are done.
    void Arm(double seconds);
    void Disarm();
    Fired fired();
    double SecondsLeft();
    // Why the calls armed last were cut short (and disarms).
    Outcome TakeOutcome();

    std::uint64_t peakMemory() const { return peakMemory_.load(); }
    // The office's resident memory as last read (0 when nothing is watched).
    std::uint64_t lastMemory() const { return watching() ? lastMemory_.load() : 0; }

private:
    void Loop();
    void Kill(Fired why);  // with mutex_ held

    const std::atomic<bool>* runCancel_;
    const std::uint64_t memoryLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool armed_ = false;
    double armedSeconds_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    Fired fired_ = Fired::No;
    std::uint64_t memoryAtKill_ = 0;
    std::atomic<pid_t> office_{-1};
    std::atomic<const std::atomic<bool>*> documentCancel_{nullptr};
    std::atomic<std::uint64_t> peakMemory_{0};
    std::atomic<std::uint64_t> lastMemory_{0};
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace vantrel

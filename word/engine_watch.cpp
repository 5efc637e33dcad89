/*
 * Runs the thread that cuts an office's calls short by killing its process. Arm sets a deadline
 * and clears the last reason, Loop polls memory, cancel flags and deadline, and Kill records why
 * it fired, which TakeOutcome then reports. The mutex guards the armed state and the reason; the
 * process id, the document's flag and the memory readings are atomics, so they can be used without
 * it.
 */
#include "engine_watch.h"

#include "office_process.h"

#include <signal.h>

namespace vantrel {

EngineWatch::EngineWatch(const std::atomic<bool>* runCancel, std::uint64_t memoryLimit)
    : runCancel_(runCancel), memoryLimit_(memoryLimit), thread_([this] { Loop(); }) {}

EngineWatch::~EngineWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool EngineWatch::Cancelled() const {
    // Loaded once, so that the null test and the read use the same pointer even if another thread
    // changes it.
    const std::atomic<bool>* document = documentCancel_.load();
    return (runCancel_ != nullptr && runCancel_->load()) || (document != nullptr && document->load());
}

void EngineWatch::Kill(Fired why) {
    fired_ = why;
    const pid_t pid = office_.load();
    // A pid of -1, which office_ holds when nothing is watched, would make kill signal every
    // process it may.
    if (pid > 0) kill(pid, SIGKILL);
}

// The office's memory is looked at 20 times a second while a call is armed (a document in
// it), once a second while it waits for the next: walking its processes costs a few dozen
// system calls each time. Arming wakes the loop.
void EngineWatch::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, armed_ ? std::chrono::milliseconds(50) : std::chrono::milliseconds(1000));
        const std::uint64_t resident = OfficeProcess::ResidentBytes(office_.load());
        lastMemory_.store(resident);
        if (resident > peakMemory_.load()) peakMemory_.store(resident);
        // One kill per arming: the reason stands until Arm clears it.
        if (fired_ != Fired::No) continue;
        // Checked before armed_, so that the limit also binds an idle office.
        if (resident > memoryLimit_) {
            memoryAtKill_ = resident;
            Kill(Fired::Memory);
            continue;
        }
        if (!armed_) continue;
        // Cancel is tested first, so a call both cancelled and past its deadline reports Cancel.
        if (Cancelled())
            Kill(Fired::Cancel);
        else if (std::chrono::steady_clock::now() >= deadline_)
            Kill(Fired::Timeout);
    }
}

void EngineWatch::Arm(double seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    armedSeconds_ = seconds;
    fired_ = Fired::No;
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    wake_.notify_all();
}

void EngineWatch::Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
}

EngineWatch::Fired EngineWatch::fired() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fired_;
}

double EngineWatch::SecondsLeft() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!armed_) return 1e9;
    return std::chrono::duration<double>(deadline_ - std::chrono::steady_clock::now()).count();
}

EngineWatch::Outcome EngineWatch::TakeOutcome() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    return Outcome{fired_, armedSeconds_, memoryAtKill_};
}

}  // namespace vantrel

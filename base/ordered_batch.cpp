/*
 * Spreads numbered items over worker threads and reports their results in order on the calling
 * thread. Each worker draws the next number, gathers the item's messages in memory and stores the
 * outcome under the mutex; the caller waits for each outcome in turn, then joins the workers.
 */
#include "ordered_batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

namespace {

// Runs work with its messages gathered in memory (or written straight to fallback when no
// memory stream can be made).
int Gathered(const std::function<int(std::size_t, std::FILE*)>& work, std::size_t item, std::string& messages,
             std::FILE* fallback) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    const int status = work(item, stream != nullptr ? stream : fallback);
    if (stream != nullptr) {
        // Closing the stream makes buffer and size final; the buffer is then ours to free.
        std::fclose(stream);
        messages.assign(buffer, size);
        std::free(buffer);
    }
    return status;
}

}  // namespace

void RunInOrder(std::size_t count, int threads, const std::function<int(std::size_t, std::FILE*)>& work,
                const std::function<void(std::size_t, int, const std::string&)>& done) {
    struct Outcome {
        bool done = false;
        int status = 0;
        std::string messages;
    };
    std::vector<Outcome> outcomes(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The atomic step gives each number to one worker only.
        for (std::size_t i; (i = next++) < count;) {
            Outcome outcome;
            outcome.status = Gathered(work, i, outcome.messages, stderr);
            outcome.done = true;
            {
                std::lock_guard<std::mutex> lock(mutex);
                outcomes[i] = std::move(outcome);
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // At least one worker must run, or the wait below would never end.
    for (int w = 0; w < std::max(threads, 1); ++w) workers.emplace_back(worker);
    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return outcomes[i].done; });
        const Outcome outcome = std::move(outcomes[i]);
        // Unlocked before done is called, so that workers can store outcomes while it runs.
        lock.unlock();
        done(i, outcome.status, outcome.messages);
    }
    for (std::thread& w : workers) w.join();
}

}  // namespace vantrel

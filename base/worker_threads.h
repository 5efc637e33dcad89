// Threads kept for as long as their owner lives, each taking the next task posted: what a
// task starts that ends with the thread that started it (an engine's office, which is told
// to end when its starting thread does) outlives the task. A thread is added when every
// one is busy; Stop lets the tasks posted run out and joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { Stop(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void Post(std::function<void()> task) {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        if (idle_ == 0) threads_.emplace_back([this] { Work(); });
        else ready_.notify_one();
    }

    // Runs what was posted, then ends the threads. Once; later posts are dropped.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

private:
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            ++idle_;
            ready_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
            --idle_;
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    int idle_ = 0;
    bool stopping_ = false;
};

}  // namespace vantrel

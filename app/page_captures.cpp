/*
 * Records pages of a document ahead of the caller, on several threads that each open the file for
 * themselves, and hands them out one by one. Run fills done_ or failures_ for its share of the
 * pages; Take waits for an entry, moves it out and lets the threads go further. mutex_ guards
 * these lists together with taken_ and stopping_, and changed_ announces their changes. With
 * workers, a page is to be taken once and in rising order, as a taken entry is emptied. Without
 * workers, Take records on the caller's thread through own_.
 */
#include "page_captures.h"

#include "engine_pdf.h"

#include <system_error>

namespace vantrel {

namespace {

// How many pages a thread records ahead of the page drawn, at most, per thread.
constexpr std::size_t kAheadPerThread = 2;

}  // namespace

// The thread itself sets pdf, so others may read it only after joining; it stays null if opening
// failed.
struct PageCaptures::Worker {
    std::unique_ptr<EnginePdf> pdf;
    std::thread thread;
};

PageCaptures::PageCaptures(const std::string& layoutPath, EnginePdf& own, std::vector<int> pages, int threads,
                           std::string name)
    : own_(own), pages_(std::move(pages)), name_(std::move(name)), done_(pages_.size()), failures_(pages_.size()) {
    if (threads <= 1 || pages_.size() < 2) return;
    for (int k = 0; k < threads; ++k) workers_.push_back(std::make_unique<Worker>());
    try {
        Start(layoutPath);
    } catch (const std::system_error&) {
        // No thread to be had (the machine is at its limit): the threads started end, and
        // each page is recorded when it is asked for.
        StopWorkers();
        workers_.clear();
        for (std::unique_ptr<Capture>& capture : done_) capture.reset();
        for (std::string& failure : failures_) failure.clear();
        stopping_ = false;
    }
}

void PageCaptures::Start(const std::string& layoutPath) {
    for (std::size_t k = 0; k < workers_.size(); ++k) {
        Worker& worker = *workers_[k];
        worker.thread = std::thread([this, &worker, k, layoutPath] {
            try {
                worker.pdf = std::make_unique<EnginePdf>(layoutPath);
                worker.pdf->SetFormFieldsDrawn(own_.formFieldsDrawn());
            } catch (const std::exception& error) {
                std::lock_guard<std::mutex> lock(mutex_);
                // With 3 workers and 8 pages, worker 1 marks positions 1, 4 and 7, the ones Run
                // would have recorded; left unmarked, they would keep Take waiting forever.
                for (std::size_t n = k; n < pages_.size(); n += workers_.size()) failures_[n] = error.what();
                changed_.notify_all();
                return;
            }
            Run(worker, k);
        });
    }
}

PageCaptures::~PageCaptures() { StopWorkers(); }

void PageCaptures::StopWorkers() {
    {
        // Set under the lock, so a worker about to wait cannot miss the notification.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (const std::unique_ptr<Worker>& worker : workers_)
        if (worker->thread.joinable()) worker->thread.join();
}

PageCaptures::Capture PageCaptures::Record(EnginePdf& pdf, int page) {
    WarningTally warnings;
    Where where{name_};
    where.page = page + 1;
    Capture capture;
    capture.picture = pdf.CapturePage(page, &warnings, where.Describe());
    capture.warnings = warnings.records();
    return capture;
}

void PageCaptures::Run(Worker& worker, std::size_t first) {
    const std::size_t window = kAheadPerThread * workers_.size();
    for (std::size_t n = first; n < pages_.size(); n += workers_.size()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // With 3 workers the window is 6: positions 0 to 5 go ahead at once, position 6 once
            // position 0 is taken.
            changed_.wait(lock, [&] { return stopping_ || n < taken_ + window; });
            if (stopping_) return;
        }
        std::unique_ptr<Capture> capture;
        std::string failure;
        try {
            capture = std::make_unique<Capture>(Record(*worker.pdf, pages_[n]));
        } catch (const std::bad_alloc&) {
            failure = "out of memory";
        } catch (const std::exception& error) {
            failure = error.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        done_[n] = std::move(capture);
        // Take waits until an entry is filled or its failure is not empty, so an exception with an
        // empty text needs words here.
        failures_[n] = failure.empty() && !done_[n] ? "not recorded" : failure;
        changed_.notify_all();
    }
}

PageCaptures::Capture PageCaptures::Take(std::size_t n) {
    if (workers_.empty()) return Record(own_, pages_.at(n));
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return done_.at(n) != nullptr || !failures_.at(n).empty(); });
    if (!done_[n]) throw PdfReadError(failures_[n]);
    Capture capture = std::move(*done_[n]);
    done_[n].reset();
    taken_ = n + 1;
    changed_.notify_all();
    return capture;
}

// Joins without setting stopping_, so it belongs after the last Take: a worker still waiting for
// room in the window would never end.
std::set<std::string> PageCaptures::DrawnFamilies() {
    std::set<std::string> families = own_.DrawnFamilies();
    for (const std::unique_ptr<Worker>& worker : workers_) {
        if (worker->thread.joinable()) worker->thread.join();
        if (worker->pdf) {
            const std::set<std::string> more = worker->pdf->DrawnFamilies();
            families.insert(more.begin(), more.end());
        }
    }
    return families;
}

}  // namespace vantrel

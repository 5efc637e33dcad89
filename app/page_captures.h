// The pictures of a layout's pages, recorded ahead on threads of their own while the pages
// before them are drawn: each thread reads the engine's PDF itself (poppler's reading of a
// document is not shared between threads) and records every threads-th page, at most a
// window of pages ahead of the one drawn, so that memory holds a few pictures only. With
// one thread nothing runs beside: each page is recorded when it is asked for.
#pragma once

#include "warnings.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {

class EnginePdf;

class PageCaptures {
public:
    // pages: the layout's page indexes to record, in the order they are asked for; name is
    // what warnings call the input. Each thread's reading of the layout draws form fields
    // as own does. Threads are started at once.
    PageCaptures(const std::string& layoutPath, EnginePdf& own, std::vector<int> pages, int threads, std::string name);
    ~PageCaptures();
    PageCaptures(const PageCaptures&) = delete;
    PageCaptures& operator=(const PageCaptures&) = delete;

    struct Capture {
        std::vector<std::uint8_t> picture;  // an enhanced metafile
        std::vector<Warning> warnings;      // what recording it said, in order
    };
    // The n-th page's picture (of the pages given), waiting for it; each once, in order.
    // Throws PdfReadError when the layout could not be read again.
    Capture Take(std::size_t n);
    // The installed families the text of the pages is set in: once every page was taken
    // (the threads are done then).
    std::set<std::string> DrawnFamilies();

private:
    struct Worker;
    // Starts a thread for each worker; throws std::system_error when one cannot be had.
    void Start(const std::string& layoutPath);
    void StopWorkers();
    void Run(Worker& worker, std::size_t first);
    Capture Record(EnginePdf& pdf, int page);

    EnginePdf& own_;
    std::vector<int> pages_;
    std::string name_;
    std::vector<std::unique_ptr<Worker>> workers_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Capture>> done_;  // by position, until taken
    std::vector<std::string> failures_;           // by position: why it could not be recorded
    std::size_t taken_ = 0;
    bool stopping_ = false;
};

}  // namespace vantrel

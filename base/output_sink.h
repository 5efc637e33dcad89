// Where a finished file goes: the writer hands over its bytes in order, and the file takes
// its place only when it is committed; one that is not committed leaves nothing behind. The
// writer does not know whether the bytes become a file beside others, a file in a private
// folder, or an answer held in memory.
#pragma once

#include "pending_output.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class OutputSink {
public:
    virtual ~OutputSink() = default;
    // What messages call the output.
    const std::string& name() const { return name_; }
    // The next bytes of the file. Throws OutputError.
    virtual void Write(const void* data, std::size_t size) = 0;
    // The file is complete: it takes its place. Throws OutputError (OutputExists when a file
    // took its name meanwhile and may not be replaced).
    virtual void Commit() = 0;

protected:
    explicit OutputSink(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
};

// A file beside others, which appears whole or not at all (a PendingOutput): written to a
// temporary file in the target's folder, and renamed over the target on Commit.
class FileOutput : public OutputSink {
public:
    // name: what messages call it (target when empty). Without replace, an existing target
    // is refused now (OutputExists) and never overwritten later. flush: whether the file is
    // on disk before it takes its name (a file read back at once need not wait for that).
    FileOutput(std::string target, std::string name, bool replace,
               PendingOutput::Flush flush = PendingOutput::Flush::ToDisk);
    ~FileOutput() override;
    void Write(const void* data, std::size_t size) override;
    void Commit() override;

private:
    std::string target_;
    bool replace_;
    PendingOutput::Flush flush_;
    std::optional<PendingOutput> pending_;
    int fd_ = -1;
};

// A file written in place, for a place nobody else sees (a private folder of the caller's)
// or a test: made at once, removed again unless committed (when it is a regular file).
class InPlaceOutput : public OutputSink {
public:
    // Throws OutputError ("cannot write NAME: ...") when the file cannot be made.
    InPlaceOutput(std::string path, std::string name = "");
    ~InPlaceOutput() override;
    void Write(const void* data, std::size_t size) override;
    void Commit() override;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool regular_ = false;
    bool committed_ = false;
};

// The bytes held in memory (an answer on its way to a client, a queued job's result), up to
// a bound: more is an OutputError saying so.
class MemoryOutput : public OutputSink {
public:
    MemoryOutput(std::string name, std::uint64_t maxBytes);
    void Write(const void* data, std::size_t size) override;
    void Commit() override { committed_ = true; }
    bool committed() const { return committed_; }
    // The bytes written so far, taken out.
    std::vector<std::uint8_t> Take() { return std::move(bytes_); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::uint64_t maxBytes_;
    std::vector<std::uint8_t> bytes_;
    bool committed_ = false;
};

// Writes nowhere: for measuring and fuzzing.
class NullOutput : public OutputSink {
public:
    NullOutput() : OutputSink("nowhere") {}
    void Write(const void*, std::size_t size) override { written_ += size; }
    void Commit() override {}
    std::uint64_t written() const { return written_; }

private:
    std::uint64_t written_ = 0;
};

}  // namespace vantrel

// The one error type of the converter. Every failure that ends a command, a job or a
// request is an Error (or a class derived from it, named for where it starts): it says in
// plain words what went wrong, what kind of failure it is (which decides the exit status
// or the reply) and where: the file, the page and the byte offset when they are known.
// Errors of the libraries underneath (PoDoFo, poppler, UNO) are turned into Errors where
// those libraries are called; nothing above them catches a library's own type.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vantrel {

enum class ErrorKind {
    Usage,         // the command line or request does not fit
    Input,         // the input cannot be read as what it should be (not a document, damaged)
    Password,      // the input is protected and no (or the wrong) password opens it
    Output,        // the output cannot be made, written or moved into place
    OutputExists,  // the output exists and may not be replaced
    Engine,        // the office cannot be started or failed
    Resource,      // a bound was reached: memory, time, disk space, temporary-file slots
    Cancelled,     // the run was cancelled; nothing was written
};

// What an error or warning is about; every part is optional.
struct Where {
    std::string file;             // the input (or output) as the user named it
    int page = 0;                 // 1-based page; 0 when not about one page
    std::int64_t offset = -1;     // byte offset in the file (a metafile record); -1 when unknown

    // "a.docx page 3", "a.emf record at byte 1024", "a.docx"; empty when nothing is known.
    std::string Describe() const {
        std::string text = file;
        if (page > 0) text += (text.empty() ? "page " : " page ") + std::to_string(page);
        if (offset >= 0) text += (text.empty() ? "record at byte " : " record at byte ") + std::to_string(offset);
        return text;
    }
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& message, Where where = {})
        : std::runtime_error(message), kind_(kind), where_(std::move(where)) {}

    ErrorKind kind() const { return kind_; }
    const Where& where() const { return where_; }

private:
    ErrorKind kind_;
    Where where_;
};

}  // namespace vantrel

// "-" on the command line: a document read from standard input, a PDF written to standard
// output. The programs behind the commands read and write files, so the input is first
// kept in a private temporary file and the output is written to one and copied out whole.
#pragma once

#include "private_folder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

// The name messages give standard input and output.
extern const char* const kStandardInputName;
extern const char* const kStandardOutputName;

class SpooledInput {
public:
    // path itself, or for "-" a private copy of standard input (at most maxBytes; more is
    // an OutputError saying so).
    SpooledInput(const std::string& path, std::uint64_t maxBytes);
    const std::string& path() const { return path_; }
    // What messages call it: the path, or "standard input".
    const std::string& name() const { return name_; }
    bool spooled() const { return folder_.has_value(); }

private:
    std::optional<PrivateFolder> folder_;
    std::string path_, name_;
};

// A refusal in plain words when standard output is a terminal (a PDF on the screen helps
// nobody); empty otherwise.
std::string StandardOutputProblem();

// Copies the finished file to standard output. Throws OutputError.
void CopyToStandardOutput(const std::string& path);

}  // namespace vantrel

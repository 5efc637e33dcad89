// A conversion job as the bytes of a queue message. The message is untrusted when it is
// read: every size is checked and anything that is not exactly this format is refused.
//
//   vantrel-job 1\n
//   name <file name, percent-encoded>\n
//   field <name>=<value, percent-encoded>\n      (any number, at most kMaxJobFields)
//   \n
//   <the document's bytes, to the end of the message>
//
// Percent-encoding turns '%', control characters and bytes of 0x7F and up into %XX, so
// every line is printable ASCII; names of fields are letters, digits and '-'.
//
// A job of several documents merged into one PDF (the field merge) is version 2: after its
// fields, a line for each document after the first,
//   part <its size in bytes> <its file name, percent-encoded>\n
// and the documents' bytes one after another, the first's to where the parts' begin. A job
// of one document is always version 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

constexpr std::size_t kMaxJobFields = 64;
constexpr std::size_t kMaxJobHeaderBytes = 64 * 1024;

constexpr std::size_t kMaxJobParts = 256;

struct JobPart {
    std::string name;
    std::vector<std::uint8_t> document;
};

struct JobMessage {
    std::string name;  // the document's file name ("report.docx")
    std::vector<std::pair<std::string, std::string>> fields;  // the conversion's options
    std::vector<std::uint8_t> document;
    std::vector<JobPart> parts;  // merged after document (the field merge), in order
};

std::vector<std::uint8_t> EncodeJob(const JobMessage& job);
// Throws Error (ErrorKind::Input) naming what is wrong.
JobMessage DecodeJob(const std::uint8_t* data, std::size_t size);

// A job id as the queue takes it: 1 to 64 characters of letters, digits, '-' and '_'
// (it becomes part of a subject name).
bool ValidJobId(const std::string& id);
// A new random job id (32 hexadecimal digits).
std::string NewJobId();

// text with '%', control characters and bytes >= 0x7F as %XX.
std::string PercentEncode(const std::string& text);
// The reverse; false when a '%' is not followed by two hexadecimal digits.
bool PercentDecode(const std::string& text, std::string& out);

}  // namespace vantrel

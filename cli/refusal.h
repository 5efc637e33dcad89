// How a failed conversion is told to someone who is not at this terminal: an HTTP status,
// a short kind ("password", "timeout") and the error's plain words. The service answers
// with it; a client of the service, or of the job queue, turns the kind back into the
// exit status the command line would have given.
#pragma once

#include "errors.h"

#include <string>

namespace vantrel {

struct Refusal {
    int status;           // the HTTP status
    std::string kind;     // "usage", "not-a-document", "password", "timeout", ...
    std::string message;  // the error's plain words
    // Whether the same request may succeed later: as proxies read 429, 502, 503 and 504 (a
    // queue full, the service stopping, a time limit) unless the refusal was given again
    // without trying; the rest fail again as they are.
    bool retry = RetryableStatus(status);

    static bool RetryableStatus(int status) { return status == 429 || status == 502 || status == 503 || status == 504; }
};

// A file that is not of the kind the address takes (a metafile expected).
class UnsupportedInput : public Error {
public:
    explicit UnsupportedInput(const std::string& message) : Error(ErrorKind::Input, message) {}
};

Refusal RefusalFor(const Error& error);

// The error kind a refusal's kind stands for (Input for kinds it does not know).
ErrorKind ErrorKindOfRefusal(const std::string& kind);

// {"error": "...", "kind": "...", "retry": true|false} with a line end.
std::string RefusalJson(const Refusal& refusal);
// Reads what RefusalJson wrote (and tolerates other members and blanks); false when text
// is not such an object.
bool ReadRefusalJson(const std::string& text, Refusal& refusal);

// text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace vantrel

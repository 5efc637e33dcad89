/*
 * Turns an error into a refusal (HTTP status, kind, message, retry), writes it as JSON, and on the
 * receiving side reads that JSON back and maps its kind to an error kind. RefusalFor picks the
 * answer through RefusalOf and then settles retry. RefusalJson and ReadRefusalJson are the two
 * ends of one wire format, so member names must change in both, and a new kind string needs a
 * place in ErrorKindOfRefusal or it counts as Input.
 */
#include "refusal.h"

#include "flat_json.h"

#include "conversion_job.h"
#include "unicode.h"
#include "word_client.h"

#include <cstdio>

namespace vantrel {

namespace {

// Tests run from the narrowest type to the general kind: UnsupportedInput carries
// ErrorKind::Input, so without the first cast it would become 422 "input" instead of 415. No
// return names retry, so it follows from the status.
Refusal RefusalOf(const Error& error) {
    if (dynamic_cast<const UnsupportedInput*>(&error) != nullptr) return {415, "not-a-metafile", error.what()};
    if (dynamic_cast<const DrawingTimedOut*>(&error) != nullptr) return {504, "timeout", error.what()};
    if (const auto* engine = dynamic_cast<const EngineError*>(&error)) {
        using Kind = EngineError::Kind;
        // A reason with no case here leaves the switch and is judged by error.kind() below.
        switch (engine->reason()) {
            case Kind::NotADocument: return {415, "not-a-document", error.what()};
            case Kind::PasswordNeeded:
            case Kind::WrongPassword:
            case Kind::EncryptionUnsupported: return {422, "password", error.what()};
            case Kind::TimedOut: return {504, "timeout", error.what()};
            case Kind::TooMuchMemory: return {422, "too-much-memory", error.what()};
            case Kind::Damaged: return {422, "input", error.what()};
            case Kind::EngineFailed: return {422, "engine", error.what()};
            case Kind::Cancelled: return {503, "stopping", "the service stopped before the document was converted"};
            case Kind::NoSpace: return {503, "resource", error.what()};
            case Kind::EngineMissing: return {503, "engine", error.what()};
        }
    }
    switch (error.kind()) {
        case ErrorKind::Usage: return {400, "usage", error.what()};
        case ErrorKind::Input: return {422, "input", error.what()};
        case ErrorKind::Password: return {422, "password", error.what()};
        case ErrorKind::Resource: return {503, "resource", error.what()};
        case ErrorKind::Cancelled: return {503, "stopping", "the service stopped before the document was converted"};
        default: break;
    }
    return {500, "internal", error.what()};
}

}  // namespace

// A TimedOut engine error starts as 504 with retry true; when it is marked repeated, retry becomes
// false while the status stays 504.
Refusal RefusalFor(const Error& error) {
    Refusal refusal = RefusalOf(error);
    if (const auto* engine = dynamic_cast<const EngineError*>(&error); engine != nullptr && engine->repeated())
        refusal.retry = false;
    return refusal;
}

ErrorKind ErrorKindOfRefusal(const std::string& kind) {
    if (kind == "usage") return ErrorKind::Usage;
    if (kind == "password") return ErrorKind::Password;
    // RefusalOf makes "stopping" from Cancelled, yet it comes back as Resource.
    if (kind == "stopping") return ErrorKind::Resource;
    if (kind == "unauthorized") return ErrorKind::Usage;
    if (kind == "resource" || kind == "queue-full" || kind == "client-limit" || kind == "timeout" || kind == "too-much-memory" || kind == "too-large")
        return ErrorKind::Resource;
    if (kind == "engine") return ErrorKind::Engine;
    return ErrorKind::Input;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // Unsigned, so that bytes from 0x80 up are copied as they are; as negative chars they would
    // pass the test for control characters below 0x20.
    for (unsigned char c : ValidUtf8(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string RefusalJson(const Refusal& refusal) {
    return "{\"error\": " + JsonString(refusal.message) + ", \"kind\": " + JsonString(refusal.kind) +
           ", \"retry\": " + (refusal.retry ? "true" : "false") + "}\n";
}

bool ReadRefusalJson(const std::string& text, Refusal& refusal) {
    const auto members = ReadFlatJsonObject(text);
    if (!members) return false;
    const auto error = members->find("error"), kind = members->find("kind");
    if (error == members->end() || kind == members->end() || !error->second.isString || !kind->second.isString) return false;
    // Written only after the checks, so a false return leaves refusal untouched; status and retry
    // stay as the caller set them either way.
    refusal.message = error->second.text;
    refusal.kind = kind->second.text;
    return true;
}

}  // namespace vantrel

#include "refusal.h"

#include "conversion_job.h"
#include "unicode.h"
#include "word_client.h"

#include <cstdio>

namespace vantrel {

namespace {

Refusal RefusalOf(const Error& error) {
    if (dynamic_cast<const UnsupportedInput*>(&error) != nullptr) return {415, "not-a-metafile", error.what()};
    if (dynamic_cast<const DrawingTimedOut*>(&error) != nullptr) return {504, "timeout", error.what()};
    if (const auto* engine = dynamic_cast<const EngineError*>(&error)) {
        using Kind = EngineError::Kind;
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

Refusal RefusalFor(const Error& error) {
    Refusal refusal = RefusalOf(error);
    if (const auto* engine = dynamic_cast<const EngineError*>(&error); engine != nullptr && engine->repeated())
        refusal.retry = false;
    return refusal;
}

ErrorKind ErrorKindOfRefusal(const std::string& kind) {
    if (kind == "usage") return ErrorKind::Usage;
    if (kind == "password") return ErrorKind::Password;
    if (kind == "stopping") return ErrorKind::Resource;
    if (kind == "unauthorized") return ErrorKind::Usage;
    if (kind == "resource" || kind == "queue-full" || kind == "client-limit" || kind == "timeout" || kind == "too-much-memory" || kind == "too-large")
        return ErrorKind::Resource;
    if (kind == "engine") return ErrorKind::Engine;
    return ErrorKind::Input;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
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

namespace {

// A JSON string starting at text[at] (the opening quote); false when it is not one. Escapes
// of the \uXXXX form are kept for code points below 0x80 and become '?' otherwise: these
// are error messages for a terminal, not data.
bool ReadJsonString(const std::string& text, std::size_t& at, std::string& out) {
    if (at >= text.size() || text[at] != '"') return false;
    out.clear();
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++at >= text.size()) return false;
        switch (text[at]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                if (at + 4 >= text.size()) return false;
                unsigned value = 0;
                for (int i = 1; i <= 4; ++i) {
                    const char h = text[at + i];
                    value <<= 4;
                    if (h >= '0' && h <= '9') value |= unsigned(h - '0');
                    else if (h >= 'a' && h <= 'f') value |= unsigned(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') value |= unsigned(h - 'A' + 10);
                    else return false;
                }
                out += value < 0x80 ? char(value) : '?';
                at += 4;
                break;
            }
            default: out += text[at];
        }
    }
    return false;
}

void SkipBlanks(const std::string& text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
}

}  // namespace

bool ReadRefusalJson(const std::string& text, Refusal& refusal) {
    std::size_t at = 0;
    SkipBlanks(text, at);
    if (at >= text.size() || text[at] != '{') return false;
    ++at;
    bool haveError = false, haveKind = false;
    for (;;) {
        SkipBlanks(text, at);
        std::string name, value;
        if (!ReadJsonString(text, at, name)) return false;
        SkipBlanks(text, at);
        if (at >= text.size() || text[at] != ':') return false;
        ++at;
        SkipBlanks(text, at);
        if (at < text.size() && text[at] == '"') {
            if (!ReadJsonString(text, at, value)) return false;
            if (name == "error") refusal.message = value, haveError = true;
            if (name == "kind") refusal.kind = value, haveKind = true;
        } else {
            // A number or a word: up to the next comma or brace.
            while (at < text.size() && text[at] != ',' && text[at] != '}') ++at;
        }
        SkipBlanks(text, at);
        if (at < text.size() && text[at] == ',') {
            ++at;
            continue;
        }
        return at < text.size() && text[at] == '}' && haveError && haveKind;
    }
}

}  // namespace vantrel

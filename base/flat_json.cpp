/*
 * Reads one JSON object in a single pass, with a position that the helpers move forward past what
 * they have read. ReadFlatJsonObject collects the members into a map, and the first syntax error
 * it meets gives up the whole object. The two member functions parse the text afresh on each call,
 * so a caller wanting several members does better with the map.
 */
#include "flat_json.h"

#include <cctype>
#include <cstdlib>

namespace vantrel {

namespace {

void SkipBlanks(const std::string& text, std::size_t& at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
}

// code comes from four hex digits, so it is at most 0xFFFF and three bytes suffice. U+00E9 becomes
// C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// A JSON string starting at text[at] (its opening quote); at moves past it.
bool ReadString(const std::string& text, std::size_t& at, std::string& out) {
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
                // at stands on the "u", so the last digit is at at + 4, which must lie inside the
                // text.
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
                AppendUtf8(out, value);
                // Leaves at on the last digit; the loop's own step moves past it.
                at += 4;
                break;
            }
            // Quote, backslash and slash stand for themselves, as does any other letter not listed
            // above.
            default: out += text[at];
        }
    }
    return false;
}

// A nested object or array from its opening bracket past its closing one.
bool SkipNested(const std::string& text, std::size_t& at) {
    int depth = 0;
    std::string ignored;
    while (at < text.size()) {
        const char c = text[at];
        // Strings are read whole so that a bracket inside one, as in {"a":"}"}, does not change
        // the depth.
        if (c == '"') {
            if (!ReadString(text, at, ignored)) return false;
            continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++at;
        if (depth == 0) return true;
    }
    return false;
}

}  // namespace

std::optional<std::map<std::string, JsonValue>> ReadFlatJsonObject(const std::string& text) {
    std::map<std::string, JsonValue> members;
    std::size_t at = 0;
    SkipBlanks(text, at);
    if (at >= text.size() || text[at] != '{') return std::nullopt;
    ++at;
    SkipBlanks(text, at);
    if (at < text.size() && text[at] == '}') return members;
    for (;;) {
        SkipBlanks(text, at);
        std::string name;
        if (!ReadString(text, at, name)) return std::nullopt;
        SkipBlanks(text, at);
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        ++at;
        SkipBlanks(text, at);
        JsonValue value;
        if (at < text.size() && text[at] == '"') {
            value.isString = true;
            if (!ReadString(text, at, value.text)) return std::nullopt;
        } else if (at < text.size() && (text[at] == '{' || text[at] == '[')) {
            const std::size_t start = at;
            if (!SkipNested(text, at)) return std::nullopt;
            // The nested value is kept as written, brackets included, with isString false.
            value.text = text.substr(start, at - start);
        } else {
            // A number or a word: up to the next comma, brace or blank.
            const std::size_t start = at;
            while (at < text.size() && text[at] != ',' && text[at] != '}' && !std::isspace(static_cast<unsigned char>(text[at])))
                ++at;
            value.text = text.substr(start, at - start);
            // Nothing stood between the colon and the next comma, brace or blank, as in {"a":,}.
            if (value.text.empty()) return std::nullopt;
        }
        members[name] = std::move(value);
        SkipBlanks(text, at);
        if (at < text.size() && text[at] == ',') {
            // The next round demands a quoted name, so a comma before the closing brace is
            // refused.
            ++at;
            continue;
        }
        if (at < text.size() && text[at] == '}') return members;
        return std::nullopt;
    }
}

std::string JsonStringMember(const std::string& json, const std::string& key) {
    const auto members = ReadFlatJsonObject(json);
    if (!members) return "";
    const auto found = members->find(key);
    return found != members->end() && found->second.isString ? found->second.text : "";
}

long long JsonNumberMember(const std::string& json, const std::string& key) {
    const auto members = ReadFlatJsonObject(json);
    if (!members) return -1;
    const auto found = members->find(key);
    if (found == members->end() || found->second.isString) return -1;
    const std::string& text = found->second.text;
    // Allowing only digits rules out signs, fractions and exponents. Eighteen digits stay below
    // 10^18, well within long long, so atoll cannot overflow.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoll(text.c_str());
}

}  // namespace vantrel

// Reading the top level of a flat JSON object that came from elsewhere (a service's error,
// an object store's entry): its members' strings unescaped, numbers and words as they are
// written, nested objects and arrays passed over. Bounded by the text; never throws.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace vantrel {

struct JsonValue {
    bool isString = false;
    std::string text;  // a string unescaped (\uXXXX as UTF-8), else the value as written
};

// The object's members (a member given twice: its last), nullopt when text is not a JSON
// object (blanks around it allowed).
std::optional<std::map<std::string, JsonValue>> ReadFlatJsonObject(const std::string& text);

// A string member, "" when it is absent or not a string (or text no object).
std::string JsonStringMember(const std::string& json, const std::string& key);
// A member that is a whole number from 0 to 10^18, -1 otherwise.
long long JsonNumberMember(const std::string& json, const std::string& key);

}  // namespace vantrel

// Unicode text in-process: UTF-8 and UTF-16, and checks of UTF-8 that comes from outside.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// True when text is well-formed UTF-8 (no overlong forms, surrogates or codes past U+10FFFF).
bool IsValidUtf8(std::string_view text);
// text itself when it is valid UTF-8; otherwise each malformed sequence becomes U+FFFD.
std::string ValidUtf8(std::string_view text);

}  // namespace vantrel

/*
 * Turns whatever a caller calls a document into a file name for its copy. EngineFileName cuts off
 * the directories, then runs the rest through a series of checks, and the first to fail gives
 * "document" plus the extension.
 */
#include "engine_file_name.h"

#include "unicode.h"

#include <algorithm>
#include <cctype>

namespace vantrel {

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// For example, "in/Plan.DOCX" with ".docx" gives "Plan.docx".
std::string EngineFileName(const std::string& name, const std::string& extension) {
    constexpr std::size_t kMaxBytes = 200;
    const std::string fallback = "document" + extension;
    const std::size_t slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // At least one byte must stand before the extension, so ".docx" alone falls back; this also
    // keeps the subtractions below from wrapping around.
    if (extension.empty() || base.size() <= extension.size() || base.size() > kMaxBytes) return fallback;
    if (!SameIgnoringCase(base.substr(base.size() - extension.size()), extension)) return fallback;
    if (base.front() == '.' || !IsValidUtf8(base)) return fallback;
    const bool plain = std::none_of(base.begin(), base.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F || c == '\\';
    });
    if (!plain) return fallback;
    // The copy keeps the extension as the copy has it, so that the engine tells the format.
    return base.substr(0, base.size() - extension.size()) + extension;
}

}  // namespace vantrel

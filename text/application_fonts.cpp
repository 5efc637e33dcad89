/*
 * Adds font files to fontconfig's application fonts and keeps a list of them, from which the set
 * is rebuilt when one is withdrawn. One mutex guards the list and the generation count, which
 * rises only when an add or a removal succeeds.
 */
#include "application_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex gMutex;
std::vector<std::string> gAdded;
int gGeneration = 0;

bool AddToFontconfig(const std::string& path) {
    return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())) == FcTrue;
}

}  // namespace

bool AddFontResource(const std::string& path) {
    std::lock_guard lock(gMutex);
    if (!AddToFontconfig(path)) return false;
    gAdded.push_back(path);
    ++gGeneration;
    return true;
}

bool RemoveFontResource(const std::string& path) {
    std::lock_guard lock(gMutex);
    // A path added twice is listed twice: one removal drops one entry, and the other brings the
    // font back below.
    auto it = std::find(gAdded.begin(), gAdded.end(), path);
    if (it == gAdded.end()) return false;
    gAdded.erase(it);
    // fontconfig withdraws application fonts only all at once: clear, then add back the rest.
    FcConfigAppFontClear(nullptr);
    for (const std::string& other : gAdded) AddToFontconfig(other);
    ++gGeneration;
    return true;
}

bool IsFontResourceAdded(const std::string& path) {
    std::lock_guard lock(gMutex);
    return std::find(gAdded.begin(), gAdded.end(), path) != gAdded.end();
}

int ApplicationFontGeneration() {
    std::lock_guard lock(gMutex);
    return gGeneration;
}

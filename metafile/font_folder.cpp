/*
 * Finds the font files in the Fonts folder beside a document by checking each file's header bytes
 * instead of its extension; the files are not parsed further.
 */
#include "font_folder.h"

#include "regular_file.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace vantrel {

bool HasTrueTypeHeader(const std::string& path) {
    FilePtr file = OpenRegularFile(path);
    if (!file) return false;
    unsigned char head[172];
    // A file shorter than 172 bytes fails here, even if its first bytes match.
    if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
    const unsigned tables = (unsigned(head[4]) << 8) | head[5];
    return head[0] == 0 && head[1] == 1 && head[2] == 0 && head[3] == 0 && tables > 9;
}

std::vector<std::string> FontFolderFiles(const std::string& documentPath) {
    namespace fs = std::filesystem;
    std::vector<std::string> installed;
    std::error_code error;
    const fs::path folder = fs::path(documentPath).parent_path() / "Fonts";
    if (!fs::is_directory(folder, error)) return installed;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const std::string path = it->path().string();
        if (!HasTrueTypeHeader(path)) continue;
        installed.push_back(path);
    }
    // Directory order is unspecified; sorting makes the result the same from run to run.
    std::sort(installed.begin(), installed.end());
    return installed;
}

}  // namespace vantrel

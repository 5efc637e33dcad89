/*
 * Keeps one temporary folder per process in a function-local static, whose destructor deletes it
 * at normal exit. Both public functions go through the same object, so they share the folder and
 * its file counter.
 */
#include "private_temp_dir.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

class TempFolder {
public:
    ~TempFolder() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& Path() {
        // Concurrent first callers wait for one attempt. A failed mkdtemp counts as done too, so
        // the path then stays empty for good.
        std::call_once(once_, [this] {
            std::error_code error;
            std::filesystem::path base = std::filesystem::temp_directory_path(error);
            if (error) base = "/tmp";
            std::string pattern = (base / "vantrel-XXXXXX").string();
            if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mkdtemp makes it 0700
        });
        return path_;
    }
    std::atomic<unsigned long> counter{0};

private:
    std::once_flag once_;
    std::string path_;
};

TempFolder& Folder() {
    static TempFolder folder;
    return folder;
}

}  // namespace

std::string PrivateTempDir() { return Folder().Path(); }

std::string PrivateTempFile(const std::string& extension) {
    const std::string& dir = Folder().Path();
    if (dir.empty()) return {};
    // The atomic increment gives each thread its own number, starting with "image-1.png" for
    // "png"; the file is not created here.
    return dir + "/image-" + std::to_string(++Folder().counter) + "." + extension;
}

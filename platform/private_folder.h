// A private temporary folder (mode 0700, below $TMPDIR or /tmp), removed with everything
// in it when the object goes; the one file named at creation is also removed if the
// process is interrupted.
#pragma once

#include "pending_output.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class PrivateFolder {
public:
    // Throws OutputError when the folder cannot be made.
    explicit PrivateFolder(const std::string& fileName) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vantrel-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) throw OutputError("cannot make a temporary folder: " + PlainError(errno));
        path_ = buffer.data();
        file_ = path_ + "/" + fileName;
        RegisterTemporaryFile(file_);
    }
    ~PrivateFolder() {
        UnregisterTemporaryFile(file_);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // The file named at creation, inside the folder.
    const std::string& file() const { return file_; }

private:
    std::string path_;
    std::string file_;
};

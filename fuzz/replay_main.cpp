// Runs a fuzz target over files instead of under the fuzzer: each argument is a file or a
// folder of files. The sanitizer build replays the seeds and every input that ever made a
// target fail. An input that takes longer than the time allowed one input (30 s, or
// VANTREL_REPLAY_SECONDS) fails the replay: slow inputs were findings too.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t count = 0;
    double allowed = 30;
    if (const char* seconds = std::getenv("VANTREL_REPLAY_SECONDS")) allowed = std::atof(seconds);
    double slowest = 0;
    std::filesystem::path slowestFile;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (std::filesystem::exists(argv[i])) {
            files.emplace_back(argv[i]);
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const auto start = std::chrono::steady_clock::now();
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (seconds > slowest) slowest = seconds, slowestFile = file;
            if (allowed > 0 && seconds > allowed) {
                std::fprintf(stderr, "%s took %.1f s (allowed %.0f s)\n", file.c_str(), seconds, allowed);
                status = 1;
            }
            ++count;
        }
    }
    std::printf("replayed %zu inputs; the slowest %.2f s (%s)\n", count, slowest, slowestFile.c_str());
    return status;
}

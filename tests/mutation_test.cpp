// Damaged metafiles: corpus files with bytes changed at random (a fixed seed) go through
// loading, conversion and rendering. Nothing may crash, hang or read out of bounds; the
// sanitizer build checks the last.
#include "metafile_document.h"
#include "page_play.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>

using namespace vantrel;

namespace {

// A file that cannot be opened gives an empty vector, which Mutate leaves as it is.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Makes one to eight changes in place and never alters the length. Empty input must return first,
// as size() - 1 would wrap round to a huge upper bound.
void Mutate(std::vector<std::uint8_t>& bytes, std::mt19937& random) {
    if (bytes.empty()) return;
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> kind(0, 3), byte(0, 255), count(1, 8);
    for (int n = count(random); n > 0; --n) {
        const std::size_t at = position(random);
        switch (kind(random)) {
            case 0: bytes[at] = static_cast<std::uint8_t>(byte(random)); break;
            case 1: bytes[at] = 0xFF; break;
            case 2: bytes[at] = 0; break;
            default:  // a large little-endian value, as counts and offsets are
                // The position is rounded down to a multiple of four, where metafile fields often
                // lie. Position 10 changes bytes 8 to 11 to FF FF FF 7F, which reads as
                // 0x7FFFFFFF, the largest signed 32-bit value; at the end of the file only the
                // bytes that exist are written.
                for (std::size_t k = at & ~std::size_t(3); k < bytes.size() && k < (at & ~std::size_t(3)) + 4; ++k)
                    bytes[k] = k % 4 == 3 ? 0x7F : 0xFF;
                break;
        }
    }
}

TEST(DamagedMetafiles, MutatedCorpusFilesNeverCrashTheRenderer) {
    std::vector<std::filesystem::path> files;
    for (const char* name : {"emf/tika-testEMF.emf", "emf/libemf2svg-test-013.emf", "emf/emfreader-LibreOffice_rotimage2.emf",
                             "emf/freehep-TestText2D.emf", "wmf/metafilereader-ImageMagick_clock.wmf",
                             "wmf/tika-testWMF_charset.wmf", "wmf/wmf2svg-fulltest.wmf", "emf/wmf2svg-fulltest.emf",
                             "gzip/poi-santa.wmz"}) {
        const auto path = CorpusDir() / name;
        if (std::filesystem::exists(path)) files.push_back(path);
    }
    if (files.empty()) GTEST_SKIP() << "no corpus";
    TempDir dir;
    int played = 0;
    const char* seed = std::getenv("VANTREL_MUTATION_SEED");
    // One generator serves all files and rounds, so the damage in a round depends on every draw
    // before it. Repeating a failure takes the same seed, the same number of rounds and the same
    // corpus files.
    std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 20261213u);
    // More rounds for a longer search: VANTREL_MUTATION_ROUNDS=1000.
    const char* env = std::getenv("VANTREL_MUTATION_ROUNDS");
    // Zero, a negative number or text that is no number still gives one round.
    const int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 30;
    for (const auto& file : files) {
        const auto original = ReadFile(file);
        for (int round = 0; round < rounds; ++round) {
            // Each round starts from the undamaged bytes, so changes do not pile up from round to
            // round.
            auto bytes = original;
            Mutate(bytes, random);
            const std::string input = dir.Write("damaged" + file.extension().string(), bytes);
            MetafileDocument document;
            // No kind in the low four bits means the damage hid what the file is; there is no page
            // to play.
            if ((document.LoadFromFile(input.c_str()) & 0xF) == 0) continue;
            const EnhMetaFile* emf = document.GetPageMetafile(0);
            if (emf == nullptr) continue;
            // The page is written whatever the picture holds, its graphics states balanced,
            // and a picture cut short is reported.
            const std::string output = (dir.path() / "damaged.pdf").string();
            PlayResult result;
            std::uint64_t warned = 0;
            {
                // The inner block ends the document before its file is read back. The warning
                // total is copied out because the tally goes with it.
                TestDocument pdf(output);
                result = pdf.Play(pdf.AddPage(400, 400), *emf);
                pdf.Close();
                warned = pdf.warnings().total();
            }
            if (!result.complete) {
                EXPECT_GT(warned, 0u) << file << " round " << round;
            }
            const std::vector<std::string> ops = PageOperators(output, 0);
            EXPECT_EQ(std::count(ops.begin(), ops.end(), "q"), std::count(ops.begin(), ops.end(), "Q"))
                << file << " round " << round;
            ++played;
        }
    }
    // Files refused at loading or left without a handle are skipped, so at least one must get as
    // far as being played.
    EXPECT_GT(played, 0);
}

}  // namespace

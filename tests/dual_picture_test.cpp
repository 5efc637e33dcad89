// A dual picture holds two drawings of the same thing: its EMF+ records, and the GDI
// records GDI+ itself wrote beside them when it recorded the picture. Drawn from each alone
// they must agree; where they do not, the EMF+ drawing is the suspect, and the picture's
// reason is written down here.
#include "enh_metafile.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>

using namespace vantrel;

namespace {

// Ink agreement of two rasters of one size: the harmonic mean of the share of each one's
// ink that the other has within a pixel.
double InkF1(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height) return 0;
    auto near = [](const Raster& r, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < r.width && ny < r.height && r.Inked(nx, ny)) return true;
            }
        return false;
    };
    std::size_t inkA = 0, inkB = 0, foundA = 0, foundB = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (a.Inked(x, y)) {
                ++inkA;
                foundA += near(b, x, y);
            }
            if (b.Inked(x, y)) {
                ++inkB;
                foundB += near(a, x, y);
            }
        }
    if (inkA == 0 && inkB == 0) return 1;
    if (inkA == 0 || inkB == 0) return 0;
    const double precision = double(foundA) / double(inkA), recall = double(foundB) / double(inkB);
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0;
}

TEST(DualPictures, EmfPlusAgreesWithTheGdiRecords) {
    // Pictures whose two drawings differ for a reason that is not ours to mend.
    // Scored against LibreOffice's and Inkscape's drawings (the better of the two), neither
    // drawing is more than 0.05 below the other.
    const std::map<std::string, std::string> known = {
        {"emfreader-LibreOffice_TestDrawString",
         "its GDI records are GDI+'s own raster of the text, a bitmap: 0.795 from the EMF+ records, 0.740 from it"},
        {"libemf2svg-EA-test-file-101", "GDI+ drew the diagram's lines a pixel wider in its GDI records: 0.933 from the "
                                        "EMF+ records, 0.938 from the GDI records"},
        {"poi-nested_wmf", "its chart is a WMF in an EMF+ image, its markers drawn smaller than the GDI records "
                           "draw them: 0.988 from the EMF+ records, 0.981 from the GDI records"},
    };
    TempDir dir;
    int duals = 0;
    for (const std::filesystem::path& file : CorpusFiles("emf")) {
        if (file.extension() != ".emf") continue;
        std::vector<std::uint8_t> bytes;
        {
            std::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        const EnhMetaFilePtr picture = EnhMetaFile::FromBytes(std::move(bytes));
        if (!picture || DetectEmfPlus(picture.get()) != EmfPlusKind::EmfPlusDual) continue;
        ++duals;
        const std::string name = file.stem().string();
        SCOPED_TRACE(name);
        std::map<bool, Raster> drawn;
        for (const bool emfPlus : {true, false}) {
            const std::string pdf = (dir.path() / (name + (emfPlus ? "-plus.pdf" : "-gdi.pdf"))).string();
            const CommandResult rendered =
                RunCommand(std::string(VANTREL_BINARY) + " render -q --force --emfplus " + (emfPlus ? "on " : "off ") +
                           Quote(file.string()) + " -o " + Quote(pdf));
            ASSERT_EQ(rendered.status, 0) << rendered.output;
            drawn[emfPlus] = RasterisePage(pdf, dir.path().string(), 36, false);
        }
        const double f1 = InkF1(drawn[true], drawn[false]);
        const auto reason = known.find(name);
        if (reason == known.end()) {
            EXPECT_GE(f1, 0.9) << "its EMF+ drawing differs from its GDI records' (ink F1 " << f1 << ")";
        } else {
            std::cout << name << ": ink F1 " << f1 << " (" << reason->second << ")\n";
        }
    }
    EXPECT_GT(duals, 0) << "no dual pictures in " << CorpusDir();
}

}  // namespace

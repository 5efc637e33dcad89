// The metafile canvas as an oracle for the player: a picture played onto it gives a
// metafile that, played again, draws the same shapes, images and text in the same places.
#include "metafile_canvas.h"
#include "metafile_document.h"
#include "recording_canvas.h"
#include "test_files.h"
#include "test_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantrel;

namespace {

// What one playing left on a canvas, flattened for comparison. Glyphs are gathered across runs, so
// the text still compares equal when a replay divides its runs differently; characters and origins
// keep the order of drawing.
struct Census {
    std::size_t fills = 0, strokes = 0, images = 0;
    std::u32string characters;
    std::vector<std::pair<double, double>> origins;  // of every glyph
};

// Gradients count differently on the two sides: the direct playing logs a "shade" call, while the
// recorded metafile must bring the same area back as a filled paint. With shadesAreFills, two
// fills and one shade give 3, to match three fills in the replay.
Census Count(const RecordingCanvas& canvas, bool shadesAreFills) {
    Census c;
    for (const auto& p : canvas.paints) {
        if (p.fill) ++c.fills;
        if (p.stroke) ++c.strokes;
    }
    if (shadesAreFills) c.fills += std::size_t(std::count(canvas.calls.begin(), canvas.calls.end(), "shade"));
    c.images = canvas.images.size();
    for (const GlyphRun& run : canvas.glyphs)
        for (const GlyphRun::Glyph& g : run.glyphs) {
            c.characters += g.character;
            c.origins.emplace_back(g.x, g.y);
        }
    return c;
}

TEST(MetafileCanvas, APictureRecordedAndPlayedAgainDrawsTheSame) {
    const auto files = CorpusFiles("emf");
    if (files.empty()) GTEST_SKIP() << "no metafile corpus";
    FontChoice fonts(TestFontLibrary());
    WarningTally warnings;
    std::size_t compared = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        MetafileDocument document;
        document.LoadFromFile(file.string().c_str());
        const EnhMetaFile* picture = document.GetPageMetafile(0);
        if (picture == nullptr) continue;
        const RenderContext context{fonts, &warnings, file.filename().string()};
        RecordingCanvas direct;
        PlayPicture(*picture, direct, context);

        const RECTL& frame = picture->header().rclFrame;
        // rclFrame is in hundredths of a millimetre and the canvas is sized in points. An inch is
        // 2540 units or 72 points, so a frame 5080 units wide gives 144 points.
        MetafileCanvas recorder((frame.right - frame.left) * 72.0 / 2540.0, (frame.bottom - frame.top) * 72.0 / 2540.0);
        PlayPicture(*picture, recorder, context);
        const EnhMetaFilePtr again = EnhMetaFile::FromBytes(recorder.Finish());
        ASSERT_TRUE(again);
        RecordingCanvas replayed;
        PlayPicture(*again, replayed, context);

        const Census a = Count(direct, true), b = Count(replayed, false);
        EXPECT_EQ(b.fills, a.fills);
        EXPECT_EQ(b.strokes, a.strokes);
        EXPECT_EQ(b.images, a.images);
        EXPECT_EQ(b.characters, a.characters);
        // Glyphs are paired by index, so lists of unequal length cannot be walked together. The
        // distance is taken per axis, and only the largest in the picture is judged.
        if (a.origins.size() == b.origins.size()) {
            double worst = 0;
            for (std::size_t i = 0; i < a.origins.size(); ++i)
                worst = std::max({worst, std::fabs(a.origins[i].first - b.origins[i].first),
                                  std::fabs(a.origins[i].second - b.origins[i].second)});
            EXPECT_LT(worst, 0.5) << "points between a glyph and its replay";
        }
        ++compared;
    }
    // Pictures without a handle are passed over above; this floor keeps the test from passing with
    // next to nothing compared.
    EXPECT_GE(compared, 10u);
}

}  // namespace

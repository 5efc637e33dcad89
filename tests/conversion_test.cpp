// Word documents through the real engine: what the converted PDF shows, against the made
// document and against the engine's own PDF of the same document.
#include "conversion_job.h"
#include "output_sink.h"
#include "docx_builder.h"
#include "refusal.h"
#include "engine_file_name.h"
#include "engine_options.h"
#include "engine_pdf.h"
#include "engine_pool.h"
#include "office_encryption.h"
#include "pdf_inspection.h"
#include "pending_output.h"
#include "pooled_conversion.h"
#include "private_folder.h"
#include "test_files.h"
#include "test_fonts.h"
#include "word_client.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace vantrel;

using namespace PoDoFo;

namespace {

std::string PageText(const std::string& pdf, int page, const std::string& extra = "") {
    return RunCommand("pdftotext -q " + extra + " -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                      Quote(pdf) + " -")
        .output;
}

std::vector<std::string> Words(const std::string& pdf) {
    std::istringstream in(RunCommand("pdftotext -q " + Quote(pdf) + " -").output);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// How well the ink of two pages agrees: F1 of the inked pixels of each found inked in the
// other within one pixel (rasterisers differ by a pixel in where an edge falls).
double InkF1(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height || a.width == 0) return 0;
    auto inked = [](const Raster& r, int x, int y) { return r.At(x, y)[0] < 160; };
    auto near = [&](const Raster& r, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int nx = x + dx, ny = y + dy;
                if (nx >= 0 && ny >= 0 && nx < r.width && ny < r.height && inked(r, nx, ny)) return true;
            }
        return false;
    };
    std::size_t inA = 0, inB = 0, foundA = 0, foundB = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (inked(a, x, y)) inA++, foundA += near(b, x, y);
            if (inked(b, x, y)) inB++, foundB += near(a, x, y);
        }
    if (inA + inB == 0) return 1.0;
    const double recall = double(foundA) / double(std::max<std::size_t>(inA, 1));
    const double precision = double(foundB) / double(std::max<std::size_t>(inB, 1));
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
}

// The rows of "pdffonts": each font's line after the two header lines.
std::vector<std::string> FontRows(const std::string& pdf) {
    std::istringstream in(RunCommand("pdffonts " + Quote(pdf)).output);
    std::vector<std::string> rows;
    std::string line;
    for (int i = 0; std::getline(in, line); ++i)
        if (i >= 2 && !line.empty()) rows.push_back(line);
    return rows;
}

// True when every font of the PDF is embedded, as a subset, with a ToUnicode map.
bool EveryFontEmbeddedWithText(const std::string& pdf) {
    const std::vector<std::string> rows = FontRows(pdf);
    return std::all_of(rows.begin(), rows.end(), [](const std::string& row) {
        return row.find(" yes yes yes ") != std::string::npos;
    });
}

struct PageBox {
    double width, height;
    bool operator==(const PageBox& o) const { return std::abs(width - o.width) < 0.5 && std::abs(height - o.height) < 0.5; }
};

std::vector<PageBox> PageSizes(const std::string& pdf) {
    PdfMemDocument doc(pdf.c_str());
    std::vector<PageBox> sizes;
    for (int i = 0; i < doc.GetPageCount(); ++i) {
        const PdfRect r = doc.GetPage(i)->GetPageSize();
        sizes.push_back({r.GetWidth(), r.GetHeight()});
    }
    return sizes;
}

struct LinkSeen {
    int page;
    std::string uri;  // or empty
    int targetPage;   // -1 for URI links
    double targetLeft = 0;  // where the view starts, for internal links
};

std::vector<LinkSeen> Links(PdfMemDocument& doc) {
    std::vector<LinkSeen> out;
    for (int i = 0; i < doc.GetPageCount(); ++i) {
        PdfPage* page = doc.GetPage(i);
        for (int k = 0; k < page->GetNumAnnots(); ++k) {
            PdfAnnotation* a = page->GetAnnotation(k);
            if (a->GetType() != ePdfAnnotation_Link) continue;
            PdfObject* o = a->GetObject();
            if (o->GetDictionary().HasKey("A")) {
                PdfObject* action = o->GetIndirectKey("A");
                out.push_back({i, action->GetDictionary().GetKey("URI")->GetString().GetStringUtf8(), -1});
            } else if (o->GetDictionary().HasKey("Dest")) {
                const PdfArray& dest = o->GetDictionary().GetKey("Dest")->GetArray();
                int target = -1;
                for (int p = 0; p < doc.GetPageCount(); ++p)
                    if (doc.GetPage(p)->GetObject()->Reference() == dest[0].GetReference()) target = p;
                const bool left = dest.size() > 2 && (dest[2].IsNumber() || dest[2].IsReal());
                out.push_back({i, "", target, left ? dest[2].GetReal() : 0});
            }
        }
    }
    return out;
}

// Outline items in document order as "level:title@page".
void WalkOutline(PdfMemDocument& doc, PdfOutlineItem* item, int level, std::vector<std::string>& out) {
    for (; item != nullptr; item = item->Next()) {
        int page = -1;
        std::unique_ptr<PdfDestination> dest(item->GetDestination(&doc));  // ours to delete
        if (dest != nullptr && dest->GetPage(&doc) != nullptr) page = dest->GetPage(&doc)->GetPageNumber() - 1;
        out.push_back(std::to_string(level) + ":" + item->GetTitle().GetStringUtf8() + "@" + std::to_string(page));
        WalkOutline(doc, item->First(), level + 1, out);
    }
}

std::vector<std::string> Outline(const std::string& pdf) {
    PdfMemDocument doc(pdf.c_str());
    std::vector<std::string> out;
    PdfOutlines* root = doc.GetOutlines(false);
    if (root != nullptr) WalkOutline(doc, root->First(), 1, out);
    return out;
}

bool HasSoftMaskedImage(const std::string& pdf, int pageIndex) {
    PdfMemDocument doc(pdf.c_str());
    PdfObject* resources = doc.GetPage(pageIndex)->GetResources();
    PdfObject* xobjects = resources != nullptr ? resources->GetIndirectKey("XObject") : nullptr;
    if (xobjects == nullptr) return false;
    for (const auto& [key, value] : xobjects->GetDictionary().GetKeys()) {
        PdfObject* x = value->IsReference() ? doc.GetObjects().GetObject(value->GetReference()) : value;
        if (x != nullptr && x->GetDictionary().HasKey("SMask")) return true;
    }
    return false;
}

// Whether some installed face has a glyph for c: the engine writes the text of glyphs it
// cannot draw, a page of ours has only what it draws.
bool AnyFaceHas(char32_t c) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* set = FcCharSetCreate();
    FcCharSetAddChar(set, c);
    FcPatternAddCharSet(pattern, FC_CHARSET, set);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    const bool found = fonts != nullptr && fonts->nfont > 0;
    if (fonts != nullptr) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcCharSetDestroy(set);
    FcPatternDestroy(pattern);
    return found;
}

bool Drawable(const std::string& word) {
    for (std::size_t i = 0; i < word.size();) {
        const unsigned char b = static_cast<unsigned char>(word[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < word.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(word[i + k]) & 0x3F);
        if (c > 0x7F && !AnyFaceHas(c)) return false;
        i += std::size_t(n);
    }
    return true;
}

class CancelAtPage : public ProgressSink {
public:
    CancelAtPage(std::atomic<bool>& cancel, int page) : cancel_(cancel), page_(page) {}
    void Progress(const std::string& text, int page, int) override {
        texts.push_back(text);
        if (page >= page_) cancel_.store(true);
    }
    std::vector<std::string> texts;

private:
    std::atomic<bool>& cancel_;
    int page_;
};

// The web links of a PDF as poppler reads them ("page address", sorted): readers take
// the URI's bytes as they are.
std::vector<std::string> UrlsReadBack(const std::string& pdf) {
    std::istringstream in(RunCommand("pdfinfo -url " + Quote(pdf) + " 2>/dev/null").output);
    std::vector<std::string> urls;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string page, type, url;
        if (fields >> page >> type >> url && std::isdigit(static_cast<unsigned char>(page[0])))
            urls.push_back(page + " " + url);
    }
    std::sort(urls.begin(), urls.end());
    return urls;
}

// Every link annotation of the PDF without a border ("/Border [0 0 0]").
bool LinksHaveNoBorder(const std::string& pdf) {
    PdfMemDocument doc(pdf.c_str());
    for (int i = 0; i < doc.GetPageCount(); ++i) {
        PdfPage* page = doc.GetPage(i);
        for (int k = 0; k < page->GetNumAnnots(); ++k) {
            PdfAnnotation* a = page->GetAnnotation(k);
            if (a->GetType() != ePdfAnnotation_Link) continue;
            const PdfObject* border = a->GetObject()->GetDictionary().GetKey("Border");
            if (border == nullptr || !border->IsArray() || border->GetArray().size() < 3 ||
                border->GetArray()[2].GetReal() != 0.0)
                return false;
        }
    }
    return true;
}

// Each image a PDF places, as pdfimages lists it: its type (image, smask) and encoding, sorted.
std::vector<std::string> ImagePlacements(const std::string& pdf) {
    std::istringstream in(RunCommand("pdfimages -list " + Quote(pdf) + " 2>/dev/null").output);
    std::vector<std::string> placements;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // Rows start with the page number; the heading and poppler's complaints do not.
        if (f.size() >= 10 && std::isdigit(static_cast<unsigned char>(f[0][0])))
            placements.push_back(f[2] + " " + f[9]);
    }
    std::sort(placements.begin(), placements.end());
    return placements;
}

class ConversionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { engine_ = new WordClient(TestEngineOptions()); }
    static void TearDownTestSuite() {
        delete engine_;
        engine_ = nullptr;
    }

    std::string Convert(const std::string& input, const std::string& range = "", PdfSettings settings = {},
                        int drawingThreads = 1) {
        ConversionRequest request;
        request.input = input;
        request.drawingThreads = drawingThreads;
        const std::string output = (dir.path() / ("out" + std::to_string(++count_) + ".pdf")).string();
        request.options.pageRange = range;
        request.options.pdf = std::move(settings);
        std::atomic<bool> cancel{false};
        ConversionJob job(*engine_, TestFontLibrary(), nullptr);
        FileOutput sink(output, "", false);
        job.Run(request, sink, cancel, nullptr);
        return output;
    }

    static WordClient* engine_;
    TempDir dir;
    int count_ = 0;
};

WordClient* ConversionTest::engine_ = nullptr;

// Pages recorded ahead on several threads make the same file as one thread does (its
// dates and so its identifier aside): the same pictures, fonts, warnings and order, whatever
// thread ran first.
TEST_F(ConversionTest, PagesRecordedOnSeveralThreadsWriteWhatOneWrites) {
    if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
    auto readable = [this](const std::string& pdf) {
        const std::string qdf = pdf + ".qdf";
        RunCommand("qpdf --qdf --object-streams=disable " + Quote(pdf) + " " + Quote(qdf));
        std::ifstream in(qdf, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::regex_replace(std::regex_replace(text, std::regex("D:[0-9]{14}[^)]*"), "D:"),
                                  std::regex("/ID \\[[^\\]]*\\]"), "/ID");
    };
    const std::string documents[] = {
        dir.Write("sample.docx", SampleDocument()),
        (CorpusDir() / "docx" / "pandoc-0_level_headers.docx").string(),
        (CorpusDir() / "docx" / "poi-testPictures.doc").string(),
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string one = readable(Convert(document, "", {}, 1));
        EXPECT_GT(one.size(), 1000u);
        EXPECT_EQ(readable(Convert(document, "", {}, 4)), one);
    }
}

TEST_F(ConversionTest, MadeDocumentKeepsPagesTextLinksOutlineAndPicture) {
    const std::string input = dir.Write("sample.docx", SampleDocument());
    const std::string pdf = Convert(input);
    EXPECT_EQ(RunCommand("qpdf --check " + Quote(pdf)).status, 0);
    // The document's own information (read while the engine writes its layout), the last
    // author as the creator.
    const std::string info = RunCommand("pdfinfo " + Quote(pdf)).output;
    for (const char* line : {"Title:           Sample Title", "Subject:         Doc Subject",
                             "Keywords:        alpha, beta", "Author:          Doc Author", "Creator:         Last Editor"})
        EXPECT_NE(info.find(line), std::string::npos) << line << "\n" << info;

    const std::vector<PageBox> expected = {{612, 792}, {612, 792}, {792, 612}};
    EXPECT_EQ(PageSizes(pdf), expected);

    const std::string one = PageText(pdf, 1), two = PageText(pdf, 2), three = PageText(pdf, 3);
    for (const char* text : {"First page header", "Introduction", "See the details", "Vantrel site", "Cell four"})
        EXPECT_NE(one.find(text), std::string::npos) << text;
    // The first page has its own header, and no footer of its own.
    EXPECT_EQ(one.find("Running header"), std::string::npos);
    EXPECT_EQ(one.find("Footer text"), std::string::npos);
    for (const char* text : {"Running header", "Details", "Finer points", "Body text on page two", "Footer text"})
        EXPECT_NE(two.find(text), std::string::npos) << text;
    EXPECT_NE(three.find("Landscape text"), std::string::npos);
    // Reading order: the table's cells come after the links and before the second page.
    EXPECT_LT(one.find("Vantrel site"), one.find("Cell one"));

    PdfMemDocument doc(pdf.c_str());
    const std::vector<LinkSeen> links = Links(doc);
    ASSERT_EQ(links.size(), 2u);
    const auto uri = std::find_if(links.begin(), links.end(), [](const LinkSeen& l) { return !l.uri.empty(); });
    const auto jump = std::find_if(links.begin(), links.end(), [](const LinkSeen& l) { return l.uri.empty(); });
    ASSERT_NE(uri, links.end());
    ASSERT_NE(jump, links.end());
    EXPECT_EQ(uri->uri, "https://example.com/vantrel");
    EXPECT_EQ(uri->page, 0);
    EXPECT_EQ(jump->page, 0);
    EXPECT_EQ(jump->targetPage, 1);

    const std::vector<std::string> outline = {"1:Introduction@0", "2:Details@1", "3:Finer points@1", "1:Wide page@2"};
    EXPECT_EQ(Outline(pdf), outline);

    EXPECT_TRUE(HasSoftMaskedImage(pdf, 0));

    // The pages look like the engine's own PDF of the document.
    const std::string own = (dir.path() / "own.pdf").string();
    engine_->CreateWorkingDocument(input, "");
    engine_->ExportPdf(own);
    engine_->CloseDocument();
    for (int page = 1; page <= 3; ++page) {
        const std::string a = RunCommand("pdftoppm -r 40 -gray -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                         " -singlefile " + Quote(own) + " " + Quote((dir.path() / "a").string())).output;
        const std::string b = RunCommand("pdftoppm -r 40 -gray -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                         " -singlefile " + Quote(pdf) + " " + Quote((dir.path() / "b").string())).output;
        auto read = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        const std::string ra = read((dir.path() / "a.pgm").string()), rb = read((dir.path() / "b.pgm").string());
        ASSERT_EQ(ra.size(), rb.size());
        std::size_t both = 0, inked = 0;
        for (std::size_t i = 20; i < ra.size(); ++i) {
            const bool ia = static_cast<unsigned char>(ra[i]) < 160, ib = static_cast<unsigned char>(rb[i]) < 160;
            both += ia && ib;
            inked += ia + ib;
        }
        EXPECT_GT(2.0 * double(both) / double(std::max<std::size_t>(inked, 1)), 0.8) << "page " << page;
    }
}

// Right-to-left text arrives laid out (visual order) and keeps its order: the page reads
// back as the engine's own PDF does, Hebrew and Arabic words in the same order.
TEST_F(ConversionTest, RightToLeftTextKeepsItsOrder) {
    DocxParts parts;
    parts.body = Paragraph("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD") +
                 Paragraph("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645") +
                 Paragraph("English with \u05E2\u05D1\u05E8\u05D9\u05EA inside") +
                 SectionProperties(612, 792, false, false);
    const std::string input = dir.Write("rtl.docx", MakeDocx(parts));
    const std::string own = (dir.path() / "rtl-own.pdf").string();
    engine_->CreateWorkingDocument(input, "");
    engine_->ExportPdf(own);
    engine_->CloseDocument();
    const std::string ours = Convert(input);
    EXPECT_EQ(Words(ours), Words(own));
    EXPECT_NE(PageText(ours, 1).find("\u05E9\u05DC\u05D5\u05DD"), std::string::npos) << PageText(ours, 1);
}

// Every script comes out as the engine laid it out, its own glyphs: the same words as the
// engine's PDF, a page that rasterises like it at 100 dpi, every font embedded as a subset
// that reads back.
TEST_F(ConversionTest, EveryScriptAsTheEngineLaidItOut) {
    const struct {
        const char* script;
        std::string text;
        bool rightToLeft;
    } cases[] = {
        {"Persian", "\u0627\u06CC\u0646 \u06CC\u06A9 \u0633\u0646\u062F \u0622\u0632\u0645\u0627\u06CC\u0634\u06CC "
                    "\u0627\u0633\u062A \u06A9\u0647 \u0628\u0647 \u0632\u0628\u0627\u0646 \u0641\u0627\u0631\u0633\u06CC "
                    "\u0646\u0648\u0634\u062A\u0647 \u0634\u062F\u0647 \u0627\u0633\u062A.", true},
        {"Arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645. \u0647\u0630\u0647 "
                   "\u0648\u062B\u064A\u0642\u0629 \u062A\u062C\u0631\u064A\u0628\u064A\u0629 \u0644\u0627\u062E\u062A\u0628\u0627\u0631 "
                   "\u0627\u0644\u062E\u0637\u0648\u0637.", true},
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD. \u05D6\u05D4\u05D5 \u05DE\u05E1\u05DE\u05DA "
                   "\u05E0\u05D9\u05E1\u05D9\u05D5\u05DF \u05D1\u05E2\u05D1\u05E8\u05D9\u05EA.", true},
        {"Hindi", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E\u0964 \u092F\u0939 "
                  "\u0939\u093F\u0902\u0926\u0940 \u092E\u0947\u0902 \u0932\u093F\u0916\u093E \u0917\u092F\u093E "
                  "\u0926\u0938\u094D\u0924\u093E\u0935\u0947\u091C\u093C \u0939\u0948\u0964", false},
        {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E0A\u0E32\u0E27\u0E42\u0E25\u0E01 "
                 "\u0E19\u0E35\u0E48\u0E04\u0E37\u0E2D\u0E40\u0E2D\u0E01\u0E2A\u0E32\u0E23\u0E17\u0E14\u0E2A\u0E2D\u0E1A", false},
        {"Chinese", "\u4F60\u597D\u4E16\u754C\u3002\u8FD9\u662F\u4E00\u4EFD\u7528\u4E2D\u6587\u5199\u7684\u6D4B\u8BD5"
                    "\u6587\u4EF6\u3002", false},
        {"Japanese", "\u3053\u3093\u306B\u3061\u306F\u4E16\u754C\u3002\u3053\u308C\u306F\u65E5\u672C\u8A9E\u3067"
                     "\u66F8\u304B\u308C\u305F\u30C6\u30B9\u30C8\u6587\u66F8\u3067\u3059\u3002", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A justified paragraph long enough to fill lines (right-to-left ones stretch their
        // joins), and a short one.
        std::string longer;
        for (int i = 0; i < 6; ++i) longer += c.text + " ";
        const std::string direction = c.rightToLeft ? "<w:bidi/>" : "";
        const std::string run = c.rightToLeft ? "<w:rPr><w:rtl/></w:rPr>" : "";
        DocxParts parts;
        parts.body = "<w:p><w:pPr>" + direction + "<w:jc w:val=\"both\"/></w:pPr><w:r>" + run + "<w:t>" + longer +
                     "</w:t></w:r></w:p><w:p><w:pPr>" + direction + "</w:pPr><w:r>" + run + "<w:t>" + c.text +
                     "</w:t></w:r></w:p>" + SectionProperties(612, 792, false, false);
        const std::string input = dir.Write(std::string(c.script) + ".docx", MakeDocx(parts));
        const std::string own = (dir.path() / "own.pdf").string();
        engine_->CreateWorkingDocument(input, "");
        engine_->ExportPdf(own);
        engine_->CloseDocument();
        const std::string ours = Convert(input);
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(ours)).status, 0);
        EXPECT_EQ(Words(ours), Words(own));
        const Raster expected = RasterisePage(own, dir.path().string(), 100, false);
        const Raster actual = RasterisePage(ours, dir.path().string(), 100, false);
        EXPECT_GE(InkF1(expected, actual), 0.98);
        EXPECT_TRUE(EveryFontEmbeddedWithText(ours)) << RunCommand("pdffonts " + Quote(ours)).output;
    }
}

// Web links read back as the engine wrote them (ASCII URIs, non-ASCII characters
// percent-encoded), none invented from text that merely looks like an address, none framed.
TEST_F(ConversionTest, LinksAreTheEnginesOwn) {
    DocxParts parts;
    parts.links = {{"rCafe", "https://example.com/caf\u00E9?q=\u00FCber"},
                   {"rMail", "mailto:info@example.org"},
                   {"rPlain", "http://www.example.org/reports/annual"}};
    parts.body = "<w:p><w:hyperlink r:id=\"rCafe\"><w:r><w:t>the caf\u00E9</w:t></w:r></w:hyperlink></w:p>"
                 "<w:p><w:hyperlink r:id=\"rMail\"><w:r><w:t>info@example.org</w:t></w:r></w:hyperlink></w:p>"
                 "<w:p><w:hyperlink r:id=\"rPlain\"><w:r><w:t>www.example.org/reports/annual</w:t></w:r></w:hyperlink></w:p>" +
                 Paragraph("Meet on March 25th @ 10:30 at www. and write to office@example.org today") +
                 Paragraph("www.example.net") + SectionProperties(612, 792, false, false);
    const std::string input = dir.Write("links.docx", MakeDocx(parts));
    const std::string own = (dir.path() / "links-own.pdf").string();
    engine_->CreateWorkingDocument(input, "");
    engine_->ExportPdf(own);
    engine_->CloseDocument();
    const std::string ours = Convert(input);
    const std::vector<std::string> expected = {"1 http://www.example.org/reports/annual",
                                               "1 https://example.com/caf%C3%A9?q=%C3%BCber", "1 mailto:info@example.org"};
    EXPECT_EQ(UrlsReadBack(own), expected);
    EXPECT_EQ(UrlsReadBack(ours), expected);
    EXPECT_TRUE(LinksHaveNoBorder(ours));
}

// The document's comments are notes of the page, as in the engine's own PDF: an icon at
// their place and a popup with author and text; also in the PDF 1.3 of 40-bit encryption.
TEST_F(ConversionTest, CommentsBecomeNotes) {
    DocxParts parts;
    parts.comments =
        "<w:comment w:id=\"0\" w:author=\"Ann Reviewer\" w:date=\"2024-03-05T10:20:00Z\"><w:p><w:r><w:t>Check this "
        "figure.</w:t></w:r></w:p></w:comment>"
        "<w:comment w:id=\"1\" w:author=\"Bo\"><w:p><w:r><w:t>Gr\u00FC\u00DFe</w:t></w:r></w:p></w:comment>";
    parts.body = "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Sales grew by ten percent.</w:t></w:r>"
                 "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>"
                 "<w:p><w:r><w:t>Second paragraph</w:t></w:r><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>" +
                 SectionProperties(612, 792, false, false);
    const std::string input = dir.Write("comments.docx", MakeDocx(parts));
    PdfSettings rc4;
    rc4.security.encrypt = true;
    rc4.security.algorithm = kEncrypt40Bits;
    for (const PdfSettings& settings : {PdfSettings{}, rc4}) {
        const std::string pdf = Convert(input, "", settings);
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(pdf)).status, 0);
        PdfMemDocument doc(pdf.c_str());
        PdfPage* page = doc.GetPage(0);
        std::vector<std::string> notes;
        int popups = 0;
        for (int k = 0; k < page->GetNumAnnots(); ++k) {
            PdfAnnotation* a = page->GetAnnotation(k);
            const PdfDictionary& d = a->GetObject()->GetDictionary();
            if (a->GetType() == ePdfAnnotation_Popup) {
                ++popups;
                EXPECT_TRUE(d.HasKey("Parent"));
                continue;
            }
            if (a->GetType() != ePdfAnnotation_Text) continue;
            notes.push_back(a->GetTitle().GetStringUtf8() + ": " + a->GetContents().GetStringUtf8());
            EXPECT_TRUE(d.HasKey("Popup"));
            const PdfRect rect = a->GetRect();
            EXPECT_GT(rect.GetBottom(), 600);  // at its paragraph, near the top of the page
        }
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(popups, 2);
        EXPECT_NE(notes[0].find("Ann Reviewer"), std::string::npos) << notes[0];
        EXPECT_NE(notes[0].find("Check this figure."), std::string::npos) << notes[0];
        EXPECT_NE(notes[1].find("Gr\u00FC\u00DFe"), std::string::npos) << notes[1];
        if (settings.security.encrypt) {
            EXPECT_EQ(FileHead(pdf, 8), "%PDF-1.3");
        }
    }
}

// The pages are those of the engine's own export: a section that must start on an odd
// page makes the layout insert a blank page, which the engine's PDF leaves out; a blank
// page of the document itself stays.
TEST_F(ConversionTest, PageCountIsTheEnginesOwn) {
    DocxParts parts;
    const std::string margins =
        "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
        "w:left=\"1440\" w:header=\"720\" w:footer=\"720\" w:gutter=\"0\"/>";
    parts.body = Paragraph("Page one") + PageBreak() + PageBreak() + Paragraph("Page three") +
                 "<w:p><w:pPr><w:sectPr><w:type w:val=\"nextPage\"/>" + margins + "</w:sectPr></w:pPr></w:p>" +
                 Paragraph("A chapter on an odd page") + "<w:sectPr><w:type w:val=\"oddPage\"/>" + margins + "</w:sectPr>";
    const std::string input = dir.Write("odd.docx", MakeDocx(parts));
    const std::string own = (dir.path() / "odd-own.pdf").string();
    engine_->CreateWorkingDocument(input, "");
    engine_->ExportPdfAsIs(own);
    engine_->CloseDocument();
    const std::string ours = Convert(input);
    EXPECT_EQ(PageSizes(ours).size(), PageSizes(own).size());
    EXPECT_EQ(PageSizes(ours).size(), 4u);
    EXPECT_NE(PageText(ours, 4).find("A chapter on an odd page"), std::string::npos);
}

// Word 2003 XML is a Word document the engine opens; a package written out as one XML file
// (Flat OPC) is not, and is refused by name.
// A field showing the document's file name shows the name the caller gave it (the file's
// own, an upload's), and a path field a neutral folder: never our copy's name ("document")
// nor a folder of ours. A name that is no plain file name gives "document".
TEST_F(ConversionTest, FileNameFieldsShowTheDocumentsOwnName) {
    DocxParts parts;
    parts.body = "<w:p><w:r><w:t xml:space=\"preserve\">Name: </w:t></w:r><w:fldSimple w:instr=\" FILENAME \"><w:r>"
                 "<w:t>x</w:t></w:r></w:fldSimple></w:p><w:p><w:r><w:t xml:space=\"preserve\">Path: </w:t></w:r>"
                 "<w:fldSimple w:instr=\" FILENAME \\p \"><w:r><w:t>x</w:t></w:r></w:fldSimple></w:p>" +
                 SectionProperties(612, 792, false, false);
    const std::vector<std::uint8_t> docx = MakeDocx(parts);
    struct Case {
        std::string file, name, shown;
    } cases[] = {
        {"Quarterly Report.docx", "", "Quarterly Report.docx"},
        {"document.docx", "Plan \u00E9t\u00E9.docx", "Plan \u00E9t\u00E9.docx"},  // an upload, kept as "document"
        {"spooled.docx", "standard input", "document.docx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.empty() ? c.file : c.name);
        const std::filesystem::path folder = dir.path() / ("case" + std::to_string(++count_));
        std::filesystem::create_directories(folder);
        const std::string input = (folder / c.file).string();
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(docx.data()), std::streamsize(docx.size()));
        ConversionRequest request;
        request.input = input;
        request.inputName = c.name;
        const std::string output = (dir.path() / ("named" + std::to_string(++count_) + ".pdf")).string();
        std::atomic<bool> cancel{false};
        ConversionJob job(*engine_, TestFontLibrary(), nullptr);
        FileOutput sink(output, "", false);
        job.Run(request, sink, cancel, nullptr);
        const std::string text = PageText(output, 1);
        EXPECT_NE(text.find("Name: " + c.shown), std::string::npos) << text;
        // Without the sandbox the office sees our private folder, which a path field shows.
        if (!TestEngineOptions().sandbox) continue;
        EXPECT_NE(text.find("Path: /documents/" + c.shown), std::string::npos) << text;
        EXPECT_EQ(text.find("vantrel"), std::string::npos) << text;
    }
}

// Tracked changes are coloured by author in the order the engine met the authors: a
// document converted after another one's changes (a batch, the service) looks as it does
// converted alone, also after a document whose comments name other authors; the same
// document again needs no fresh engine.
TEST(EngineSession, TrackedChangesLookTheSameAfterAnotherDocument) {
    TempDir dir;
    auto changes = [&](const std::string& file, const std::string& author) {
        DocxParts parts;
        parts.body = "<w:p><w:r><w:t xml:space=\"preserve\">Kept text, then </w:t></w:r><w:ins w:id=\"1\" w:author=\"" +
                     author + "\" w:date=\"2024-01-01T00:00:00Z\"><w:r><w:rPr><w:sz w:val=\"72\"/></w:rPr>"
                     "<w:t>INSERTED BY " + author + "</w:t></w:r></w:ins></w:p>" + SectionProperties(612, 792, false, false);
        return dir.Write(file, MakeDocx(parts));
    };
    const std::string first = changes("first.docx", "Alice"), second = changes("second.docx", "Bob");
    auto convert = [&](WordClient& engine, const std::string& input, const std::string& output) {
        ConversionRequest request;
        request.input = input;
        std::atomic<bool> cancel{false};
        ConversionJob job(engine, TestFontLibrary(), nullptr);
        FileOutput sink(output, "", false);
        job.Run(request, sink, cancel, nullptr);
        return RasterisePage(output, dir.path().string(), 50, true);
    };
    WordClient fresh(TestEngineOptions());
    const Raster alone = convert(fresh, second, (dir.path() / "alone.pdf").string());
    WordClient batch(TestEngineOptions());
    convert(batch, first, (dir.path() / "before.pdf").string());
    const Raster after = convert(batch, second, (dir.path() / "after.pdf").string());
    ASSERT_EQ(alone.pixels.size(), after.pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < alone.pixels.size(); ++i) differing += alone.pixels[i] != after.pixels[i];
    EXPECT_EQ(differing, 0u);
    // The same document once more in that engine: the same pixels, and no fresh engine.
    const int office = batch.officeProcessId();
    const Raster again = convert(batch, second, (dir.path() / "again.pdf").string());
    EXPECT_EQ(batch.officeProcessId(), office);
    EXPECT_EQ(again.pixels, alone.pixels);
    // After a document whose comments bring other authors, the same pixels again.
    DocxParts commented;
    commented.body = "<w:p><w:commentRangeStart w:id=\"0\"/><w:r><w:t>Commented</w:t></w:r><w:commentRangeEnd w:id=\"0\"/>"
                     "<w:r><w:commentReference w:id=\"0\"/></w:r></w:p>" + SectionProperties(612, 792, false, false);
    commented.comments = "<w:comment w:id=\"0\" w:author=\"Carol\" w:date=\"2024-01-01T00:00:00Z\"><w:p><w:r>"
                         "<w:t>A remark</w:t></w:r></w:p></w:comment>";
    convert(batch, dir.Write("commented.docx", MakeDocx(commented)), (dir.path() / "commented.pdf").string());
    EXPECT_EQ(convert(batch, second, (dir.path() / "afterComments.pdf").string()).pixels, alone.pixels);
}

// The engine's copy of a document: named after the document where that is a plain file
// name with the copy's extension.
TEST(EngineFileName, TheDocumentsOwnNameWhereItIsPlain) {
    struct Case {
        const char* name;
        const char* extension;
        const char* file;
    } cases[] = {
        {"reports/Q3 Report.docx", ".docx", "Q3 Report.docx"},
        {"Q3.DOCX", ".docx", "Q3.docx"},
        {"\u00C9t\u00E9.doc", ".doc", "\u00C9t\u00E9.doc"},
        {"standard input", ".docx", "document.docx"},
        {"report.pdf", ".docx", "document.docx"},
        {".hidden.docx", ".docx", "document.docx"},
        {".docx", ".docx", "document.docx"},
        {"tab\there.docx", ".docx", "document.docx"},
        {"bad\xFF.docx", ".docx", "document.docx"},
        {"back\\slash.docx", ".docx", "document.docx"},
        {"report.docx", "", "document"},
    };
    for (const Case& c : cases) EXPECT_EQ(EngineFileName(c.name, c.extension), c.file) << c.name;
    EXPECT_EQ(EngineFileName(std::string(300, 'a') + ".docx", ".docx"), "document.docx");
}

TEST_F(ConversionTest, WordXmlOfOneFile) {
    const std::string word2003 = dir.Write(
        "report.xml",
        std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                    "<?mso-application progid=\"Word.Document\"?>"
                    "<w:wordDocument xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\"><w:body><w:p><w:r>"
                    "<w:t>Written by Word 2003</w:t></w:r></w:p></w:body></w:wordDocument>"));
    EXPECT_NE(PageText(Convert(word2003), 1).find("Written by Word 2003"), std::string::npos);
    const std::string flat = dir.Write(
        "flat.xml",
        std::string("<?xml version=\"1.0\"?><pkg:package xmlns:pkg=\"http://schemas.microsoft.com/office/2006/xmlPackage\">"
                    "<pkg:part pkg:name=\"/word/document.xml\"><pkg:xmlData/></pkg:part></pkg:package>"));
    try {
        engine_->CreateWorkingDocument(flat, "");
        ADD_FAILURE() << "a Flat OPC file was opened";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.reason(), EngineError::Kind::NotADocument);
        EXPECT_NE(std::string(error.what()).find("Flat OPC"), std::string::npos) << error.what();
    }
}

TEST_F(ConversionTest, PageSelectionDocumentInformationAndEncryption) {
    const std::string input = dir.Write("sample.docx", SampleDocument());
    PdfSettings settings;
    settings.info.title = "Given Title";  // wins over the document's
    settings.security.encrypt = true;
    settings.security.userPassword = "open sesame";
    const std::string pdf = Convert(input, "3,1", settings);

    const CommandResult info = RunCommand("pdfinfo -upw 'open sesame' " + Quote(pdf));
    EXPECT_NE(info.output.find("Pages:           2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Title:           Given Title"), std::string::npos);
    EXPECT_NE(info.output.find("Author:          Doc Author"), std::string::npos);
    EXPECT_NE(info.output.find("Subject:         Doc Subject"), std::string::npos);
    EXPECT_NE(info.output.find("Creator:         Last Editor"), std::string::npos);
    EXPECT_NE(info.output.find("Encrypted:       yes"), std::string::npos);
    EXPECT_NE(RunCommand("pdfinfo " + Quote(pdf)).status, 0);  // no password, no document

    EXPECT_NE(PageText(pdf, 1, "-upw 'open sesame'").find("Introduction"), std::string::npos);
    EXPECT_NE(PageText(pdf, 2, "-upw 'open sesame'").find("Landscape text"), std::string::npos);

    // The pages of the range are not all there: the link to page 2 and the outline items
    // of page 2 are left out; what stays leads to the right pages.
    const std::string plain = Convert(input, "1,3");
    PdfMemDocument doc(plain.c_str());
    for (const LinkSeen& l : Links(doc)) EXPECT_FALSE(l.uri.empty());
    const std::vector<std::string> outline = {"1:Introduction@0", "1:Wide page@1"};
    EXPECT_EQ(Outline(plain), outline);
}

TEST_F(ConversionTest, CancelAfterAPageLeavesNothingBehind) {
    const std::string input = dir.Write("sample.docx", SampleDocument());
    const std::filesystem::path out = dir.path() / "out";
    const std::filesystem::path tmp = dir.path() / "tmp";
    std::filesystem::create_directories(out);
    std::filesystem::create_directories(tmp);
    engine_->Start();  // the office's own profile is not the job's to clean up
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", tmp.c_str(), 1);

    ConversionRequest request;
    request.input = input;
    std::atomic<bool> cancel{false};
    CancelAtPage progress(cancel, 2);
    ConversionJob job(*engine_, TestFontLibrary(), nullptr);
    {
        FileOutput sink((out / "cancelled.pdf").string(), "", false);
        EXPECT_THROW(job.Run(request, sink, cancel, &progress), ConversionCancelled);
    }
    if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");

    EXPECT_TRUE(std::filesystem::is_empty(out));
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    ASSERT_GE(progress.texts.size(), 3u);
    EXPECT_EQ(progress.texts[0], "Parsing file " + input + "'s data.");
    EXPECT_EQ(progress.texts[1], "Converting... page 1 of 3.");
    EXPECT_EQ(progress.texts[2], "Converting... page 2 of 3.");
    EXPECT_EQ(job.progressText(), "Converting... page 2 of 3.");
}

TEST_F(ConversionTest, FactsOfTheDocument) {
    engine_->CreateWorkingDocument(dir.Write("sample.docx", SampleDocument()), "");
    const DocumentFacts facts = engine_->ReadDocumentFacts();
    engine_->CloseDocument();
    EXPECT_EQ(facts.title, "Sample Title");
    EXPECT_EQ(facts.author, "Doc Author");
    EXPECT_EQ(facts.subject, "Doc Subject");
    EXPECT_EQ(facts.keywords, "alpha, beta");
    EXPECT_EQ(facts.lastAuthor, "Last Editor");
    EXPECT_EQ(facts.pageCount, 3);
}

TEST_F(ConversionTest, FilesThatAreNoWordDocumentsAreRefusedByName) {
    std::vector<std::uint8_t> half(SampleDocument());
    if (std::filesystem::exists(CorpusDir() / "docx" / "pandoc-links.docx")) {
        std::ifstream in((CorpusDir() / "docx" / "pandoc-links.docx").string(), std::ios::binary);
        half.assign(std::istreambuf_iterator<char>(in), {});
    }
    half.resize(half.size() / 2);
    std::vector<std::uint8_t> noise(3000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t((i * 7919 + 13) % 251);
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        EngineError::Kind kind;
    } cases[] = {
        {"empty.docx", {}, EngineError::Kind::NotADocument},
        {"text.docx", {'h', 'e', 'l', 'l', 'o', '\n'}, EngineError::Kind::NotADocument},
        {"noise.doc", noise, EngineError::Kind::NotADocument},
        {"picture.docx", SolidPng(4, 4, 1, 2, 3), EngineError::Kind::NotADocument},
        {"truncated.docx", half, EngineError::Kind::Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            engine_->CreateWorkingDocument(dir.Write(c.name, c.bytes), "");
            ADD_FAILURE() << "loaded";
        } catch (const EngineError& e) {
            EXPECT_EQ(int(e.reason()), int(c.kind)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    for (const auto& file : CorpusFiles("docx/malformed")) {
        EXPECT_THROW(engine_->CreateWorkingDocument(file.string(), ""), EngineError) << file;
    }
}

TEST_F(ConversionTest, ProtectedDocumentNeedsItsPassword) {
    const std::string input = std::string(VANTREL_TEST_DOCUMENTS) + "/protected.doc";
    struct Case {
        std::string password;
        int kind;  // -1 when it opens
    } cases[] = {{"", int(EngineError::Kind::PasswordNeeded)}, {"wrong", int(EngineError::Kind::WrongPassword)}, {"letmein", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        try {
            engine_->CreateWorkingDocument(input, c.password);
            EXPECT_EQ(c.kind, -1);
            engine_->CloseDocument();
        } catch (const EngineError& e) {
            EXPECT_EQ(int(e.reason()), c.kind) << e.what();
        }
    }
    ConversionRequest request;
    request.input = input;
    const std::string output = (dir.path() / "protected.pdf").string();
    request.options.documentPassword = "letmein";
    std::atomic<bool> cancel{false};
    FileOutput sink(output, "", false);
    ConversionJob(*engine_, TestFontLibrary(), nullptr).Run(request, sink, cancel, nullptr);
    EXPECT_NE(PageText(output, 1).find("Secret text on a protected page."), std::string::npos);
}

// Every real document: the same pages, and every word the engine's own PDF shows, in the
// same order.
TEST_F(ConversionTest, CorpusDocumentsMatchTheEnginesOwnPdf) {
    if (CorpusDir().empty()) GTEST_SKIP() << "no corpus";
    std::size_t documents = 0, links = 0, headings = 0;
    std::uintmax_t ourTotal = 0, ownTotal = 0;
    for (const auto& file : CorpusFiles("docx")) {
        if (file.parent_path().filename() == "malformed") continue;
        SCOPED_TRACE(file.filename().string());
        const std::string own = (dir.path() / "own.pdf").string();
        engine_->CreateWorkingDocument(file.string(), "");
        engine_->ExportPdf(own);
        engine_->CloseDocument();
        const std::string ours = Convert(file.string());
        EXPECT_EQ(PageSizes(ours), PageSizes(own));
        // Private-use codes of symbol-font bullets come out as the bullets they show.
        auto words = [](const std::string& pdf) {
            std::vector<std::string> out;
            for (std::string w : Words(pdf)) {
                w = std::regex_replace(w, std::regex("\xEF\x82[\x80-\xBF]|\xE2\x80\xA2|\xE2\x96\xAA"), "");
                if (!w.empty() && Drawable(w)) out.push_back(w);
            }
            return out;
        };
        EXPECT_EQ(words(ours), words(own));

        // The same links, with the same targets, and the same outline.
        EnginePdf engine(own);
        std::vector<std::string> expectedLinks, expectedOutline;
        for (int p = 0; p < engine.pageCount(); ++p)
            for (const PageLink& l : engine.PreparePage(p).links) expectedLinks.push_back(std::to_string(p) + " " + l.uri);
        for (const PageLink& l : engine.CollectDocumentLinks())
            expectedLinks.push_back(std::to_string(l.page) + " -> " + std::to_string(l.targetPage) + " left " +
                                    std::to_string(std::lround(l.targetLeft)));
        for (const OutlineHeading& h : engine.Outline())
            if (h.page >= 0) expectedOutline.push_back(std::to_string(h.level) + ":" + h.title + "@" + std::to_string(h.page));
        PdfMemDocument doc(ours.c_str());
        std::vector<std::string> actualLinks;
        for (const LinkSeen& l : Links(doc))
            actualLinks.push_back(std::to_string(l.page) + (l.uri.empty() ? " -> " + std::to_string(l.targetPage) + " left " +
                                                                std::to_string(std::lround(l.targetLeft))
                                                          : " " + l.uri));
        std::sort(expectedLinks.begin(), expectedLinks.end());
        std::sort(actualLinks.begin(), actualLinks.end());
        EXPECT_EQ(actualLinks, expectedLinks);
        EXPECT_EQ(UrlsReadBack(ours), UrlsReadBack(own));
        EXPECT_TRUE(LinksHaveNoBorder(ours));
        EXPECT_EQ(Outline(ours), expectedOutline);
        // Every picture placed as the engine placed it, in the same encoding: JPEG pictures
        // (with their soft masks) pass through rather than being decoded and compressed again.
        EXPECT_EQ(ImagePlacements(ours), ImagePlacements(own));
        // Every font embedded as a subset that reads back; no file much larger than the
        // engine's own, and all of them together no larger.
        EXPECT_TRUE(EveryFontEmbeddedWithText(ours)) << RunCommand("pdffonts " + Quote(ours)).output;
        const auto ourSize = std::filesystem::file_size(ours), ownSize = std::filesystem::file_size(own);
        EXPECT_LE(double(ourSize), 1.5 * double(ownSize));
        ourTotal += ourSize;
        ownTotal += ownSize;
        links += actualLinks.size();
        headings += expectedOutline.size();
        ++documents;
    }
    EXPECT_GE(documents, 20u);
    EXPECT_LE(ourTotal, ownTotal);
    EXPECT_GT(links, 10u);
    EXPECT_GT(headings, 10u);
}

// A pool of engines: documents converted from several threads at once, each engine
// restarted after its number of documents and past its memory; a document that stops its
// engine (here: one past a time limit no fresh office meets) is tried once more on a fresh
// engine, then refused in plain words, and at once when it comes again.
TEST_F(ConversionTest, EnginePoolKeepsItsEnginesFresh) {
    const std::string input = dir.Write("pooled.docx", SampleDocument());
    struct Case {
        const char* name;
        int documentsPerEngine;
        std::uint64_t residentLimit;
        std::uint64_t EngineRestarts::*cause;
        std::uint64_t atLeast;  // four documents over two engines, however they share them
    } cases[] = {
        {"after two documents", 2, std::uint64_t(8) << 30, &EngineRestarts::documents, 1},
        {"past its memory", 1000, 1, &EngineRestarts::memory, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnginePoolOptions options;
        options.engines = 2;
        options.documentsPerEngine = c.documentsPerEngine;
        options.residentLimitBytes = c.residentLimit;
        options.engine = TestEngineOptions();
        EnginePool pool(options);
        std::atomic<bool> cancel{false};
        std::vector<std::thread> threads;
        std::atomic<int> converted{0};
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < 2; ++k) {
                    ConversionRequest request;
                    request.input = input;
                    FileOutput sink((dir.path() / (std::string(c.name) + std::to_string(t) + std::to_string(k) + ".pdf")).string(),
                                    "", true);
                    ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, nullptr);
                    ++converted;
                }
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(converted.load(), 4);
        EXPECT_EQ(pool.busy(), 0);
        EXPECT_GE(pool.restarts().*c.cause, c.atLeast);
        EXPECT_EQ(pool.restarts().failures, 0u);
    }

    EnginePoolOptions options;
    options.engines = 1;
    options.engine = TestEngineOptions();
    options.engine.timeLimitSeconds = 0.05;  // no fresh office loads a document that fast
    EnginePool pool(options);
    ConversionRequest request;
    request.input = input;
    request.inputName = "pooled.docx";
    const std::string output = (dir.path() / "never.pdf").string();
    std::atomic<bool> cancel{false};
    try {
        FileOutput sink(output, "", false);
        ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, nullptr);
        ADD_FAILURE() << "converted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.reason(), EngineError::Kind::TimedOut) << error.what();
        EXPECT_NE(std::string(error.what()).find("tried twice, not converted"), std::string::npos) << error.what();
    }
    EXPECT_EQ(pool.restarts().failures, 2u);
    EXPECT_FALSE(std::filesystem::exists(output));
    // The same document again (under another name): refused at once, no engine stopped,
    // as it was refused the first time (past the time limit), and said to be a repetition.
    const std::string again = dir.Write("again.docx", SampleDocument());
    request.input = again;
    request.inputName = "again.docx";
    try {
        FileOutput sink(output, "", false);
        ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, nullptr);
        ADD_FAILURE() << "converted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.reason(), EngineError::Kind::TimedOut) << error.what();
        EXPECT_TRUE(error.repeated());
        EXPECT_NE(std::string(error.what()).find("again.docx ran past the time limit twice earlier in this run"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(pool.restarts().failures, 2u);
}

// An office slower to start than a document's time limit (a cold or loaded machine) is no
// fault of the document: the pool's engine starts on a bound of its own, and the document
// is converted, not refused as one that stopped the engine twice. Here the office is
// LibreOffice's own behind a program folder whose soffice.bin waits two seconds first,
// the time limit one and a half.
TEST_F(ConversionTest, SlowOfficeStartIsNotTheDocumentsFault) {
    namespace fs = std::filesystem;
    const fs::path real = fs::path(LO_PROGRAM_DIR);
    const fs::path install = dir.path() / "libreoffice";
    fs::create_directories(install / "program");
    // The installation's folders as they are (its start-up files find them next to the
    // program folder), the program folder's files too, but for soffice.bin.
    for (const fs::directory_entry& entry : fs::directory_iterator(real.parent_path()))
        if (entry.path().filename() != "program") fs::create_symlink(entry.path(), install / entry.path().filename());
    for (const fs::directory_entry& entry : fs::directory_iterator(real))
        if (entry.path().filename() != "soffice.bin")
            fs::create_symlink(entry.path(), install / "program" / entry.path().filename());
    const fs::path office = install / "program" / "soffice.bin";
    std::ofstream(office) << "#!/bin/sh\nsleep 2\nexec '" << (real / "soffice.bin").string() << "' \"$@\"\n";
    fs::permissions(office, fs::perms::owner_all, fs::perm_options::add);

    EnginePoolOptions options;
    options.engines = 1;
    options.engine = TestEngineOptions();
    options.engine.sandbox = false;  // the sandbox shows the system's folders, not this one
    options.engine.programFolder = (install / "program").string();
    options.engine.timeLimitSeconds = 1.5;
    EnginePool pool(options);
    ConversionRequest request;
    request.input = dir.Write("slow-start.docx", SampleDocument());
    const std::string output = (dir.path() / "slow-start.pdf").string();
    std::atomic<bool> cancel{false};
    FileOutput sink(output, "", false);
    EXPECT_EQ(ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, nullptr).pagesWritten, 3);
    EXPECT_NE(PageText(output, 1).find("First page header"), std::string::npos) << PageText(output, 1);
    EXPECT_EQ(pool.restarts().failures, 0u);
}

// The engine goes back to the pool once its part is done, while the pages are drawn: the
// drawing of the last page waits here until the pool has its engine again (which it gets
// without the drawing going on). The job says when it is done with its engine once on
// every way, with the engine's error where that ended it, and not at all when it fails
// before asking the engine anything.
TEST_F(ConversionTest, EngineIsFreeWhileThePagesAreDrawn) {
    DocxParts parts;
    for (int i = 0; i < 4; ++i) parts.body += Paragraph("Page " + std::to_string(i + 1)) + (i < 3 ? PageBreak() : "");
    parts.body += SectionProperties(612, 792, false, false);
    const std::string input = dir.Write("four.docx", MakeDocx(parts));
    EnginePoolOptions options;
    options.engines = 1;
    options.engine = TestEngineOptions();
    EnginePool pool(options);
    struct LastPage : ProgressSink {
        EnginePool& pool;
        bool freeAtLastPage = false;
        explicit LastPage(EnginePool& p) : pool(p) {}
        void Progress(const std::string&, int page, int pages) override {
            if (page != pages || pages == 0 || freeAtLastPage) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (pool.busy() != 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            freeAtLastPage = pool.busy() == 0;
        }
    } progress(pool);
    ConversionRequest request;
    request.input = input;
    const std::string output = (dir.path() / "four.pdf").string();
    std::atomic<bool> cancel{false};
    FileOutput sink(output, "", false);
    EXPECT_EQ(ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, &progress).pagesWritten, 4);
    EXPECT_TRUE(progress.freeAtLastPage);
    EXPECT_NE(PageText(output, 4).find("Page 4"), std::string::npos);

    const std::string notWord = dir.Write("not-word.docx", std::string("PK\x03\x04", 4) + std::string(200, 'x'));
    const struct {
        const char* name;
        const std::string* input;
        bool outputExists;
        int calls;
        std::optional<EngineError::Kind> failure;
    } cases[] = {
        {"converted", &input, false, 1, std::nullopt},
        {"not a Word document", &notWord, false, 1, EngineError::Kind::NotADocument},
        {"output exists", &input, true, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversionJob job(*engine_, TestFontLibrary(), nullptr);
        int calls = 0;
        std::optional<EngineError::Kind> failure;
        job.SetEngineDone([&](const EngineError* error) {
            ++calls;
            if (error != nullptr) failure = error->reason();
        });
        ConversionRequest r;
        r.input = *c.input;
        if (c.outputExists) dir.Write(std::string(c.name) + ".pdf", std::string("%PDF-1.4\n"));
        try {
            FileOutput caseOutput((dir.path() / (std::string(c.name) + ".pdf")).string(), "", false);
            job.Run(r, caseOutput, cancel, nullptr);
        } catch (const Error&) {
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(failure, c.failure);
    }
}

// The office is ours to restart: after it died, and after it hung past the time limit.
// What the service shows as its queue: callers waiting for an engine, not documents whose
// engine is back in the pool while their pages are drawn.
TEST(EnginePoolQueue, WaitingCountsThoseWaitingForAnEngine) {
    EnginePoolOptions options;
    options.engines = 1;
    options.engine = TestEngineOptions();
    EnginePool pool(options);
    std::optional<EnginePool::Lease> lent(pool.Acquire());
    EXPECT_EQ(pool.waiting(), 0);
    std::thread second([&pool] { EnginePool::Lease lease = pool.Acquire(); });
    for (int i = 0; i < 600 && pool.waiting() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pool.waiting(), 1);
    lent.reset();
    second.join();
    EXPECT_EQ(pool.waiting(), 0);
}

// Drawing the pages is bounded when the request says so (the service and the workers
// bound it by the time limit): past it nothing is written, the error says so and the
// service answers it as a time limit; without a bound the same document converts.
TEST_F(ConversionTest, DrawingTimeIsBoundedWhenAsked) {
    EnginePoolOptions options;
    options.engines = 1;
    options.engine = TestEngineOptions();
    EnginePool pool(options);
    std::atomic<bool> cancel{false};
    ConversionRequest request;
    request.input = dir.Write("drawn.docx", SampleDocument());
    const std::string output = (dir.path() / "drawn.pdf").string();
    request.drawingSeconds = 1e-9;
    try {
        FileOutput sink(output, "", false);
        ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, nullptr);
        ADD_FAILURE() << "drawn past its bound";
    } catch (const DrawingTimedOut& error) {
        EXPECT_NE(std::string(error.what()).find("drawing its pages took longer than 1e-09 seconds"), std::string::npos)
            << error.what();
        EXPECT_EQ(RefusalFor(error).status, 504);
        EXPECT_EQ(RefusalFor(error).kind, "timeout");
    }
    EXPECT_FALSE(std::filesystem::exists(output));
    EXPECT_EQ(pool.restarts().failures, 0u);  // the engine did nothing wrong
    request.drawingSeconds = 0;
    FileOutput sink(output, "", false);
    EXPECT_EQ(ConvertWithPool(pool, TestFontLibrary(), nullptr, request, sink, cancel, nullptr).pagesWritten, 3);
}

// An engine a document ended is counted by why: past its memory with the memory restarts
// (what an operator sizes --engine-memory by), the rest as failures.
TEST(EnginePoolQueue, RestartsCountedByCause) {
    EnginePoolOptions options;
    options.engines = 1;
    options.engine = TestEngineOptions();
    EnginePool pool(options);
    using Kind = EngineError::Kind;
    for (const Kind reason : {Kind::TooMuchMemory, Kind::TimedOut, Kind::EngineFailed, Kind::TooMuchMemory}) {
        EnginePool::Lease lease = pool.Acquire();
        lease.EngineFailed(reason);
    }
    { EnginePool::Lease untouched = pool.Acquire(); }
    EXPECT_EQ(pool.restarts().memory, 2u);
    EXPECT_EQ(pool.restarts().failures, 2u);
    EXPECT_EQ(pool.restarts().documents, 0u);
}

TEST(EngineProcess, RestartsAfterDyingAndAfterHanging) {
    TempDir dir;
    const std::string input = dir.Write("sample.docx", SampleDocument());
    EngineOptions options = TestEngineOptions();
    options.timeLimitSeconds = 8;
    WordClient engine(options);
    engine.Start();
    const int first = engine.officeProcessId();
    ASSERT_GT(first, 0);
    kill(first, SIGKILL);
    engine.CreateWorkingDocument(input, "");  // a new office
    EXPECT_EQ(engine.PageCount(), 3);
    engine.CloseDocument();
    const int second = engine.officeProcessId();
    EXPECT_NE(second, first);

    for (const int pid : engine.officeProcessIds()) kill(pid, SIGSTOP);  // hangs from here on
    const auto start = std::chrono::steady_clock::now();
    try {
        engine.CreateWorkingDocument(input, "");
        ADD_FAILURE() << "a stopped office answered";
    } catch (const EngineError& e) {
        EXPECT_EQ(int(e.reason()), int(EngineError::Kind::TimedOut)) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    engine.CreateWorkingDocument(input, "");
    EXPECT_EQ(engine.PageCount(), 3);
    EXPECT_NE(engine.officeProcessId(), second);
    engine.Quit();
    EXPECT_EQ(engine.officeProcessId(), -1);
}

// A new engine's profile says it has met this version of the office (as the installation
// names it), so that the office skips its self-tests of a first start on a new version,
// and keeps our settings beside it.
TEST(EngineProcess, NewProfileKnowsTheOfficeVersion) {
    const CommandResult version = RunCommand("soffice --version");  // "LibreOffice 7.4.7.2 40(Build:2)"
    std::smatch parts;
    ASSERT_TRUE(std::regex_search(version.output, parts, std::regex(R"(LibreOffice (\d+\.\d+)\.)"))) << version.output;
    WordClient engine(TestEngineOptions());
    engine.Start();
    std::string settings;
    const std::string prefix = "vantrel-" + std::to_string(getpid()) + "-office-";
    for (const auto& entry : std::filesystem::directory_iterator(TemporaryRoot()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            std::ifstream in(entry.path() / "profile" / "user" / "registrymodifications.xcu", std::ios::binary);
            settings.assign(std::istreambuf_iterator<char>(in), {});
        }
    EXPECT_NE(settings.find("\"ooSetupLastVersion\" oor:op=\"fuse\"><value>" + parts[1].str() + "</value>"),
              std::string::npos)
        << settings;
    EXPECT_NE(settings.find("\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value>"), std::string::npos)
        << settings;
}

// A released document closes behind the caller: the next document waits for it, also
// when the office hangs in the close (killed at the close's bound and started again), and
// nothing of the engine outlives the client.
TEST(EngineProcess, ReleasedDocumentsCloseBehindTheCaller) {
    TempDir dir;
    const std::string input = dir.Write("sample.docx", SampleDocument());
    const std::string pdf = (dir.path() / "layout.pdf").string();
    std::vector<int> offices;
    {
        WordClient engine(TestEngineOptions());
        engine.CreateWorkingDocument(input, "");
        engine.ExportPdf(pdf);
        engine.ReleaseDocument();
        engine.CreateWorkingDocument(input, "");  // right away, on the same office
        EXPECT_EQ(engine.PageCount(), 3);
        const int first = engine.officeProcessId();

        for (const int pid : engine.officeProcessIds()) kill(pid, SIGSTOP);  // the close will hang
        const auto start = std::chrono::steady_clock::now();
        engine.ReleaseDocument();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        engine.CreateWorkingDocument(input, "");
        EXPECT_EQ(engine.PageCount(), 3);
        EXPECT_NE(engine.officeProcessId(), first);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));

        engine.ExportPdf(pdf);
        engine.ReleaseDocument();
        offices = engine.officeProcessIds();
        EXPECT_FALSE(offices.empty());
    }
    for (const int pid : offices) EXPECT_TRUE(ProcessEnded(pid)) << "office process " << pid << " outlived its client";
}

}  // namespace

namespace {

// A .docx encrypted the way Word 2010 and later encrypt (agile encryption): without a
// password it needs one (the engine asks while it detects the type), a wrong one is named
// as such, the right one opens it.
TEST_F(ConversionTest, AgileEncryptedDocx) {
    const std::string input = dir.Write("agile.docx", AgileEncryptedDocx(SampleDocument(), "secret"));
    struct Case {
        const std::string* file;
        const char* password;
        std::optional<EngineError::Kind> fails;
        const char* says;
    } cases[] = {
        {&input, "", EngineError::Kind::PasswordNeeded, "is protected by a password"},
        {&input, "wrong", EngineError::Kind::WrongPassword, "the password does not open"},
        {&input, "secret", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.file + " with '" + c.password + "'");
        try {
            engine_->CreateWorkingDocument(*c.file, c.password);
            EXPECT_EQ(engine_->PageCount(), 3);
            engine_->CloseDocument();
            EXPECT_FALSE(c.fails.has_value());
        } catch (const EngineError& error) {
            ASSERT_TRUE(c.fails.has_value()) << error.what();
            EXPECT_EQ(error.reason(), *c.fails) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
        }
    }
}

}  // namespace

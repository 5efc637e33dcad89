/*
 * Loads each named file, prints a report of it and checks its record stream by playing it through.
 * A file passes the stages in turn: load, test of the kind word, the metafile of page 0, the
 * numbers of its header, then an enumeration into a throwaway DC that counts the records by type.
 * A file that fails a stage gets a line on err and sets the exit status to 1, and the loop goes on
 * with the next one. The report is printed stage by stage, so a failing file still leaves the part
 * reached so far on out.
 */
#include "commands.h"

#include "enum_enh_metafile.h"
#include "metafile_document.h"
#include "metafile_kind.h"
#include "metafile_resolution.h"

#include <map>
#include <optional>

namespace vantrel {

namespace {

// The bits under kKindMask choose the kind and other bits refine it, so EMF tests its two EMF+
// flags before it falls back to the plain name. kStateCannotOpen is looked at only when the masked
// bits name no known kind.
std::string KindDescription(int kind) {
    switch (kind & kKindMask) {
        case kKindEmf:
            if (kind & kSubKindEmfPlusOnly) return "EMF+ only";
            if (kind & kSubKindEmfPlusDual) return "EMF+ dual";
            return "EMF";
        case kKindWmf: return "WMF";
        case kKindAlbum: return "album document";
        case kKindImage: return "raster image";
        case kKindText: return "text document";
        case kKindGzipEmf: return "gzip-compressed EMF";
        case kKindGzipWmf: return "gzip-compressed WMF";
        default: return (kind & kStateCannotOpen) ? "cannot be opened" : "not recognised";
    }
}

// The records of a metafile by type, counted while they are played into a DC.
struct RecordCensus {
    // Ordered by type number, which is the order the report lists the types in.
    std::map<DWORD, unsigned> counts;
    unsigned total = 0;
};

// A record is counted before it is played, so total includes the one being played when a walk ends
// early. The constant 1 asks for the next record; the result of playing is not looked at, so one
// record that draws nothing does not end the census.
int CountRecord(HDC dc, HANDLETABLE* table, const EmfRecord* record, int handles, void* context) {
    RecordCensus& census = *static_cast<RecordCensus*>(context);
    ++census.counts[record->iType];
    ++census.total;
    PlayEnhMetaFileRecord(dc, table, record, UINT(handles));
    return 1;
}

}  // namespace

const CommandSpec& InspectCommand() {
    static const CommandSpec spec{
        "inspect",
        {"FILE..."},
        "show what metafiles hold",
        "Loads each file the way a conversion loads a page picture (EMF, also EMF+, WMF with or without the "
        "placeable header, gzip-compressed EMF and WMF) and prints its kind (the kind word and what it means), "
        "the picture frame in 0.01 mm, the drawing bounds in reference-device pixels, the recording device "
        "(pixels, millimetres and pixels per inch), and the number of records with how many of each type.",
        {},
        "Exit status: 0 when every file loaded and its records were walked to the end; 1 when a file could not "
        "be loaded or its records are damaged (one line on standard error each); 2 when the command line is "
        "wrong.",
    };
    return spec;
}

int RunInspect(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::optional<CommandLine> line;
    // A status here ends the run before any file is touched; line is used only when there is none.
    if (const std::optional<int> status = ReadCommandLine(InspectCommand(), args, out, err, line)) return *status;
    const std::vector<std::string>& files = line->operands();
    if (files.empty()) {
        std::fprintf(err, "vantrel inspect: give the files to inspect\nTry 'vantrel inspect --help'.\n");
        return kExitUsage;
    }
    int status = 0;
    for (const std::string& path : files) {
        // A new document for each file, so nothing of one load carries over into the next.
        MetafileDocument document;
        const int kind = document.LoadFromFile(path.c_str());
        std::fprintf(out, "%s\n  kind: 0x%X (%s)\n", path.c_str(), unsigned(kind), KindDescription(kind).c_str());
        if (kind & kStateCannotOpen) {
            std::fprintf(err, "vantrel: %s: cannot be opened\n", path.c_str());
            status = 1;
            continue;
        }
        const int low = kind & kKindMask;
        if (low != kKindEmf && low != kKindWmf && low != kKindGzipEmf && low != kKindGzipWmf) {
            std::fprintf(err, "vantrel: %s: not a metafile (%s)\n", path.c_str(), KindDescription(kind).c_str());
            status = 1;
            continue;
        }
        HENHMETAFILE emf = document.GetPageMetafile(0);
        if (emf == nullptr) {
            std::fprintf(err, "vantrel: %s: damaged or unsupported %s\n", path.c_str(), KindDescription(kind).c_str());
            status = 1;
            continue;
        }
        // The page has a kind word of its own. A second description is printed only when it
        // differs from the file's, since repeating the same one would say nothing.
        const int pageKind = document.page(0)->kind;
        if (pageKind != kind) std::fprintf(out, "  content: %s\n", KindDescription(pageKind).c_str());
        const ENHMETAHEADER& h = emf->header();
        // The frame is in hundredths of a millimetre: left 0 and right 21000 give 21000 / 100 =
        // 210.00 mm. The edges become double before they are subtracted, because the difference of
        // two 32-bit values far apart can overflow an int.
        std::fprintf(out, "  frame: %d %d %d %d (0.01 mm; %.2f x %.2f mm)\n", h.rclFrame.left, h.rclFrame.top,
                     h.rclFrame.right, h.rclFrame.bottom, (double(h.rclFrame.right) - h.rclFrame.left) / 100.0,
                     (double(h.rclFrame.bottom) - h.rclFrame.top) / 100.0);
        std::fprintf(out, "  bounds: %d %d %d %d (device pixels)\n", h.rclBounds.left, h.rclBounds.top,
                     h.rclBounds.right, h.rclBounds.bottom);
        int dpiX = 0, dpiY = 0, width = 0, height = 0;
        GetMetafileResolution(emf, dpiX, dpiY, width, height);
        std::fprintf(out, "  reference: %d x %d pixels, %d x %d mm, %d x %d dpi\n", width, height,
                     h.szlMillimeters.cx, h.szlMillimeters.cy, dpiX, dpiY);
        const std::string description = emf->Description();
        if (!description.empty()) std::fprintf(out, "  description: %s\n", description.c_str());
        std::fprintf(out, "  handles: %u\n", unsigned(h.nHandles));

        RecordCensus census;
        PlaybackDc dc;
        const bool complete = EnumEnhMetaFile(&dc, emf, &CountRecord, &census, nullptr) != 0;
        // Shows the records walked beside the number the header claims. A difference between the
        // two does not by itself make the file fail; only an incomplete walk does.
        std::fprintf(out, "  records: %u (header says %u)\n", census.total, h.nRecords);
        for (const auto& [type, count] : census.counts)
            std::fprintf(out, "    %-28s %u\n", EmrTypeName(type).c_str(), count);
        if (!complete) {
            std::fprintf(err, "vantrel: %s: the record stream is damaged after record %u\n", path.c_str(),
                         census.total);
            status = 1;
        }
    }
    return status;
}

}  // namespace vantrel

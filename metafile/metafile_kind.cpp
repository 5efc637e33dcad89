/*
 * Classifies a file or a block of bytes as a kind of metafile, album or other document.
 * DetectFileKind tries the album test first, then the leading bytes, then the start of the
 * unpacked stream when those look like gzip, and falls back on the extension if nothing matched.
 * TestContent is the shared test for plain and unpacked bytes. KindOfContent applies it to memory
 * and does not look inside gzip, so its caller must unpack first.
 */
#include "metafile_kind.h"

#include "regular_file.h"

#include "byte_reader.h"
#include "gzip_file.h"
#include "emf_records.h"
#include "wmf_records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The value of key ID in section [General] when the file reads as an INI file. Only the
// start of the file is looked at, so a large binary file costs nothing.
bool IsAlbumFile(const char* path) {
    FilePtr file = OpenRegularFile(path);
    if (!file) return false;
    std::string text(65536, '\0');
    // Cuts the buffer to the bytes read, so that the scan does not run into the zero fill.
    text.resize(std::fread(text.data(), 1, text.size(), file.get()));
    bool inGeneral = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = Trim(std::string_view(text).substr(start, end - start));
        // In a CR LF pair the LF then yields an empty line, which is skipped below.
        start = end + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            // For "[General]" the bracket is at 8, so substr(1, 7) is the name; a section line
            // without "]" ends the section.
            inGeneral = close != std::string_view::npos && EqualsNoCase(Trim(line.substr(1, close - 1)), "General");
            continue;
        }
        const std::size_t eq = line.find('=');
        // The first ID in the section decides; later ones are not looked at.
        if (inGeneral && eq != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, eq)), "ID"))
            return EqualsNoCase(Trim(line.substr(eq + 1)), "BGP");
    }
    return false;
}

enum class Content { None, Placeable, Emf, Wmf };

// The three content tests on the first bytes of a file (or of its decompressed stream).
Content TestContent(const ByteReader& head) {
    // 22 bytes cover the reads at offsets 0 and 4; the signature at 40 needs the larger size
    // tested below.
    if (head.size() < kWmfPlaceableHeaderSize) return Content::None;
    const DWORD first = head.U32At(0);
    if (first == WMF_PLACEABLE_KEY) return Content::Placeable;
    if (first == EMR_HEADER && head.size() >= kEnhMetaHeaderFullSize && head.U32At(40) == ENHMETA_SIGNATURE)
        return Content::Emf;
    // A plain WMF has no magic number, so its type and version fields are checked: 01 00 09 00 00
    // 03 gives type 1 and version 0x0300.
    const WORD type = head.U16At(0);
    const WORD version = head.U16At(4);
    if ((type == 1 || type == 2) && (version == 0x0100 || version == 0x0300)) return Content::Wmf;
    return Content::None;
}

}  // namespace

int KindFromExtension(const char* path) {
    static const struct {
        const char* extension;
        int kind;
    } kTable[] = {
        {".jpg", 0x104}, {".jpeg", 0x104}, {".png", 0x114}, {".bmp", 0x124}, {".gif", 0x134},
        {".tiff", 0x144}, {".tif", 0x144}, {".rtf", 0x215}, {".txt", 0x205}, {".exif", 0x154},
        {".exi", 0x154},
    };
    std::string_view name(path);
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return 0;
    // "/a.b/Photo.JPG" gives ".JPG" and so 0x104, while "/a.b/photo" has no dot in its name and
    // gives 0. The table has no .emf or .wmf: those are known by content.
    const std::string_view extension = name.substr(dot);
    for (const auto& entry : kTable)
        if (EqualsNoCase(extension, entry.extension)) return entry.kind;
    return 0;
}

int KindOfContent(const std::uint8_t* bytes, std::size_t size) {
    switch (TestContent(ByteReader(bytes, size))) {
        case Content::Placeable:
        case Content::Wmf: return kKindWmf;
        case Content::Emf: return kKindEmf;
        case Content::None: return 0;
    }
    return 0;
}

int DetectFileKind(const char* path, int /*reportErrors*/) {
    if (path == nullptr) return kStateCannotOpen;
    if (IsAlbumFile(path)) return kKindAlbum;

    FilePtr file = OpenRegularFile(path);
    if (!file) return kStateCannotOpen;
    std::uint8_t head[kEnhMetaHeaderFullSize];
    int kind = 0;
    // The first 22 bytes decide; an EMF header is read in full (108 bytes) to see its signature.
    std::size_t got = std::fread(head, 1, kWmfPlaceableHeaderSize, file.get());
    if (got == kWmfPlaceableHeaderSize) {
        // For a file cut short got stays below 108, and TestContent then does not report Emf.
        if (ByteReader(head, got).U32At(0) == EMR_HEADER)
            got += std::fread(head + got, 1, sizeof head - got, file.get());
        switch (TestContent(ByteReader(head, got))) {
            case Content::Placeable:
            case Content::Wmf: kind = kKindWmf; break;
            case Content::Emf: kind = kKindEmf; break;
            case Content::None:
                if (head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08 && head[3] < 32) {
                    std::vector<std::uint8_t> inflated;
                    // ReadGzipPrefix opens the path anew and may return fewer bytes than asked;
                    // below 22 the test gives None.
                    if (ReadGzipPrefix(path, kEnhMetaHeaderFullSize, inflated)) {
                        switch (TestContent(ByteReader(inflated.data(), inflated.size()))) {
                            case Content::Placeable:
                            case Content::Wmf: kind = kKindGzipWmf; break;
                            case Content::Emf: kind = kKindGzipEmf; break;
                            case Content::None: break;
                        }
                    }
                }
                break;
        }
    }
    file.reset();
    // Content outranks the name: a WMF called a.jpg is still a WMF. A kind of 0 after this means
    // unrecognised.
    if (kind == 0) kind = KindFromExtension(path);
    return kind;
}

}  // namespace vantrel

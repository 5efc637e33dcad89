/*
 * Loads one metafile as the document's page and turns it into an enhanced metafile on demand.
 * LoadFromFile just classifies the file and records its path, kind and neighbouring fonts;
 * GetPageMetafile does the reading and conversion at the first request and caches the handle in
 * the page. LoadFromMemory converts at once, so its page has a handle from the start and needs no
 * path. A successful load replaces the earlier content, since Reset runs before the page is added.
 */
#include "metafile_document.h"

#include "font_folder.h"
#include "gzip_file.h"
#include "metafile_kind.h"
#include "wmf_conversion.h"

namespace vantrel {

namespace {

// path with the part from the last "." of its file name replaced by ".bgp".
std::string AlbumPathFor(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/page" becomes "/a.b/page.bgp", and
    // "/a/page.emf" becomes "/a/page.bgp".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".bgp";
    return path.substr(0, dot) + ".bgp";
}

}  // namespace

EnhMetaFilePtr MetafileFromBytes(std::vector<std::uint8_t> bytes) {
    // gzip starts with 1F 8B, method 08 is deflate, and a flag byte below 32 has the reserved bits
    // clear. Unpacking happens once, so gzip inside gzip gives null.
    if (bytes.size() >= 4 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 0x08 && bytes[3] < 32) {
        std::vector<std::uint8_t> inflated;
        if (InflateGzip(bytes, inflated) != 1) return nullptr;
        bytes = std::move(inflated);
    }
    switch (KindOfContent(bytes.data(), bytes.size())) {
        case kKindEmf: return EnhMetaFile::FromBytes(std::move(bytes));
        case kKindWmf: return WmfBytesToEmf(bytes.size(), bytes.data());
        default: return nullptr;
    }
}

MetafileDocument::MetafileDocument() = default;

MetafileDocument::~MetafileDocument() { Reset(); }

// Frees the pages and with them their handles, so pointers obtained from GetPageMetafile are
// invalid afterwards.
void MetafileDocument::Reset() {
    pages_.clear();
    fonts_.clear();
    documentPath_.clear();
    modified_ = false;
}

int MetafileDocument::LoadFromFile(const char* path) {
    const int kind = DetectFileKind(path, 1);
    if (kind & 0x8) return kind;
    switch (kind & kKindMask) {
        case kKindEmf:
        case kKindWmf:
        case kKindImage:
        case kKindGzipEmf:
        case kKindGzipWmf: {
            // Reset comes after the kind test, so an unrecognised file leaves the current document
            // as it was.
            Reset();
            auto page = std::make_unique<MetafilePage>();
            page->kind = kStateNotExamined;
            page->path = path;
            pages_.push_back(std::move(page));
            if (documentPath_.empty()) documentPath_ = AlbumPathFor(path);
            pages_.back()->kind = kind;
            // documentPath_ keeps the metafile's folder, so this searches the Fonts folder beside
            // it.
            fonts_ = FontFolderFiles(documentPath_);
            modified_ = true;
            return kind;
        }
        default:
            // Not recognised, unreadable, or the viewer's album and text documents,
            // which a conversion never produces.
            return kind;
    }
}

bool MetafileDocument::LoadFromMemory(std::vector<std::uint8_t> bytes) {
    Reset();
    EnhMetaFilePtr handle = MetafileFromBytes(std::move(bytes));
    if (!handle) return false;
    auto page = std::make_unique<MetafilePage>();
    // The kind describes the converted handle, even when the bytes were a WMF or gzip data.
    page->kind = kKindEmf;
    page->handle = std::move(handle);
    pages_.push_back(std::move(page));
    return true;
}

HENHMETAFILE MetafileDocument::GetPageMetafile(unsigned index) {
    if (index >= pages_.size()) return nullptr;
    MetafilePage& page = *pages_[index];
    if (page.handle) return page.handle.get();
    const int state = page.kind & kStateMask;
    if (state == kStateNotExamined) {
        const int kind = DetectFileKind(page.path.c_str(), 0);
        if (kind & kStateCannotOpen) {
            // The failed state lasts: later calls for this page return null without examining the
            // file again.
            page.kind = kStateFailed;
            return nullptr;
        }
        if ((kind & kKindMask) == 0) {  // the file changed since it was examined: the caller reports it
            page.kind = kStateFailed;
            return nullptr;
        }
        page.kind = kind;
    } else if (state == 0x3000 || state == kStateFailed) {
        return nullptr;
    }

    switch (page.kind & kKindMask) {
        case kKindEmf:
            page.handle = GetEnhMetaFile(page.path.c_str());
            if (page.handle) {
                switch (DetectEmfPlus(page.handle.get())) {
                    case EmfPlusKind::EmfPlusOnly: page.kind = kKindEmf | kSubKindEmfPlusOnly; break;
                    case EmfPlusKind::EmfPlusDual: page.kind = kKindEmf | kSubKindEmfPlusDual; break;
                    case EmfPlusKind::None: page.kind = kKindEmf; break;
                }
            }
            break;
        case kKindWmf:
            page.handle = WmfFileToEmf(page.path.c_str());
            break;
        case kKindGzipEmf:
        case kKindGzipWmf: {
            std::vector<std::uint8_t> bytes;
            if (ReadGzipFile(page.path.c_str(), bytes) == 1) {
                page.handle = (page.kind & kKindMask) == kKindGzipEmf
                                  ? EnhMetaFile::FromBytes(std::move(bytes))
                                  : WmfBytesToEmf(bytes.size(), bytes.data());
            }
            break;
        }
        default:
            // Raster images belong to the viewer; the conversion never loads them.
            break;
    }
    // Null after a failed read or conversion; the kind word stays as it was, so the next call
    // tries again.
    return page.handle.get();
}

}  // namespace vantrel

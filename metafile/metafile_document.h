// The metafile of one page region while the conversion plays it: a list of pages, each
// a metafile file on disk whose handle is made on first use. Fonts shipped in a folder
// "Fonts" next to its file belong to the document (its fonts(), for its plays only).
#pragma once

#include "enh_metafile.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// A metafile held in memory (EMF, WMF with or without placeable header, or either of them
// gzip-compressed) as an enhanced metafile; null when it is none of these. Nothing touches
// the disk: this is the loading of LoadFromFile and GetPageMetafile without files.
EnhMetaFilePtr MetafileFromBytes(std::vector<std::uint8_t> bytes);

struct MetafilePage {
    int kind = 0x1000;     // kind word: file kind, sub-kind, loading state
    EnhMetaFilePtr handle;  // made on first use
    std::string path;
};

class MetafileDocument {
public:
    MetafileDocument();
    ~MetafileDocument();
    MetafileDocument(const MetafileDocument&) = delete;
    MetafileDocument& operator=(const MetafileDocument&) = delete;

    void Reset();
    // The kind word of path; (result & 0xF) != 0 means the document now holds it.
    int LoadFromFile(const char* path);
    // A metafile held in memory (a recorded page picture) as the document's one page;
    // false, with the document empty, when the bytes are no metafile.
    bool LoadFromMemory(std::vector<std::uint8_t> bytes);
    // The page's handle, made on first use; null past the last page or when the file
    // cannot be turned into a metafile. The document keeps ownership.
    HENHMETAFILE GetPageMetafile(unsigned index);

    int pageCount() const { return static_cast<int>(pages_.size()); }
    const MetafilePage* page(unsigned index) const { return index < pages_.size() ? pages_[index].get() : nullptr; }
    const std::string& documentPath() const { return documentPath_; }
    const std::vector<std::string>& fonts() const { return fonts_; }
    bool modified() const { return modified_; }

private:
    std::vector<std::unique_ptr<MetafilePage>> pages_;
    std::string documentPath_;
    std::vector<std::string> fonts_;
    bool modified_ = false;
};

}  // namespace vantrel

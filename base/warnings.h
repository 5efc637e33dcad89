// What a conversion skipped or could not draw. Nothing of the kind is silent: the player,
// the engine's page reader and the PDF document report it here as records, and whoever
// drives the conversion shows it (the command line on standard error, once per kind with
// a count).
#pragma once

#include "errors.h"

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

enum class WarningKind {
    DamagedRecord,     // a record that does not fit its own size or the handle table: skipped
    DamagedPicture,    // the record stream breaks off before its end: the rest is not drawn
    PictureDropped,    // a bitmap that cannot be read: left out
    LimitReached,      // a picture past one of the resource limits: cut there, or drawn plainer
    BlankPage,         // nothing of a page's picture could be drawn
    StateRefused,      // a saved state past the nesting limit: not saved
    AnnotationDrawn,   // an annotation of the engine's PDF (a form field) drawn as it looks, not carried over
    LinkedPicture,     // a picture linked to a file or address outside the document: not loaded
    FontReplaced,      // a font the picture brings along cannot be used: its text drawn with an installed face
    EmfPlusFallback,   // a dual picture whose EMF+ records cannot all be drawn: drawn from its GDI records
    EmfPlusSkipped,    // an EMF+ record of a kind not drawn (GIF and TIFF images): left out
    SignerNotValid,    // the signing certificate has expired or is not valid yet: signed all the same
    FaceReplaced,      // a face the document names is not installed and has no metric twin: laid out in another
};
constexpr std::size_t kWarningKinds = 13;

// One warning: its kind, where (the input, the page, the record's byte offset) and, when
// there is one, what in it (the address of a linked picture).
struct Warning {
    WarningKind kind;
    Where where;
    std::string detail;
};

class WarningSink {
public:
    virtual ~WarningSink() = default;
    virtual void Add(const Warning& warning) = 0;

    // source names the input (a file name) the warning is about.
    void Warn(WarningKind kind, const std::string& source, const std::string& detail = "") {
        Add(Warning{kind, Where{source}, detail});
    }
};

// Passes warnings on to another sink one at a time: jobs on several threads reporting to
// one tally.
class SerializedWarnings : public WarningSink {
public:
    explicit SerializedWarnings(WarningSink& inner) : inner_(inner) {}
    void Add(const Warning& warning) override {
        std::lock_guard<std::mutex> lock(mutex_);
        inner_.Add(warning);
    }

private:
    WarningSink& inner_;
    std::mutex mutex_;
};

// Counts warnings by kind and remembers which inputs they came from; passes each on to
// forward when one is given.
class WarningTally : public WarningSink {
public:
    explicit WarningTally(WarningSink* forward = nullptr) : forward_(forward) {}
    // A copy holds the same counts and records and passes nothing on.
    WarningTally(const WarningTally& other)
        : WarningSink(), entries_(other.entries_), records_(other.records_) {}
    WarningTally& operator=(const WarningTally& other) {
        entries_ = other.entries_;
        records_ = other.records_;
        forward_ = nullptr;
        return *this;
    }
    void Add(const Warning& warning) override;

    std::size_t count(WarningKind kind) const { return entries_[std::size_t(kind)].count; }
    std::size_t total() const;
    // What --strict refuses a file for: every warning but of faces laid out in others (the
    // document's text is all there, its lines break where that face breaks them).
    std::size_t losses() const { return total() - count(WarningKind::FaceReplaced); }
    // One line per kind that occurred: "3 damaged records skipped (a.emf, b.emf)"; kinds
    // with details get a line per detail ("linked picture http://x/y.png not loaded (a.docx)").
    std::vector<std::string> Summary() const;
    // The summary as one sentence, its lines separated by semicolons (what --strict says).
    std::string Sentence() const;
    // The warnings themselves, in order: the first kMaxRecords of them.
    const std::vector<Warning>& records() const { return records_; }
    static constexpr std::size_t kMaxRecords = 1000;

private:
    struct Entry {
        std::size_t count = 0;
        std::vector<std::string> sources;  // distinct, the first few
        std::vector<std::pair<std::string, std::string>> details;  // (detail, source), the first few
    };
    std::array<Entry, kWarningKinds> entries_{};
    std::vector<Warning> records_;
    WarningSink* forward_ = nullptr;
};

}  // namespace vantrel

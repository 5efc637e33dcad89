// The PDF a run writes: its pages in order (each a canvas to draw on), links inside the
// document and outline items, document information and security. PoDoFo makes it as the
// pages come (held in memory, or past a bound in an enciphered scratch file: never readable
// on disk before it is encrypted); when it closes, one finishing pass (qpdf) writes the
// file to its output sink, with object streams or encrypted. PoDoFo and qpdf are behind
// this header.
#pragma once

#include "pdf_settings.h"
#include "stamp_clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

class FontChoice;
class OutputSink;
class PdfPage;
class WarningSink;
struct SignaturePlan;

class PdfDocument {
public:
    struct Options {
        std::string displayName;  // what errors call the output; its path when empty
        bool embedFonts = true;  // every font embedded (as a subset); false leaves Western text of
                                 // installed faces in simple fonts that only name them
        SecuritySettings security;
        StampClock clock;  // the time stamped lines show; the local time when empty
        int archivePart = 0;  // PDF/A part (2 or 3, conformance B); 0: none
        SignatureSettings signature;  // signed when it has a signer
        // Tagged: the pages' marked content written, what is drawn outside it an artifact,
        // and the structure trees given (AddStructure) carried over; universalAccess also
        // makes the claims of PDF/UA-1 (tagged implied).
        bool tagged = false;
        bool universalAccess = false;
        // The form fields of the engine's PDFs (AddLayout) carried as fields, their pages
        // drawn without them.
        bool formFields = false;
    };
    // The options a user's settings ask for (their document information and stamped lines
    // are the caller's to apply).
    static Options OptionsFor(const PdfSettings& settings, std::string displayName);

    // Writes the finished file to sink when it closes, without committing it (the caller
    // does, once it has decided to keep it). fonts gives the faces text is drawn with;
    // warnings (may be null) hears of pictures left out. Throws OutputError; every public
    // call does, never an error of the PDF libraries.
    PdfDocument(OutputSink& sink, Options options, FontChoice& fonts, WarningSink* warnings);
    // Writes to the file at path, in place, kept when the document closes (for tests and
    // tools); an empty path writes nowhere (the document is only counted: for measuring and
    // fuzzing).
    PdfDocument(const std::string& path, Options options, FontChoice& fonts, WarningSink* warnings);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // A new page after the others, width x height points; the page before it is finished.
    // source is what warnings about the page call its picture.
    // Whether nothing may be transparent (PDF/A-1): pictures are then played through an
    // OpaqueCanvas.
    bool opaque() const;
    PdfPage& AddPage(double width, double height, const std::string& source);
    int pageCount() const;

    // A link on page (0-based) over the rectangle (page space) to targetTop (page space,
    // or the target page's top when negative) of targetPage, the view's left edge at
    // targetLeft; made when the document closes.
    void AddPageJump(int page, double left, double top, double right, double bottom, int targetPage, double targetTop,
                     double targetLeft = 0);
    // An outline item at level (1 for the top) leading to page at top (page space, or the
    // page's top when negative) and left; items nest by level in the order added.
    void AddHeading(const std::string& title, int level, int page, double top, double left = 0);
    void SetInfo(const DocumentInfo& info);
    // The engine's PDF at path, whose pages were drawn onto ours as pageMap says (for each of
    // its pages our page's index, or -1): its structure tree (a tagged document) and its
    // form fields (formFields) carried over when the document closes. The file is read now.
    // Nothing when neither is carried. Throws OutputError.
    void AddLayout(const std::string& path, std::vector<int> pageMap);

    // Finishes the last page and the document, and writes the file. Throws OutputError.
    void Close();

private:
    // What the finishing pass needs to sign (the visible stamp's form made); none unsigned.
    std::optional<SignaturePlan> PlanSignature();
    PdfDocument(std::unique_ptr<OutputSink> own, OutputSink* sink, Options options, FontChoice& fonts,
                WarningSink* warnings);
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class PdfPage;
};

}  // namespace vantrel

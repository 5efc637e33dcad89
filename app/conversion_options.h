// What a conversion is asked for, the same whichever front end asks (the command line,
// the service's form, a queued job, the desktop application), and the table of the options
// that say it: their names, values and meanings are shared by every front end.
#pragma once

#include "word_client.h"

#include "command_line.h"
#include "pdf_settings.h"

#include <string>
#include <vector>

namespace vantrel {

struct ConversionOptions {
    // Document information, stamped lines, fonts and security. A creator left empty is the
    // document's last author in a conversion and "Vantrel" in a rendering.
    PdfSettings pdf;
    // Empty for every page, else a page range such as "1,3,5-12".
    std::string pageRange;
    // Opens a protected document.
    std::string documentPassword;
    // Anything skipped or not drawn fails the conversion, and no PDF is written.
    bool strict = false;
    // The paper the engine lays the document out on (each page style's own when empty).
    PaperSetup paper;
    // Comments: 0 as notes (annotations), 1 left out, 2 drawn in balloons in a margin.
    int comments = 0;
    // Tracked changes as the document shows them, or accepted or rejected before the layout.
    TrackedChanges changes = TrackedChanges::Marked;
    // A picture with EMF+ records and GDI records beside them is drawn from its EMF+ records
    // when they can all be drawn; false: from its GDI records, as readers of GDI alone draw it.
    bool emfPlus = true;
    // Asked of a service (the field sign): signed with the key the service was started with.
    bool signRequested = false;
    // Every document of the request or command line into one PDF, in the order given.
    bool merge = false;
};

extern const OptionSpec kPagesOption;
extern const OptionSpec kPasswordFileOption;

// The options of the commands that lay a document out: the paper and its orientation, and
// where comments go.
OptionGroup LayoutOptionGroup();

// The option groups of the commands that write a PDF: document information, stamped
// lines, fonts, security and how the output is written (--force, --strict, --quiet).
std::vector<OptionGroup> WriterOptionGroups();

// The options naming a signer (its PEM files, the time-stamping server): a part of the
// writer options, and the options of the service and the workers, which sign with it what
// their requests ask to be signed.
OptionGroup SignerOptionGroup();

// The signer those options name, read and checked now (before any work); null when none is
// named. With strict, a certificate that is not valid now is refused. Throws UsageError.
std::shared_ptr<const Signer> ReadSigner(const CommandLine& line, bool strict);

// What options ask to be signed (a request's field sign) is signed with signer. Throws
// UsageError when there is none (or, with strict, it is not valid now).
void AttachSigner(ConversionOptions& options, const std::shared_ptr<const Signer>& signer);

// The conversion options of a command line whose table holds WriterOptionGroups() (and
// kPagesOption and kPasswordFileOption, where the command takes them). Throws UsageError
// (a value that does not fit, a page range that cannot be read, a password file that
// cannot be read or is empty, --allow or a password without --encrypt).
ConversionOptions ReadConversionOptions(const CommandLine& line);

// The words the options take for an alignment (0 left, 1 center, 2 right) and a
// watermark's position (0 left-top ... 8 right-bottom); empty past them.
std::string_view AlignmentWord(int align);
std::string_view WatermarkPositionWord(int position);

// The first line of a password file, without its line end. (A pipe is fine here, as in
// --user-password-file <(pass show pdf).) Throws UsageError when it cannot be read or
// the line is empty.
std::string ReadPasswordFile(const std::string& path);

}  // namespace vantrel

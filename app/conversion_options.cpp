/*
 * Builds the option tables for layout, signing and PDF writing, and turns a parsed CommandLine
 * into a ConversionOptions value. ReadConversionOptions walks the given options once, converting
 * each value it knows, and leaves the rules that involve several options until the walk is over.
 * It then has ReadSigner load the signing files, and takes the page range and the document
 * password last. Tables and parser are tied together only by the option names, so a change to one
 * needs the matching change in the other. A service that signs on request adds its signer
 * afterwards through AttachSigner.
 */
#include "conversion_options.h"

#include "page_range.h"

#include "pdf_security.h"
#include "pdf_signer.h"
#include "unicode.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantrel {

namespace {

// The order of the words is their meaning: IndexOf turns a word into its place and Word turns the
// place back, so "center" is 1 in both directions. Reordering them would change the numbers stored
// in the stamp settings.
constexpr std::string_view kAlignments = "left center right";
// Row by row from the top, three words to a row: left-top is 0, center is 4, right-bottom is 8.
constexpr std::string_view kPositions = "left-top top right-top left center right left-bottom bottom right-bottom";

// Compares whole words, so "top" gives 1 and is not found inside "left-top". An empty value, or
// one with a blank in it, equals no word and gives -1 like an unknown one.
int IndexOf(std::string_view words, const std::string& value) {
    std::istringstream in{std::string(words)};
    std::string word;
    for (int i = 0; in >> word; ++i)
        if (word == value) return i;
    return -1;
}

// The reverse of IndexOf. The result is a view into the list, so the list's text has to outlive
// it, as the constants above do.
std::string_view Word(std::string_view words, int index) {
    // For index 1 in kAlignments the first pass drops "left " and the second returns "center".
    for (int i = 0;; ++i) {
        const std::size_t end = words.find(' ');
        // For the last word end is npos, and substr then takes the rest of the list.
        if (i == index) return words.substr(0, end);
        // An index past the last word, or a negative one, ends here with an empty view.
        if (end == std::string_view::npos) return {};
        words.remove_prefix(end + 1);
    }
}

// The option's full name, dashes included, is passed in for the message, so that header and footer
// can share this. "centre" is taken as 1 beside the list, and AlignmentWord gives "center" back
// for it.
int Alignment(const std::string& option, const std::string& value) {
    const int align = value == "centre" ? 1 : IndexOf(kAlignments, value);
    if (align < 0) throw UsageError(option + " takes left, center or right, not '" + value + "'");
    return align;
}

}  // namespace

std::string_view AlignmentWord(int align) { return Word(kAlignments, align); }
std::string_view WatermarkPositionWord(int position) { return Word(kPositions, position); }

// This option and the next stand outside the groups, for the commands that take them. A const at
// namespace scope would be visible in this source file alone; the extern declarations in the
// header give both external linkage.
const OptionSpec kPasswordFileOption{"document-password-file", 0, "FILE",
                                     "the password that opens a protected document, from the file's first line",
                                     ValueKind::File};
const OptionSpec kPagesOption{"pages", 0, "RANGE",
                              "the pages to convert, such as 1,3,5-12 or 7- (to the last page); default all",
                              ValueKind::Text};

namespace {

// The words the option table offers. PaperNamed has to know the same ones: a word added here alone
// would still end in its throw.
constexpr std::string_view kPapers = "a4 letter legal a3 a5";

// The papers' sides in 1/100 mm, portrait.
PaperSetup PaperNamed(const std::string& name) {
    if (name == "a4") return {21000, 29700};
    // Sizes defined in inches are converted: 8.5 by 11 inches is 215.9 by 279.4 mm, hence 21590 by
    // 27940.
    if (name == "letter") return {21590, 27940};
    if (name == "legal") return {21590, 35560};
    if (name == "a3") return {29700, 42000};
    if (name == "a5") return {14800, 21000};
    throw UsageError("--paper takes a4, letter, legal, a3 or a5, not '" + name + "'");
}

}  // namespace

// The choices listed here are spelled out again where ReadConversionOptions compares them, so a
// new word for comments or changes needs a branch there too.
OptionGroup LayoutOptionGroup() {
    return {"Layout",
            {
                {"paper", 0, "SIZE", "lay the document out on a4, letter, legal, a3 or a5 paper (every page, its "
                 "margins kept: the text reflows)", ValueKind::Choice, kPapers},
                {"landscape", 0, "", "lay every page out in landscape orientation"},
                {"portrait", 0, "", "lay every page out in portrait orientation"},
                {"comments", 0, "WHAT",
                 "the document's comments as notes (the default), in balloons in a margin added right of each "
                 "page that has some (margin), or none",
                 ValueKind::Choice, "notes margin none"},
                {"changes", 0, "WHAT",
                 "tracked changes as the document shows them (marked, the default), all accepted (final) or all "
                 "rejected (original) before the layout",
                 ValueKind::Choice, "marked final original"},
            },
            "Without them each page keeps the size and orientation the document gives it."};
}

namespace {

// One array serves two groups: a command that writes PDFs and a service that holds the key offer
// the same six options, and ReadSigner reads them for both.
constexpr OptionSpec kSignerOptions[] = {
    {"sign-cert", 0, "FILE", "sign the PDF (PAdES, SHA-256) with the certificate in this PEM file", ValueKind::File},
    {"sign-key", 0, "FILE", "the certificate's private key (PEM)", ValueKind::File},
    {"sign-chain", 0, "FILE", "the certificates between it and a trusted root (PEM), sent with the signature",
     ValueKind::File},
    {"sign-key-password-file", 0, "FILE", "the passphrase of an encrypted key, from the file's first line",
     ValueKind::File},
    {"sign-tsa", 0, "URL", "time-stamp each signature at this RFC 3161 server (http:// or https://)", ValueKind::Text},
    {"sign-tsa-timeout", 0, "SECONDS", "how long the time-stamping server may take (default 30)", ValueKind::Number},
};

// Starts from the six shared options and appends four that describe a single signature. Those four
// are read by ReadConversionOptions and not by ReadSigner, which is why SignerOptionGroup leaves
// them out.
OptionGroup SigningOptionGroup() {
    OptionGroup group{"Signing", {std::begin(kSignerOptions), std::end(kSignerOptions)},
                      "A signed PDF is signed last, after any encryption; a certificate that has expired is a warning "
                      "(an error with --strict)."};
    group.options.push_back({"sign-reason", 0, "TEXT", "why it is signed", ValueKind::Text});
    group.options.push_back({"sign-location", 0, "TEXT", "where it is signed", ValueKind::Text});
    group.options.push_back({"sign-contact", 0, "TEXT", "how to reach the signer", ValueKind::Text});
    group.options.push_back({"sign-visible", 0, "PAGE,X,Y,W,H",
                             "show the signature as a stamp with the signer's name and the date on that page, W by H "
                             "points, its lower-left corner X,Y points from the page's (default: invisible)",
                             ValueKind::Text});
    return group;
}

}  // namespace

OptionGroup SignerOptionGroup() {
    return {"Signing",
            {std::begin(kSignerOptions), std::end(kSignerOptions)},
            "Documents are signed with this key when their request asks for it (the field sign=true); the key is "
            "read once, here, and never taken from a request."};
}

// Settles first whether signing is wanted at all, then checks the values, and only then opens the
// password file and loads the signer. A null result means "not asked for"; a half-given set of
// options is an error.
std::shared_ptr<const Signer> ReadSigner(const CommandLine& line, bool strict) {
    SignerFiles files;
    // From here on an option that was not given and one given an empty value look the same.
    files.certificate = line.Value("sign-cert").value_or("");
    files.key = line.Value("sign-key").value_or("");
    files.chain = line.Value("sign-chain").value_or("");
    files.timeStampUrl = line.Value("sign-tsa").value_or("");
    // These two stay optional, because being given is what counts: either of them without a
    // certificate and key is an error, even when its value is empty.
    const std::optional<std::string> passphrase = line.Value("sign-key-password-file");
    const std::optional<std::string> timeout = line.Value("sign-tsa-timeout");
    // With neither certificate nor key there is nothing to sign with. A companion option left over
    // shows that a signature was expected, and passing over it would give an unsigned PDF without
    // a word.
    if (files.certificate.empty() && files.key.empty()) {
        if (!files.chain.empty() || passphrase || !files.timeStampUrl.empty() || timeout)
            throw UsageError("the --sign- options need --sign-cert and --sign-key");
        return nullptr;
    }
    // At least one of the two is set by now, so this catches exactly the case of one without the
    // other.
    if (files.certificate.empty() || files.key.empty()) throw UsageError("--sign-cert and --sign-key go together");
    if (timeout) {
        const int seconds = std::atoi(timeout->c_str());
        // Up to three plain digits: 1, 045 and 600 pass, while 0, 601, +30 and 1e2 are refused.
        // The message quotes at most 100 characters of the value.
        if (timeout->empty() || timeout->size() > 3 || timeout->find_first_not_of("0123456789") != std::string::npos ||
            seconds < 1 || seconds > 600)
            throw UsageError("--sign-tsa-timeout takes 1 to 600 seconds, not '" + timeout->substr(0, 100) + "'");
        files.timeStampSeconds = seconds;
    }
    // Opened after the checks above, so a mistyped timeout is reported before anything is read
    // from a file that may be a pipe.
    if (passphrase) files.keyPassphrase = ReadPasswordFile(*passphrase);
    std::shared_ptr<const Signer> signer = Signer::Load(files);
    std::fill(files.keyPassphrase.begin(), files.keyPassphrase.end(), '\0');
    // Without strict the signer is returned even when its certificate has a validity problem; the
    // caller can still ask validityProblem about it.
    if (strict)
        if (const std::string problem = signer->validityProblem(); !problem.empty())
            throw UsageError(problem + " (--strict refuses to sign with it)");
    return signer;
}

// Leaves the options untouched unless they ask for a signature, so it can be called for requests
// of both kinds. Requests share the one loaded Signer, which is const and is not read again for
// them.
void AttachSigner(ConversionOptions& options, const std::shared_ptr<const Signer>& signer) {
    if (!options.signRequested) return;
    if (!signer) throw UsageError("this service signs nothing: it was started without --sign-cert and --sign-key");
    // Asked again for each request that wants signing: a certificate that was valid when
    // ReadSigner loaded it can expire while the service runs.
    if (options.strict)
        if (const std::string problem = signer->validityProblem(); !problem.empty())
            throw UsageError(problem + " (strict refuses to sign with it)");
    options.pdf.signature.signer = signer;
}

// ReadConversionOptions finds these options by name and has no final branch for an unknown one. An
// option added here without a branch there is accepted and then has no effect on the conversion.
// force and quiet have no branch on purpose of that kind: they have no field in ConversionOptions.
std::vector<OptionGroup> WriterOptionGroups() {
    return {
        {"Document information",
         {
             {"title", 0, "TEXT", "the document's title", ValueKind::Text},
             {"subject", 0, "TEXT", "its subject", ValueKind::Text},
             {"author", 0, "TEXT", "its author", ValueKind::Text},
             {"keywords", 0, "TEXT", "its keywords", ValueKind::Text},
             {"creator", 0, "TEXT", "the program or person that made the content", ValueKind::Text},
         },
         "A conversion takes what is not given from the document's own properties (the creator from its last "
         "author)."},
        {"Stamped lines",
         {
             {"header", 0, "TEXT", "a line at the top of every page", ValueKind::Text},
             {"header-align", 0, "WHERE", "left, center or right (default center)", ValueKind::Choice, kAlignments},
             {"footer", 0, "TEXT", "a line at the bottom of every page", ValueKind::Text},
             {"footer-align", 0, "WHERE", "left, center or right (default center)", ValueKind::Choice, kAlignments},
             {"watermark", 0, "TEXT", "a half-transparent text on every page", ValueKind::Text},
             {"watermark-position", 0, "WHERE",
              "left-top, top, right-top, left, center, right, left-bottom, bottom or right-bottom (default center)",
              ValueKind::Choice, kPositions},
             {"watermark-size", 0, "MM", "text height in millimetres (default 4)", ValueKind::Number},
         },
         "Tokens between tildes are replaced on every page: ~year~ ~month~ ~date~ ~hour~ ~mintute~ (the "
         "minutes) ~page NO~ (the page number) ~filename~ (the input file)."},
        {"Fonts",
         {
             {"embed-fonts", 0, "", "embed every font, as a subset of the glyphs used (the default)"},
             {"no-embed-fonts", 0, "",
              "name installed faces instead of embedding them where the text is Western (WinAnsi); the "
              "reader's own fonts draw it, and other text stays embedded"},
         }},
        {"Security",
         {
             {"encrypt", 0, "KIND",
              "encrypt: 40 or 128 for RC4 with a 40-bit key (PDF 1.3) or a 128-bit key (PDF 1.5), aes256 for AES "
              "with a 256-bit key (PDF 1.7 extension level 8, read by current readers only)",
              ValueKind::Choice, "40 128 aes256"},
             {"allow", 0, "LIST", "what readers may do: any of print,copy,modify (default: none of them)",
              ValueKind::Choice, "print copy modify print,copy print,copy,modify"},
             {"user-password-file", 0, "FILE", "the password needed to open the PDF, read from the file's first line",
              ValueKind::File},
             {"owner-password-file", 0, "FILE",
              "the password that lifts the restrictions, read from the file (passwords are never given on the "
              "command line)",
              ValueKind::File},
         }},
        {"Archiving and accessibility",
         {
             {"pdfa", 0, "LEVEL",
              "write an archival PDF: 1b, 2b or 3b for PDF/A-1b, -2b or -3b (XMP metadata, an sRGB output intent, "
              "every font embedded, never encrypted); 1b holds no transparency: what is drawn half-transparent "
              "(the watermark among it) is drawn in the colour it makes over white",
              ValueKind::Choice, "1b 2b 3b"},
             {"tagged", 0, "",
              "write a tagged PDF: the document's structure (headings, paragraphs, lists, tables, figures, links) "
              "as the engine lays it out, in reading order, for screen readers and reflowing readers"},
             {"pdfua", 0, "",
              "write PDF/UA-1 (accessible PDF): tagged, every annotation in the structure, links described, the "
              "title shown (the file's name when the document has none), the document's language"},
             {"flatten-forms", 0, "",
              "draw the document's form fields (text boxes, check boxes, lists) as they look instead of keeping "
              "them as fields a reader fills in; PDF/A and PDF/UA always draw them (the engine's fields show "
              "their text in faces it does not embed)"},
         },
         "--tagged, --pdfua and --flatten-forms are for conversions: pictures given to render have no "
         "structure or form."},
        SigningOptionGroup(),
        {"Output",
         {
             {"force", 'f', "", "replace an existing output file"},
             {"strict", 0, "",
              "fail (exit status 1, no PDF written) when anything was skipped or could not be drawn"},
             {"quiet", 'q', "", "no progress and no warnings on standard error; errors are still reported"},
         }},
    };
}

// The result is never empty. ReadConversionOptions relies on this when it takes an empty user or
// owner password to mean that the option was not given.
std::string ReadPasswordFile(const std::string& path) {
    // Binary mode keeps the bytes as they stand in the file on each platform; the line end is
    // removed by hand below.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot read the password file " + path);
    std::string password;
    // Stops at the first newline and drops it. A file without a newline gives its whole content,
    // and whatever follows the first line is ignored.
    std::getline(in, password);
    // A file with Windows line ends holds "secret\r\n", which arrives here as "secret\r". One
    // carriage return is dropped; blanks stay part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // A NUL would cut the password short where it is handed on.
    if (password.find('\0') != std::string::npos)
        throw UsageError("the password file " + path + " holds a NUL character, which no password can hold");
    // An empty password would silently leave the document open to everyone.
    if (password.empty()) throw UsageError("the password file " + path + " is empty (its first line is the password)");
    return password;
}

namespace {

// --sign-visible's PAGE,X,Y,W,H.
void ReadVisibleSignature(const std::string& value, SignatureSettings& signature) {
    // "1,36,36,200,50" puts a stamp 200 points wide and 50 high on page 1, its lower-left corner
    // 36 points in from the left and up from the bottom.
    std::stringstream list(value);
    std::string item;
    std::vector<double> numbers;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        // An empty or overlong item skips strtod and leaves end null, which the next test refuses
        // before it could follow the pointer.
        const double number = item.empty() || item.size() > 32 ? -1 : std::strtod(item.c_str(), &end);
        // A rest that strtod did not take, as in "12pt", is refused. Written as !(number >= 0),
        // the test also catches NaN, which a plain number < 0 would let through; infinity fails
        // the upper bound.
        if (end == nullptr || *end != '\0' || !(number >= 0) || number > 14400)
            throw UsageError("--sign-visible takes PAGE,X,Y,W,H in points (0 to 14400), not '" + value.substr(0, 100) + "'");
        numbers.push_back(number);
    }
    // The page has to be a whole number from 1 up, so 2.5 is refused. The cast to int cannot
    // overflow, since the loop has already held each number to 14400.
    if (numbers.size() != 5 || numbers[0] < 1 || numbers[0] != double(int(numbers[0])) || numbers[3] <= 0 || numbers[4] <= 0)
        throw UsageError("--sign-visible takes PAGE,X,Y,W,H: a page number and four sizes in points, the last two "
                         "above 0, not '" + value.substr(0, 100) + "'");
    // The settings are touched only after the whole value has passed. ReadConversionOptions later
    // takes visible as the sign that the option was given.
    signature.visible = true;
    signature.page = int(numbers[0]);
    signature.x = numbers[1];
    signature.y = numbers[2];
    signature.width = numbers[3];
    signature.height = numbers[4];
}

}  // namespace

// The loop depends on the order of the options only where one overrides another, such as
// embed-fonts and no-embed-fonts, where the later one counts. The checks after it see the final
// state.
ConversionOptions ReadConversionOptions(const CommandLine& line) {
    ConversionOptions o;
    for (const CommandLine::Given& given : line.options()) {
        const std::string_view name = given.spec->name;
        const std::string& value = given.value;
        const std::string option = "--" + std::string(name);
        // Text goes into the PDF as Unicode: it must be UTF-8, as the terminal gives it.
        if (given.spec->kind == ValueKind::Text && !IsValidUtf8(value))
            throw UsageError(option + " is not valid UTF-8 text (check the terminal's character encoding)");
        DocumentInfo& info = o.pdf.info;
        StampSettings& stamps = o.pdf.stamps;
        // Names without a branch fall through silently, and some have to: pages,
        // document-password-file, sign-cert and the other signer options also pass through this
        // loop, but are read below by name.
        if (name == "title") info.title = value;
        else if (name == "subject") info.subject = value;
        else if (name == "author") info.author = value;
        else if (name == "keywords") info.keywords = value;
        else if (name == "creator") info.creator = value;
        else if (name == "header") stamps.header = value;
        else if (name == "footer") stamps.footer = value;
        else if (name == "watermark") stamps.watermark = value;
        else if (name == "header-align") stamps.headerAlign = Alignment(option, value);
        else if (name == "footer-align") stamps.footerAlign = Alignment(option, value);
        else if (name == "watermark-position") {
            // IndexOf's -1 is stored for a moment, but the throw on the next line discards the
            // options with it.
            stamps.watermarkPosition = IndexOf(kPositions, value);
            if (stamps.watermarkPosition < 0) throw UsageError("unknown watermark position '" + value + "'");
        } else if (name == "watermark-size") {
            // Millimetres as people write them: digits with at most one decimal point (no
            // signs, exponents, hexadecimal or blanks, which strtod would take).
            const bool decimal = !value.empty() && value.size() <= 32 &&
                                 value.find_first_not_of("0123456789.") == std::string::npos &&
                                 std::count(value.begin(), value.end(), '.') <= 1 &&
                                 value.find_first_of("0123456789") != std::string::npos;
            char* end = nullptr;
            // "4.5" and ".5" pass, a lone "." has no digit and is refused. end stays null when
            // decimal is false, so the next line has to test decimal before it looks at *end.
            stamps.watermarkSizeMm = decimal ? std::strtod(value.c_str(), &end) : 0;
            // strtod follows the locale. Where the decimal sign is a comma it stops at the point
            // in "4.5", and the *end test refuses the value instead of taking it as 4. Zero is
            // refused, 1000 still passes.
            if (!decimal || *end != '\0' || !(stamps.watermarkSizeMm > 0) || stamps.watermarkSizeMm > 1000)
                throw UsageError("--watermark-size takes a size in millimetres, not '" + value + "'");
        } else if (name == "paper") {
            // Only the two sides are copied. Assigning the whole PaperSetup would wipe an
            // orientation set by an earlier --landscape.
            const PaperSetup paper = PaperNamed(value);
            o.paper.width = paper.width;
            o.paper.height = paper.height;
        } else if (name == "landscape" || name == "portrait") {
            // 0 stands for neither option given, 1 for portrait, 2 for landscape. Repeating the
            // same option passes; the two together are refused in either order.
            const int orientation = name == "landscape" ? 2 : 1;
            if (o.paper.orientation != 0 && o.paper.orientation != orientation)
                throw UsageError("--landscape and --portrait do not go together");
            o.paper.orientation = orientation;
        } else if (name == "comments") {
            if (value != "notes" && value != "none" && value != "margin")
                throw UsageError("--comments takes notes, margin or none, not '" + value + "'");
            // The numbers do not follow the order of the words in the option table (notes, margin,
            // none), so IndexOf could not be used for them.
            o.comments = value == "notes" ? 0 : value == "none" ? 1 : 2;
        } else if (name == "changes") {
            if (value != "marked" && value != "final" && value != "original")
                throw UsageError("--changes takes marked, final or original, not '" + value + "'");
            o.changes = value == "final" ? TrackedChanges::Accepted : value == "original" ? TrackedChanges::Rejected
                                                                                           : TrackedChanges::Marked;
        } else if (name == "pdfa") {
            if (value != "1b" && value != "2b" && value != "3b")
                throw UsageError("--pdfa takes 1b, 2b or 3b, not '" + value + "'");
            // The value is one of three known words here, so its first character is a digit: "2b"
            // gives 2. The checks below read 0 as no PDF/A.
            o.pdf.archivePart = value[0] - '0';
        } else if (name == "embed-fonts") o.pdf.embedFonts = true;
        else if (name == "no-embed-fonts") o.pdf.embedFonts = false;
        else if (name == "strict") o.strict = true;
        else if (name == "tagged") o.pdf.tagged = true;
        else if (name == "flatten-forms") o.pdf.flattenForms = true;
        else if (name == "pdfua") o.pdf.tagged = o.pdf.universalAccess = true;
        else if (name == "sign") o.signRequested = true;
        else if (name == "merge") o.merge = true;
        else if (name == "sign-reason") o.pdf.signature.reason = value;
        else if (name == "sign-location") o.pdf.signature.location = value;
        else if (name == "sign-contact") o.pdf.signature.contact = value;
        else if (name == "sign-visible") ReadVisibleSignature(value, o.pdf.signature);
        else if (name == "encrypt") {
            if (value != "40" && value != "128" && value != "aes256")
                throw UsageError("--encrypt takes 40, 128 or aes256, not '" + value + "'");
            o.pdf.security.encrypt = true;
            o.pdf.security.algorithm = value == "40" ? kEncrypt40Bits : value == "128" ? kEncrypt128Bits : kEncryptAes256;
        } else if (name == "allow") {
            std::stringstream list(value);
            std::string item;
            // Permissions add up and order does not matter. Empty items are skipped, so
            // "print,,copy" means the same as "print,copy".
            while (std::getline(list, item, ',')) {
                if (item == "print") o.pdf.security.allowPrint = true;
                else if (item == "copy") o.pdf.security.allowCopy = true;
                else if (item == "modify") o.pdf.security.allowModify = true;
                else if (!item.empty()) throw UsageError("--allow takes print, copy and modify, not '" + item + "'");
            }
        } else if (name == "user-password-file") {
            o.pdf.security.userPassword = ReadPasswordFile(value);
        } else if (name == "owner-password-file") {
            o.pdf.security.ownerPassword = ReadPasswordFile(value);
        }
    }
    // From here on the rules look at several options together. They wait for the end of the loop
    // so that --allow may stand before --encrypt on the command line.
    const SecuritySettings& s = o.pdf.security;
    if (!s.encrypt && (s.allowPrint || s.allowCopy || s.allowModify || !s.userPassword.empty() || !s.ownerPassword.empty()))
        throw UsageError("--allow and the password files need --encrypt");
    // PDF/A forbids encryption and fonts that are only named.
    if (o.pdf.archivePart != 0 && s.encrypt) throw UsageError("a PDF/A file cannot be encrypted: leave out --encrypt or --pdfa");
    if (o.pdf.archivePart != 0 && !o.pdf.embedFonts)
        throw UsageError("a PDF/A file embeds every font: leave out --no-embed-fonts or --pdfa");
    SignatureSettings& signature = o.pdf.signature;
    // Needs o.strict as the loop left it: called any earlier, it could miss a --strict that comes
    // later on the line.
    signature.signer = ReadSigner(line, o.strict);
    const bool described = !signature.reason.empty() || !signature.location.empty() || !signature.contact.empty() || signature.visible;
    // A request may describe its signature without naming a signer, since AttachSigner supplies
    // one later. Without such a request the description would have nothing to go on.
    if (described && !signature.signer && !o.signRequested)
        throw UsageError("--sign-reason, --sign-location, --sign-contact and --sign-visible need --sign-cert and --sign-key");
    o.pageRange = line.Value("pages").value_or("");
    if (const std::string problem = PageRangeProblem(o.pageRange); !problem.empty()) throw UsageError(problem);
    // Read once, by whoever reads the command line: it may be a pipe.
    if (const std::optional<std::string> file = line.Value("document-password-file"))
        o.documentPassword = ReadPasswordFile(*file);
    return o;
}

}  // namespace vantrel

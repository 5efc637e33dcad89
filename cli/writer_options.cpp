/*
 * Turns command line arguments into the fields of a WriterOptions, one option per call.
 * ParseWriterOption looks at the argument at i, handles plain switches first, then options that
 * take a value, and moves i past what it used. Words such as alignments and positions go through
 * small lookup functions that give -1 for an unknown word, and passwords come from files through
 * ReadPassword. Problems are returned as a message in error; nothing is printed or thrown here.
 */
#include "writer_options.h"

#include "pdf_security.h"
#include "text_encoding.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

// This text is separate from the name tables in ParseWriterOption, so a new option has to be added
// in both places.
const char* const kWriterOptionsHelp =
    "Document information:\n"
    "  --title TEXT, --subject TEXT, --author TEXT, --keywords TEXT, --creator TEXT\n"
    "Stamped lines (tokens between tildes: ~year~ ~month~ ~date~ ~hour~ ~mintute~\n"
    "~page NO~ ~filename~):\n"
    "  --header TEXT            a line at the top of every page\n"
    "  --header-align left|center|right\n"
    "  --footer TEXT            a line at the bottom of every page\n"
    "  --footer-align left|center|right\n"
    "  --watermark TEXT         a half-transparent text on every page\n"
    "  --watermark-position left-top|top|right-top|left|center|right|\n"
    "                       left-bottom|bottom|right-bottom   (default center)\n"
    "  --watermark-size MM      text height in millimetres (default 4)\n"
    "Fonts:\n"
    "  --embed-fonts            embed the fonts in the PDF\n"
    "Security:\n"
    "  --encrypt 40|128|aes256  encrypt: RC4 with a 40-bit key (PDF 1.3) or a 128-bit key\n"
    "                           (PDF 1.5), or AES with a 256-bit key (PDF 1.7 extension\n"
    "                           level 8, read by current readers only)\n"
    "  --allow LIST             what readers may do: any of print,copy,modify\n"
    "                           (default: none of them)\n"
    "  --user-password-file F   the password needed to open the PDF, read from F\n"
    "  --owner-password-file F  the password that lifts the restrictions, read from F\n"
    "                           (passwords are never given on the command line)\n"
    "Output:\n"
    "  --force                  replace an existing output file\n"
    "  --strict                 exit with status 1 when anything was skipped or not drawn\n"
    "  -q, --quiet              no progress and no warnings on standard error\n";

namespace {

// Gives 0, 1 or 2 from left to right, and -1 for any other word; the match is case-sensitive.
int Alignment(const std::string& value) {
    if (value == "left") return 0;
    if (value == "center" || value == "centre") return 1;
    if (value == "right") return 2;
    return -1;
}

// The result is the index in a three by three grid read row by row: "left-top" is 0, "center" is 4
// and "right-bottom" is 8. The order of kNames therefore fixes the numbers.
int WatermarkPosition(const std::string& value) {
    static const char* const kNames[] = {"left-top", "top", "right-top", "left", "center",
                                         "right",    "left-bottom", "bottom", "right-bottom"};
    for (int i = 0; i < 9; ++i)
        if (value == kNames[i]) return i;
    return -1;
}

}  // namespace

// Only the first line counts, and one trailing '\r' is dropped so that a file with Windows line
// ends gives the same password. Other spaces are kept. False means the file could not be opened;
// an empty first line still gives true, and the caller checks for it.
bool ReadPassword(const std::string& path, std::string& password) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return true;
}

// Returns 1 when the option was taken, 0 when the name is not one of these, with i and error
// untouched so that another parser can try it, and -1 with error set. On -1 some fields of o may
// already have changed. A repeated option that takes a single value overwrites the earlier one.
int ParseWriterOption(const std::vector<std::string>& args, std::size_t& i, WriterOptions& o, std::string& error) {
    const std::string& name = args[i];
    if (name == "--embed-fonts") {
        o.embedFonts = true;
        ++i;
        return 1;
    }
    if (name == "--force") {
        o.force = true;
        ++i;
        return 1;
    }
    if (name == "--strict") {
        o.strict = true;
        ++i;
        return 1;
    }
    if (name == "-q" || name == "--quiet") {
        o.quiet = true;
        ++i;
        return 1;
    }
    static const char* const kWithValue[] = {"--title", "--subject", "--author", "--keywords", "--creator",
                                             "--header", "--header-align", "--footer", "--footer-align",
                                             "--watermark", "--watermark-position", "--watermark-size",
                                             "--encrypt", "--allow", "--user-password-file",
                                             "--owner-password-file"};
    bool known = false;
    // Names must match whole, so "--title=Report" is not recognised and gives 0.
    for (const char* option : kWithValue) known = known || name == option;
    if (!known) return 0;
    // With three arguments and i at 2 there is no value left. A next argument that starts with a
    // dash is still taken as the value: "--title --force" sets the title to "--force".
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return -1;
    }
    const std::string& value = args[i + 1];
    // name and value refer to the elements themselves, so they stay right after i moves. Errors
    // found below leave i already past the pair.
    i += 2;
    // Text goes into the PDF as Unicode: it must be UTF-8, as the terminal gives it.
    static const char* const kTextOptions[] = {"--title", "--subject", "--author", "--keywords",
                                               "--creator", "--header", "--footer", "--watermark"};
    for (const char* option : kTextOptions) {
        if (name == option && !IsValidUtf8(value)) {
            error = name + " is not valid UTF-8 text (check the terminal's character encoding)";
            return -1;
        }
    }
    if (name == "--title") o.title = value;
    else if (name == "--subject") o.subject = value;
    else if (name == "--author") o.author = value;
    else if (name == "--keywords") o.keywords = value;
    else if (name == "--creator") {
        o.creator = value;
        o.creatorGiven = true;
    }
    else if (name == "--header") o.header = value;
    else if (name == "--footer") o.footer = value;
    else if (name == "--watermark") o.watermark = value;
    else if (name == "--header-align" || name == "--footer-align") {
        const int align = Alignment(value);
        if (align < 0) {
            error = name + " takes left, center or right, not '" + value + "'";
            return -1;
        }
        (name == "--header-align" ? o.headerAlign : o.footerAlign) = align;
    } else if (name == "--watermark-position") {
        o.watermarkPosition = WatermarkPosition(value);
        if (o.watermarkPosition < 0) {
            error = "unknown watermark position '" + value + "'";
            return -1;
        }
    } else if (name == "--watermark-size") {
        char* end = nullptr;
        o.watermarkSizeMm = std::strtod(value.c_str(), &end);
        // The whole value must be a number: "4.5" passes, while "4mm" stops at the m and an empty
        // value reads nothing. Writing !(x > 0) instead of x <= 0 also refuses NaN, and the upper
        // bound refuses infinity.
        if (end == value.c_str() || *end != '\0' || !(o.watermarkSizeMm > 0) || o.watermarkSizeMm > 1000) {
            error = "--watermark-size takes a size in millimetres, not '" + value + "'";
            return -1;
        }
    } else if (name == "--encrypt") {
        if (value != "40" && value != "128" && value != "aes256") {
            error = "--encrypt takes 40, 128 or aes256, not '" + value + "'";
            return -1;
        }
        // The only place here that turns encryption on; --allow and the password options just fill
        // in their own fields.
        o.security.encrypt = true;
        o.security.algorithm = value == "40" ? kEncrypt40Bits : value == "128" ? kEncrypt128Bits : kEncryptAes256;
    } else if (name == "--allow") {
        std::stringstream list(value);
        std::string item;
        // Permissions are only ever added, so "print,copy" equals two separate --allow options.
        // Empty items are passed over: "print,,copy" is accepted, and an empty value grants
        // nothing.
        while (std::getline(list, item, ',')) {
            if (item == "print") o.security.allowPrint = true;
            else if (item == "copy") o.security.allowCopy = true;
            else if (item == "modify") o.security.allowModify = true;
            else if (!item.empty()) {
                error = "--allow takes print, copy and modify, not '" + item + "'";
                return -1;
            }
        }
    } else if (name == "--user-password-file" || name == "--owner-password-file") {
        // A reference, so ReadPassword fills the chosen field of o directly.
        std::string& password = name == "--user-password-file" ? o.security.userPassword : o.security.ownerPassword;
        if (!ReadPassword(value, password)) {
            error = "cannot read the password file " + value;
            return -1;
        }
        // An empty password would silently leave the document open to everyone.
        if (password.empty()) {
            error = "the password file " + value + " is empty (its first line is the password)";
            return -1;
        }
    }
    return 1;
}

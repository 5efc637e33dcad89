/*
 * Converts between a list of named text fields and a ConversionOptions, in both directions.
 * Reading checks the names against a table cut down from the command line's own, turns the fields
 * into "--name=value" arguments and lets the command line's reader interpret them, while passwords
 * bypass that path and are set on the result afterwards. Writing goes the other way from the
 * finished options, leaving out settings that stand at their defaults. The two directions share no
 * state but the table, which is built once, so a field written here must be a name and value the
 * reader takes.
 */
#include "conversion_form.h"

#include <cstdlib>
#include <charconv>

namespace vantrel {

namespace {

// Gives null for a name the form does not take. The pointer leads into the table that
// ConversionFormSpec keeps for the life of the program, so it stays valid after the call.
const OptionSpec* FormOption(const std::string& name) {
    for (const OptionGroup& group : ConversionFormSpec().groups)
        for (const OptionSpec& option : group.options)
            if (option.name == name) return &option;
    return nullptr;
}

// The shortest text that reads back as the same number.
std::string Number(double value) {
    char text[512];  // any double in fixed notation
    // Fixed notation, as --watermark-size takes it back.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // to_chars writes no terminating NUL, so the end of the text comes from its result. 12.5 gives
    // "12.5", and 1e-7 gives "0.0000001" rather than an exponent.
    return std::string(text, written.ptr);
}

void AddInfo(FormFields& fields, const DocumentInfo& info) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"title", &info.title},       {"subject", &info.subject}, {"author", &info.author},
        {"keywords", &info.keywords}, {"creator", &info.creator},
    };
    for (const auto& [name, value] : texts)
        if (!value->empty()) fields.emplace_back(name, *value);
}

void AddStamps(FormFields& fields, const StampSettings& stamps) {
    // A freshly made StampSettings supplies the defaults to compare with. A field left out takes
    // the default of whoever reads the form, so sender and reader must agree on these.
    const StampSettings defaults;
    if (!stamps.header.empty()) fields.emplace_back("header", stamps.header);
    if (stamps.headerAlign != defaults.headerAlign) fields.emplace_back("header-align", AlignmentWord(stamps.headerAlign));
    if (!stamps.footer.empty()) fields.emplace_back("footer", stamps.footer);
    if (stamps.footerAlign != defaults.footerAlign) fields.emplace_back("footer-align", AlignmentWord(stamps.footerAlign));
    if (!stamps.watermark.empty()) fields.emplace_back("watermark", stamps.watermark);
    if (stamps.watermarkPosition != defaults.watermarkPosition)
        fields.emplace_back("watermark-position", WatermarkPositionWord(stamps.watermarkPosition));
    // An exact comparison is enough: the value is either the untouched default or one to be sent,
    // and Number loses nothing of it.
    if (stamps.watermarkSizeMm != defaults.watermarkSizeMm)
        fields.emplace_back("watermark-size", Number(stamps.watermarkSizeMm));
}

void AddSecurity(FormFields& fields, const SecuritySettings& security) {
    // Passwords set without encryption are dropped here too, since ReadConversionForm refuses a
    // non-empty user or owner password without encrypt.
    if (!security.encrypt) return;
    // Anything other than the 40-bit and 128-bit constants is sent as "aes256".
    fields.emplace_back("encrypt", security.algorithm == kEncrypt40Bits    ? "40"
                                   : security.algorithm == kEncrypt128Bits ? "128"
                                                                           : "aes256");
    // Joins the granted permissions with commas: print and modify without copy give
    // "print,modify". With none granted, no allow field is sent.
    std::string allowed;
    for (const auto& [name, given] : {std::pair{"print", security.allowPrint}, std::pair{"copy", security.allowCopy},
                                      std::pair{"modify", security.allowModify}})
        if (given) allowed += (allowed.empty() ? "" : ",") + std::string(name);
    if (!allowed.empty()) fields.emplace_back("allow", allowed);
    if (!security.userPassword.empty()) fields.emplace_back("user-password", security.userPassword);
    if (!security.ownerPassword.empty()) fields.emplace_back("owner-password", security.ownerPassword);
}

}  // namespace

const CommandSpec& ConversionFormSpec() {
    // Built on the first call and shared from then on; C++ makes the initialization of a local
    // static safe when several threads arrive at once.
    static const CommandSpec spec = [] {
        CommandSpec c{"form", {}, "", "", {}, "", ValueKind::None};
        OptionGroup own{"", {kPagesOption, {"sign", 0, "", "sign the PDF with the key the service was started with"},
                             {"merge", 0, "", "one PDF of every document sent (each a field file), in the order sent"}}};
        c.groups.push_back(own);
        c.groups.push_back(LayoutOptionGroup());
        for (OptionGroup group : WriterOptionGroups()) {
            OptionGroup kept{group.title, {}, group.note};
            for (const OptionSpec& option : group.options) {
                const std::string_view name = option.name;
                // The length test keeps size() - 5 from wrapping around on names shorter than the
                // suffix.
                const bool file = option.kind == ValueKind::File || (name.size() > 5 && name.substr(name.size() - 5) == "-file");
                // The time-stamping server is the operator's, as the signing key is.
                const bool operators = name == "sign-tsa" || name == "sign-tsa-timeout";
                if (!file && !operators && name != "force" && name != "quiet") kept.options.push_back(option);
            }
            c.groups.push_back(kept);
        }
        return c;
    }();
    return spec;
}

// Two passes: the fields become arguments and three held-back passwords, then the arguments are
// parsed and the passwords put in. When a password field is repeated, the last one counts.
ConversionOptions ReadConversionForm(const FormFields& fields) {
    std::vector<std::string> args;
    std::string userPassword, ownerPassword, documentPassword;
    for (const auto& [name, value] : fields) {
        if ((name == "user-password" || name == "owner-password" || name == "document-password") &&
            value.find('\0') != std::string::npos)
            throw UsageError("the field " + name + " holds a NUL character, which no password can hold");
        // Comes before the general lookup so that signing options left out of the table, such as
        // sign-tsa, get this explanation instead of "unknown field". The plain "sign" has no
        // hyphen and passes on to the table.
        if (name.rfind("sign-", 0) == 0 && !FormOption(name))
            throw UsageError("the field " + name.substr(0, 64) +
                             " is refused: a service signs only with the key and time-stamping server it was started with "
                             "(ask for that with sign=true)");
        if (name == "user-password") userPassword = value;
        else if (name == "owner-password") ownerPassword = value;
        else if (name == "document-password") documentPassword = value;
        else if (const OptionSpec* option = FormOption(name)) {
            // An option without a value name is a flag. A true word adds the bare argument; a
            // false word adds nothing, so it does not take back an earlier true for the same flag.
            if (option->valueName.empty()) {
                if (value == "" || value == "1" || value == "true" || value == "yes" || value == "on") args.push_back("--" + name);
                else if (!(value == "0" || value == "false" || value == "no" || value == "off"))
                    throw UsageError("the field " + name + " takes true or false");
            } else {
                // Name and value travel as one argument, so a value that itself starts with dashes
                // stays attached to its option.
                args.push_back("--" + name + "=" + value);
            }
        } else {
            throw UsageError("unknown field '" + name.substr(0, 64) + "'");
        }
    }
    ConversionOptions options = ReadConversionOptions(CommandLine(ConversionFormSpec(), args));
    SecuritySettings& security = options.pdf.security;
    // Checked after parsing because encrypt may come later in the list than the passwords. Empty
    // passwords pass without it, and document-password is not part of this test as it opens the
    // input.
    if ((!userPassword.empty() || !ownerPassword.empty()) && !security.encrypt)
        throw UsageError("user-password and owner-password need encrypt");
    security.userPassword = userPassword;
    security.ownerPassword = ownerPassword;
    options.documentPassword = documentPassword;
    return options;
}

FormFields ConversionFormFields(const ConversionOptions& options) {
    FormFields fields;
    if (!options.pageRange.empty()) fields.emplace_back("pages", options.pageRange);
    AddInfo(fields, options.pdf.info);
    AddStamps(fields, options.pdf.stamps);
    if (!options.pdf.embedFonts) fields.emplace_back("no-embed-fonts", "true");
    AddSecurity(fields, options.pdf.security);
    // Sizes are in hundredths of a millimetre: A4, 210 by 297 mm, is 21000 by 29700.
    static const char* const kPaperNames[][3] = {{"a4", "21000", "29700"}, {"letter", "21590", "27940"},
                                                 {"legal", "21590", "35560"}, {"a3", "29700", "42000"},
                                                 {"a5", "14800", "21000"}};
    for (const auto& named : kPaperNames)
        if (options.paper.width == std::atoi(named[1]) && options.paper.height == std::atoi(named[2]))
            fields.emplace_back("paper", named[0]);
    if (options.paper.orientation != 0) fields.emplace_back(options.paper.orientation == 2 ? "landscape" : "portrait", "true");
    if (options.comments != 0) fields.emplace_back("comments", options.comments == 1 ? "none" : "margin");
    if (options.changes != TrackedChanges::Marked)
        fields.emplace_back("changes", options.changes == TrackedChanges::Accepted ? "final" : "original");
    // The part number gets a "b" appended: part 2 is sent as "2b".
    if (options.pdf.archivePart != 0) fields.emplace_back("pdfa", std::to_string(options.pdf.archivePart) + "b");
    if (options.pdf.flattenForms) fields.emplace_back("flatten-forms", "true");
    // With universalAccess set, tagged is not sent as well: TagsFor lets universal access take
    // precedence over it.
    if (options.pdf.universalAccess) fields.emplace_back("pdfua", "true");
    else if (options.pdf.tagged) fields.emplace_back("tagged", "true");
    if (options.strict) fields.emplace_back("strict", "true");
    const SignatureSettings& signature = options.pdf.signature;
    if (options.signRequested) fields.emplace_back("sign", "true");
    if (!signature.reason.empty()) fields.emplace_back("sign-reason", signature.reason);
    if (!signature.location.empty()) fields.emplace_back("sign-location", signature.location);
    if (!signature.contact.empty()) fields.emplace_back("sign-contact", signature.contact);
    // Five numbers in a fixed order: page 1 at x 20, y 30, 60 wide and 25 high gives
    // "1,20,30,60,25".
    if (signature.visible)
        fields.emplace_back("sign-visible", std::to_string(signature.page) + "," + Number(signature.x) + "," +
                                                Number(signature.y) + "," + Number(signature.width) + "," +
                                                Number(signature.height));
    if (!options.documentPassword.empty()) fields.emplace_back("document-password", options.documentPassword);
    return fields;
}

}  // namespace vantrel

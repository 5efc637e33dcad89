/*
 * Converts form fields to conversion options and back. ReadConversionForm rewrites the fields as
 * command-line words and lets CommandLine check them, so a form obeys the same option table as the
 * command line; ConversionFormFields goes the other way. Both use the table from
 * ConversionFormSpec to decide which names may pass, and both carry the passwords as separate
 * fields outside it.
 */
#include "conversion_form.h"

#include "page_range.h"

namespace {

// Matches full names only, unlike the parser, and returns null for a name the form does not take.
// The pointer stays valid because the table is static.
const OptionSpec* FormOption(const std::string& name) {
    for (const OptionGroup& group : ConversionFormSpec().groups)
        for (const OptionSpec& option : group.options)
            if (option.name == name) return &option;
    return nullptr;
}

}  // namespace

const CommandSpec& ConversionFormSpec() {
    // Built on the first call and kept, so the option pointers that a CommandLine stores remain
    // valid.
    static const CommandSpec spec = [] {
        CommandSpec c{"form", {}, "", "", {}, "", ValueKind::None};
        OptionGroup own{"", {{"pages", 0, "RANGE", "", ValueKind::Text}}};
        c.groups.push_back(own);
        for (OptionGroup group : WriterOptionGroups()) {
            OptionGroup kept{group.title, {}, group.note};
            for (const OptionSpec& option : group.options) {
                const std::string_view name = option.name;
                // The size test keeps the subtraction from wrapping around on short names. Options
                // dropped here are unknown fields to ReadConversionForm and are skipped by
                // ConversionFormFields.
                const bool file = name.size() > 5 && name.substr(name.size() - 5) == "-file";
                if (!file && name != "force" && name != "quiet") kept.options.push_back(option);
            }
            c.groups.push_back(kept);
        }
        return c;
    }();
    return spec;
}

ConversionForm ReadConversionForm(const FormFields& fields) {
    std::vector<std::string> args;
    std::string userPassword, ownerPassword;
    ConversionForm form;
    for (const auto& [name, value] : fields) {
        // Passwords are picked out before the table lookup, so they never become command-line
        // words.
        if (name == "user-password") userPassword = value;
        else if (name == "owner-password") ownerPassword = value;
        else if (name == "document-password") form.documentPassword = value;
        else if (const OptionSpec* option = FormOption(name)) {
            if (option->valueName.empty()) {
                // An empty value switches the flag on; a false one adds no word, just as if the
                // field were absent.
                if (value == "" || value == "1" || value == "true" || value == "yes" || value == "on") args.push_back("--" + name);
                else if (!(value == "0" || value == "false" || value == "no" || value == "off"))
                    throw UsageError("the field " + name + " takes true or false");
            } else {
                // Joining with = keeps the value in the same word, so an empty value, or one that
                // starts with dashes or contains =, arrives unchanged.
                args.push_back("--" + name + "=" + value);
            }
        } else {
            throw UsageError("unknown field '" + name.substr(0, 64) + "'");
        }
    }
    const CommandLine line(ConversionFormSpec(), args);
    form.writer = ReadWriterOptions(line);
    SecuritySettings& security = form.writer.pdf.security;
    // Checked only after all fields are parsed, because encrypt may come after the passwords.
    if ((!userPassword.empty() || !ownerPassword.empty()) && !security.encrypt)
        throw UsageError("user-password and owner-password need encrypt");
    security.userPassword = userPassword;
    security.ownerPassword = ownerPassword;
    form.pageRange = line.Value("pages").value_or("");
    if (const std::string problem = PageRangeProblem(form.pageRange); !problem.empty()) throw UsageError(problem);
    return form;
}

FormFields ConversionFormFields(const CommandLine& line, const SecuritySettings& security,
                                const std::string& documentPassword) {
    FormFields fields;
    for (const CommandLine::Given& given : line.options()) {
        const std::string name(given.spec->name);
        // The stored name is the full one even if it was abbreviated, so the exact lookup works. A
        // flag is sent as true, which ReadConversionForm accepts.
        if (FormOption(name) != nullptr) fields.emplace_back(name, given.spec->valueName.empty() ? "true" : given.value);
    }
    if (!security.userPassword.empty()) fields.emplace_back("user-password", security.userPassword);
    if (!security.ownerPassword.empty()) fields.emplace_back("owner-password", security.ownerPassword);
    if (!documentPassword.empty()) fields.emplace_back("document-password", documentPassword);
    return fields;
}

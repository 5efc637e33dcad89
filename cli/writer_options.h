// The options of the commands that write a PDF: document information, stamped lines,
// font embedding, security and how the output is written.
#pragma once

#include "command_line.h"
#include "pdf_security.h"

#include <string>
#include <vector>

struct WriterOptions {
    std::string title, subject, author, keywords, creator = "Vantrel";
    bool creatorGiven = false;  // --creator was given (a conversion otherwise takes the last author)
    std::string header, footer, watermark;
    int headerAlign = 1;  // 0 left, 1 centre, 2 right
    int footerAlign = 1;
    int watermarkPosition = 4;  // centre
    double watermarkSizeMm = 4.0;
    bool embedFonts = false;
    bool force = false;
    bool strict = false;  // warnings make the run fail
    bool quiet = false;   // nothing on standard error but errors
    SecuritySettings security;
};

// The option groups of the writer options, for a command's table.
std::vector<OptionGroup> WriterOptionGroups();

// The writer options of a command line read against a table holding WriterOptionGroups().
// Throws UsageError (a value that does not fit, a password file that cannot be read or is
// empty, --allow or a password without --encrypt).
WriterOptions ReadWriterOptions(const CommandLine& line);

// The first line of a password file, without its line end. (A pipe is fine here, as in
// --user-password-file <(pass show pdf).) Throws UsageError when it cannot be read or
// the line is empty.
std::string ReadPasswordFile(const std::string& path);

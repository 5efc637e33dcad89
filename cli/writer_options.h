// The options of the commands that write a PDF: document information, stamped lines,
// font embedding and security.
#pragma once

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
    bool strict = false;  // warnings make the exit status 1
    bool quiet = false;   // nothing on standard error but errors
    SecuritySettings security;
};

// Reads one writer option at args[i] (and its value at args[i + 1]). Returns 1 when the
// option and its value were used (i is moved past them), 0 when args[i] is no writer
// option, and -1 with error set when the option is wrong.
int ParseWriterOption(const std::vector<std::string>& args, std::size_t& i, WriterOptions& options, std::string& error);

// The first line of a password file, without its line end. (A pipe is fine here, as in
// --user-password-file <(pass show pdf).)
bool ReadPassword(const std::string& path, std::string& password);

// The help text of the writer options.
extern const char* const kWriterOptionsHelp;

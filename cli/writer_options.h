// The options of the commands that write a PDF: document information, stamped lines,
// font embedding, security and how the output is written.
#pragma once

#include "command_line.h"
#include "pdf_settings.h"

#include <string>
#include <vector>

struct WriterOptions {
    // What goes into the PDF. A creator left empty is the document's last author in a
    // conversion and "Vantrel" in a rendering.
    PdfSettings pdf;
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

// A conversion's options as named fields: the form of `vantrel serve`, what `convert
// --server` sends it, and what a queued job carries. The names and meanings are those of
// the command line's options; passwords travel as their values (never in an address),
// and options that name files on the sending machine or say how the output is written
// there stay with the sender.
#pragma once

#include "command_line.h"
#include "writer_options.h"

#include <string>
#include <utility>
#include <vector>

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct ConversionForm {
    WriterOptions writer;
    std::string pageRange;
    std::string documentPassword;
};

// The table the fields are read against: --pages and the writer options, less those that
// name files or say how the output is written (force, quiet).
const CommandSpec& ConversionFormSpec();

// Reads fields (a flag takes "", 1, true, yes, on or 0, false, no, off). Throws UsageError
// for a field it does not know, a value that does not fit, a password without encrypt.
ConversionForm ReadConversionForm(const FormFields& fields);

// The fields that say what a convert command line asks for: its options that the form
// knows, and the passwords it read from its files (each file is read once, by whoever
// read the command line: it may be a pipe).
FormFields ConversionFormFields(const CommandLine& line, const SecuritySettings& security,
                                const std::string& documentPassword);

// A conversion's options as named fields: the form of `vantrel serve`, what `convert
// --server` sends it, and what a queued job carries. The names and meanings are those of
// the command line's options; passwords travel as their values (never in an address),
// and options that name files on the sending machine or say how the output is written
// there stay with the sender. This is the one place where fields and options meet.
#pragma once

#include "command_line.h"
#include "conversion_options.h"

#include <string>
#include <utility>
#include <vector>

namespace vantrel {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The table the fields are read against: --pages and the writer options, less those that
// name files or say how the output is written (force, quiet).
const CommandSpec& ConversionFormSpec();

// Reads fields (a flag takes "", 1, true, yes, on or 0, false, no, off). Throws UsageError
// for a field it does not know, a value that does not fit, a password without encrypt.
ConversionOptions ReadConversionForm(const FormFields& fields);

// The fields that ask for options: ReadConversionForm gives the same options back. Only
// what differs from the defaults is said; passwords are among the fields.
FormFields ConversionFormFields(const ConversionOptions& options);

}  // namespace vantrel

// The command line of a vantrel command, read against the command's table of options.
// The same tables give `--help`, the manual page and the shell completion, so the three
// cannot disagree with what the parser accepts.
//
// Accepted forms, as GNU programs accept them:
//   --name VALUE, --name=VALUE, an unambiguous beginning of a long name (--tit for --title),
//   -x VALUE, -xVALUE, several one-letter flags together (-qf),
//   -- (everything after it is an operand), and - alone (an operand: standard input or
//   output where the command allows it).
#pragma once

#include "errors.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// What a value may be, for the shell's completion.
enum class ValueKind { None, Text, File, Folder, Number, Choice };

struct OptionSpec {
    constexpr OptionSpec(std::string_view name_, char shortName_, std::string_view valueName_, std::string_view help_,
                         ValueKind kind_ = ValueKind::None, std::string_view choices_ = {})
        : name(name_), shortName(shortName_), valueName(valueName_), help(help_), kind(kind_), choices(choices_) {}

    std::string_view name;        // the long name, without the dashes
    char shortName = 0;           // 0: none
    std::string_view valueName;   // "FILE", "TEXT"; empty for a flag
    std::string_view help;        // one sentence, wrapped by the help text
    ValueKind kind = ValueKind::None;
    std::string_view choices;     // ValueKind::Choice: the values, separated by blanks
};

struct OptionGroup {
    std::string_view title;  // "Document information"; empty for the command's own options
    std::vector<OptionSpec> options;
    std::string_view note = {};  // a sentence shown under the title
};

struct CommandSpec {
    std::string_view name;         // "convert"
    std::vector<std::string_view> synopsis;  // "IN... -o OUT.pdf [OPTIONS]", one form a line
    std::string_view summary;      // one line for the list of commands
    std::string_view description;  // paragraphs separated by blank lines
    std::vector<OptionGroup> groups;
    std::string_view notes;        // text after the options (exit status, examples)
    ValueKind operands = ValueKind::File;
};

// A command line that does not fit the command's table, in plain words ("unknown option
// --bogus", "--pages needs a value").
class UsageError : public Error {
public:
    explicit UsageError(const std::string& message) : Error(ErrorKind::Usage, message) {}
};

class CommandLine {
public:
    // Reads args (the words after the command's name). Throws UsageError. When --help (or
    // -h) comes before "--", reading stops there and help() is true.
    CommandLine(const CommandSpec& command, const std::vector<std::string>& args);

    bool help() const { return help_; }
    const std::vector<std::string>& operands() const { return operands_; }
    // Whether the option was given (by its long name).
    bool Has(std::string_view name) const;
    // The value of its last occurrence.
    std::optional<std::string> Value(std::string_view name) const;

    struct Given {
        const OptionSpec* spec;
        std::string value;  // empty for a flag
    };
    // Every option in the order given.
    const std::vector<Given>& options() const { return options_; }

private:
    std::vector<Given> options_;
    std::vector<std::string> operands_;
    bool help_ = false;
};

// The --help text of a command: usage, description, options by group, notes.
std::string HelpText(const CommandSpec& command);
// The manual page (roff, man(7) macros) of the program and all its commands.
std::string ManualPage(const std::vector<const CommandSpec*>& commands, std::string_view version,
                       std::string_view programSummary);
// A bash completion script for the program and its commands.
std::string BashCompletion(const std::vector<const CommandSpec*>& commands);

// The option every command takes.
extern const OptionSpec kHelpOption;

}  // namespace vantrel

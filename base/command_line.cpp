/*
 * Turns a command's table of options into a parser and three texts: the help, a roff manual page
 * and a bash completion script. The constructor walks the words once, looks each option up in the
 * table and appends what it finds to options_ and operands_, which Has and Value search
 * afterwards. The text builders go over the same groups in table order, with Paragraphs splitting
 * long texts, Fill wrapping them for the terminal and Roff escaping them for the manual. Help is
 * no entry of the tables, so the parser and each text add it themselves.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace vantrel {

// The lookups return the address of this one object and the parser recognises help by comparing
// that address, so a copy of it put into a table would not count as help.
const OptionSpec kHelpOption{"help", 'h', "", "show this help and exit"};

namespace {

std::string Dashed(const OptionSpec& o) { return "--" + std::string(o.name); }

// The option whose long name is name, or the only one it begins.
const OptionSpec* FindLong(const CommandSpec& command, std::string_view name) {
    if (name == kHelpOption.name) return &kHelpOption;
    const OptionSpec* prefixMatch = nullptr;
    int prefixMatches = 0;
    for (const OptionGroup& group : command.groups) {
        for (const OptionSpec& o : group.options) {
            // An exact name wins at once, even after prefix matches were counted: with options
            // page and pages, --page means page and is not ambiguous.
            if (o.name == name) return &o;
            // substr stops at the end of o.name, so an option shorter than the typed name simply
            // compares unequal.
            if (o.name.substr(0, name.size()) == name) {
                prefixMatch = &o;
                ++prefixMatches;
            }
        }
    }
    if (prefixMatches > 1) throw UsageError("--" + std::string(name) + " is ambiguous (it begins several options)");
    return prefixMatch;
}

const OptionSpec* FindShort(const CommandSpec& command, char letter) {
    if (letter == kHelpOption.shortName) return &kHelpOption;
    for (const OptionGroup& group : command.groups)
        for (const OptionSpec& o : group.options)
            if (o.shortName == letter) return &o;
    return nullptr;
}

}  // namespace

// Each Given keeps a pointer into command's groups, so command must outlive this object and its
// option vectors must stay unchanged.
CommandLine::CommandLine(const CommandSpec& command, const std::vector<std::string>& args) {
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The empty word is tested before a[0] is looked at. Past this test, a word outside the
        // operands begins with a dash and has at least two characters, so a[1] below exists.
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            operands_.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // Records one option. It captures the loop's index by reference: taking the next word as
        // the value also advances i, so that word is not read again as an option or operand. The
        // next word is taken whatever it looks like, so "-o -x" gives -o the value "-x" when -o
        // takes one.
        auto take = [&](const OptionSpec* spec, std::optional<std::string> attached, const std::string& shown) {
            if (spec == &kHelpOption) {
                help_ = true;
                return;
            }
            if (spec->valueName.empty()) {
                // An attached empty value counts too: "--name=" is refused for a flag.
                if (attached) throw UsageError(shown + " takes no value");
                options_.push_back({spec, std::string()});
                return;
            }
            if (!attached) {
                if (i + 1 >= args.size()) throw UsageError(shown + " needs a value (" + std::string(spec->valueName) + ")");
                attached = args[++i];
            }
            options_.push_back({spec, *attached});
        };
        if (a[1] == '-') {
            const std::size_t equals = a.find('=');
            // For "--title=x" the equals sign is at 7, so five characters from position 2 give
            // "title".
            const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const OptionSpec* spec = FindLong(command, name);
            if (spec == nullptr) throw UsageError("unknown option --" + name);
            std::optional<std::string> attached;
            // "--title=" therefore gives an empty value, while "--title" leaves attached unset and
            // makes take look at the next word.
            if (equals != std::string::npos) attached = a.substr(equals + 1);
            // The full name is passed for messages, so an error after an abbreviated option shows
            // which option it was taken for.
            take(spec, attached, Dashed(*spec));
        } else {
            // One letter, or several flags together; a letter that takes a value takes the
            // rest of the word (-ofile) or the next word.
            for (std::size_t k = 1; k < a.size(); ++k) {
                const OptionSpec* spec = FindShort(command, a[k]);
                if (spec == nullptr) throw UsageError("unknown option -" + std::string(1, a[k]));
                // In "-qofile", with q a flag and o taking a value, q is recorded first, then o
                // gets "file" and the loop must stop, as the other letters belong to the value. In
                // "-qo file" nothing follows o, so the call below takes the next word.
                if (!spec->valueName.empty() && k + 1 < a.size()) {
                    take(spec, a.substr(k + 1), "-" + std::string(1, a[k]));
                    break;
                }
                take(spec, std::nullopt, "-" + std::string(1, a[k]));
                // Letters and words after help are not looked at, so a mistake there raises no
                // error.
                if (help_) return;
            }
        }
        if (help_) return;
    }
}

// Compares with the table's full name, so an option given by its letter or an abbreviation is
// found as well.
bool CommandLine::Has(std::string_view name) const {
    return std::any_of(options_.begin(), options_.end(), [&](const Given& g) { return g.spec->name == name; });
}

// Searches backwards so that a later occurrence overrides an earlier one. A flag that was given
// yields an empty string, not nullopt.
std::optional<std::string> CommandLine::Value(std::string_view name) const {
    for (auto it = options_.rbegin(); it != options_.rend(); ++it)
        if (it->spec->name == name) return it->value;
    return std::nullopt;
}

namespace {

constexpr std::size_t kWidth = 80;
// Counted from 0: the column where help texts begin, and the indent of their continuation lines.
constexpr std::size_t kHelpColumn = 30;

// The words of text filled into lines of at most width characters (counting bytes:
// the texts are ASCII), each line after the first starting with indent blanks.
std::string Fill(std::string_view text, std::size_t firstColumn, std::size_t indent, std::size_t width = kWidth) {
    // firstColumn is the number of characters the caller has already put on the line. Reading word
    // by word turns line breaks and runs of blanks in the text into single blanks.
    std::istringstream words{std::string(text)};
    std::string out, word;
    std::size_t column = firstColumn;
    bool lineStart = true;
    while (words >> word) {
        // At column 75 a word of four letters still fits (75 + 1 + 4 = 80) and one of five starts
        // a new line. A word at the start of a line is not moved, so one longer than the width
        // stands there whole.
        if (!lineStart && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineStart = false;
    }
    return out;
}

// The pieces are views into text, which must outlive them. Single line breaks stay inside a piece,
// and a blank line at the very end adds no empty piece.
std::vector<std::string_view> Paragraphs(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find("\n\n");
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return out;
}

std::string OptionLabel(const OptionSpec& o) {
    std::string label = o.shortName != 0 ? "-" + std::string(1, o.shortName) + ", " : std::string();
    label += Dashed(o);
    if (!o.valueName.empty()) label += " " + std::string(o.valueName);
    return label;
}

std::string OptionLines(const OptionSpec& o) {
    std::string line = "  " + OptionLabel(o);
    // At least two blanks must separate label and help: a line of 28 characters still fits before
    // column 30, one of 29 sends the help to the next line.
    if (line.size() + 2 > kHelpColumn) {
        line += "\n" + std::string(kHelpColumn, ' ');
    } else {
        line += std::string(kHelpColumn - line.size(), ' ');
    }
    return line + Fill(o.help, kHelpColumn, kHelpColumn) + "\n";
}

}  // namespace

std::string HelpText(const CommandSpec& command) {
    std::string out;
    // The seven blanks are as wide as "Usage: ", so further forms line up under the first.
    for (std::size_t i = 0; i < command.synopsis.size(); ++i)
        out += (i == 0 ? "Usage: vantrel " : "       vantrel ") + std::string(command.name) + " " +
               std::string(command.synopsis[i]) + "\n";
    for (std::string_view paragraph : Paragraphs(command.description)) out += "\n" + Fill(paragraph, 0, 0) + "\n";
    for (const OptionGroup& group : command.groups) {
        out += "\n" + (group.title.empty() ? std::string("Options") : std::string(group.title)) + ":\n";
        if (!group.note.empty()) out += "  " + Fill(group.note, 2, 2) + "\n";
        for (const OptionSpec& o : group.options) out += OptionLines(o);
    }
    // Help is listed after the last group's options; a command without groups needs this heading
    // for it to stand under.
    if (command.groups.empty()) out += "\nOptions:\n";
    out += OptionLines(kHelpOption);
    for (std::string_view paragraph : Paragraphs(command.notes)) out += "\n" + Fill(paragraph, 0, 0) + "\n";
    return out;
}

namespace {

// Text for roff: backslashes escaped, hyphens as minus signs where they are options, and
// no line starting with a control character.
std::string Roff(std::string_view text, bool minus = false) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-' && minus)
            out += "\\-";
        else
            out += c;
    }
    // "\&" is a zero-width character that keeps roff from reading the line as a request. Only the
    // start of the text is guarded, so callers must pass text without line breaks.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string RoffParagraphs(std::string_view text) {
    std::string out;
    for (std::string_view paragraph : Paragraphs(text)) {
        std::string joined;
        // Joins the paragraph into one line, since an inner line starting with a period would
        // otherwise escape Roff's guard and be read as a request.
        for (const char c : paragraph) joined += c == '\n' ? ' ' : c;
        out += ".PP\n" + Roff(joined) + "\n";
    }
    return out;
}

// .TP takes the next line as the tag and what follows as its indented text, so the names and the
// value must stay on one line.
std::string RoffOption(const OptionSpec& o) {
    std::string out = ".TP\n";
    if (o.shortName != 0) out += "\\fB\\-" + std::string(1, o.shortName) + "\\fR, ";
    out += "\\fB" + Roff(Dashed(o), true) + "\\fR";
    if (!o.valueName.empty()) out += " \\fI" + Roff(o.valueName) + "\\fR";
    return out + "\n" + Roff(o.help) + "\n";
}

}  // namespace

std::string ManualPage(const std::vector<const CommandSpec*>& commands, std::string_view version,
                       std::string_view programSummary) {
    std::string out = ".TH VANTREL 1 \"\" \"vantrel " + std::string(version) + "\" \"User Commands\"\n";
    out += ".SH NAME\nvantrel \\- " + Roff(programSummary) + "\n.SH SYNOPSIS\n";
    // The command name is bold on its own input line, the form follows in the normal font, and .br
    // keeps roff from running the forms together.
    for (const CommandSpec* c : commands)
        for (std::string_view form : c->synopsis)
            out += ".B vantrel " + std::string(c->name) + "\n" + Roff(form, false) + "\n.br\n";
    out += ".B vantrel\n\\-\\-help | \\-\\-version\n";
    out += ".SH DESCRIPTION\n.PP\nEach command has its own options; \\fBvantrel\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR "
           "shows them. Options take GNU forms: \\fB\\-\\-name\\fR \\fIVALUE\\fR, \\fB\\-\\-name\\fR=\\fIVALUE\\fR, "
           "an unambiguous beginning of a long name, \\fB\\-x\\fR\\fIVALUE\\fR, several one-letter flags together, "
           "and \\fB\\-\\-\\fR to end the options.\n";
    for (const CommandSpec* c : commands) {
        std::string title(c->name);
        // toupper is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast.
        for (char& ch : title) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        out += ".SH \"VANTREL " + title + "\"\n";
        out += RoffParagraphs(c->description);
        for (const OptionGroup& group : c->groups) {
            out += ".SS \"" + Roff(group.title.empty() ? std::string_view("Options") : group.title) + "\"\n";
            if (!group.note.empty()) out += ".PP\n" + Roff(group.note) + "\n";
            for (const OptionSpec& o : group.options) out += RoffOption(o);
        }
        out += RoffParagraphs(c->notes);
    }
    return out;
}

namespace {

std::string ShellWords(const CommandSpec& c) {
    std::string words = "--help";
    for (const OptionGroup& group : c.groups)
        for (const OptionSpec& o : group.options) words += " " + Dashed(o);
    return words;
}

}  // namespace

// The script completes the command's name as the first word. After that, a branch for each command
// sets its options and the kind of its operands, and an inner case on the previous word completes
// an option's value. Names and choices go into the script unescaped, inside double quotes or as
// case patterns, so they must hold no characters special to the shell there.
std::string BashCompletion(const std::vector<const CommandSpec*>& commands) {
    std::string names;
    for (const CommandSpec* c : commands) names += (names.empty() ? "" : " ") + std::string(c->name);
    std::string out =
        "# bash completion for vantrel (made by `vantrel --bash-completion`)\n"
        "_vantrel() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W \"" + names + " help --help --version\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    local command=${COMP_WORDS[1]} options= files=-f\n"
        "    case \"$command\" in\n";
    for (const CommandSpec* c : commands) {
        out += "    " + std::string(c->name) + ")\n        options=\"" + ShellWords(*c) + "\"\n";
        if (c->operands == ValueKind::Folder) out += "        files=-d\n";
        out += "        case \"$prev\" in\n";
        for (const OptionGroup& group : c->groups) {
            for (const OptionSpec& o : group.options) {
                // After a flag the next word is an ordinary one, so it gets no branch and falls
                // through to the general completion.
                if (o.valueName.empty()) continue;
                std::string pattern = Dashed(o);
                if (o.shortName != 0) pattern += "|-" + std::string(1, o.shortName);
                std::string action;
                switch (o.kind) {
                    case ValueKind::File: action = "COMPREPLY=($(compgen -f -- \"$cur\"))"; break;
                    case ValueKind::Folder: action = "COMPREPLY=($(compgen -d -- \"$cur\"))"; break;
                    case ValueKind::Choice:
                        action = "COMPREPLY=($(compgen -W \"" + std::string(o.choices) + "\" -- \"$cur\"))";
                        break;
                    // Free text and numbers offer nothing; the branch still returns, so that file
                    // names are not suggested in their place.
                    default: action = "COMPREPLY=()"; break;
                }
                out += "            " + pattern + ") " + action + "; return ;;\n";
            }
        }
        // Closes the inner case and, with ";;", the command's own branch.
        out += "        esac ;;\n";
    }
    // Reached at run time only when the previous word takes no value: a dash then brings up the
    // options, anything else files or folders.
    out +=
        "    *) return ;;\n"
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen $files -- \"$cur\"))\n"
        "    fi\n"
        "}\n"
        "complete -o filenames -F _vantrel vantrel\n";
    return out;
}

}  // namespace vantrel

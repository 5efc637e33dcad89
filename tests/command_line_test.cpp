// The command line read in the forms GNU programs accept, and the texts made from the
// same tables: --help, the manual page, the bash completion.
#include "command_line.h"
#include "commands.h"
#include "conversion_job.h"
#include "engine_pdf.h"
#include "pending_output.h"
#include "word_client.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vantrel;

namespace {

// Checks the command-line reader against a small made-up table of options, and the texts and
// errors of the real commands. Read parses a list of arguments with the Sample table and flattens
// the outcome, or the usage error, into one string, so a case is a list of arguments and the
// string expected. The convert and render tables are then walked option by option to see that
// help, manual page and completion name each one. The installed manual page and completion script
// are tried through man and bash. Last, errors of each listed sort are thrown, caught as the base
// type and reported into memory, where kind, exit status and words are compared.
const CommandSpec& Sample() {
    // The names are chosen to collide: --time begins both time-limit and time-zone and is
    // ambiguous, while --tit fits title alone. An option with 0 for its letter has only the long
    // form, and one with an empty value name, such as force, is a flag that refuses a value. Being
    // static, the table outlives every line read with it, whose options point to their specs.
    static const CommandSpec spec{
        "sample",
        {"IN... -o OUT"},
        "a command for the tests",
        "Reads things.",
        {{"",
          {
              {"output", 'o', "FILE", "where it goes", ValueKind::File},
              {"title", 0, "TEXT", "a title", ValueKind::Text},
              {"time-limit", 0, "SECONDS", "a limit", ValueKind::Number},
              {"time-zone", 0, "ZONE", "a zone", ValueKind::Text},
              {"force", 'f', "", "replace"},
              {"quiet", 'q', "", "say nothing"},
          }}},
        "",
    };
    return spec;
}

// The options read, as "name=value" in the order given, then "| operands".
std::string Read(const std::vector<std::string>& args) {
    try {
        // The constructor does the whole reading and throws on the first fault, so an error text
        // replaces everything read before it.
        const CommandLine line(Sample(), args);
        std::string out = line.help() ? "help " : "";
        // A flag has an empty value and so reads like an option given an empty one: -qf becomes
        // "quiet= force= ".
        for (const CommandLine::Given& g : line.options()) out += std::string(g.spec->name) + "=" + g.value + " ";
        // The bar is written even when no operand follows, which is why -h alone reads as "help
        // |".
        out += "|";
        for (const std::string& o : line.operands()) out += " " + o;
        return out;
    } catch (const UsageError& error) {
        return std::string("error: ") + error.what();
    }
}

// Letters in one word are read from the left until one takes a value, and the rest of the word is
// that value: -qox.pdf is the flag q, then o with x.pdf. If nothing is left, as in -qo, the next
// argument is the value.
TEST(CommandLine, GnuForms) {
    struct Case {
        std::vector<std::string> args;
        const char* read;
    } cases[] = {
        {{"a.doc", "-o", "x.pdf"}, "output=x.pdf | a.doc"},
        {{"a.doc", "--output", "x.pdf"}, "output=x.pdf | a.doc"},
        {{"a.doc", "--output=x.pdf"}, "output=x.pdf | a.doc"},
        {{"a.doc", "-ox.pdf"}, "output=x.pdf | a.doc"},
        {{"--title=", "a"}, "title= | a"},                          // an empty value
        {{"--title=a=b"}, "title=a=b |"},                            // the first = ends the name
        {{"--tit", "T"}, "title=T |"},                               // an unambiguous beginning
        {{"--time", "5"}, "error: --time is ambiguous (it begins several options)"},
        {{"--time-l=5"}, "time-limit=5 |"},
        {{"-qf", "a"}, "quiet= force= | a"},                         // flags together
        {{"-qo", "x.pdf"}, "quiet= output=x.pdf |"},
        {{"-qox.pdf"}, "quiet= output=x.pdf |"},
        {{"--", "-o", "--help", "-"}, "| -o --help -"},             // everything after -- is an operand
        {{"-", "-o", "-"}, "output=- | -"},                          // - is standard input or output
        {{"--title", "-q"}, "title=-q |"},                           // a value may start with a dash
        {{"a", "--help", "--bogus"}, "help | a"},                    // help stops the reading
        {{"-h"}, "help |"},
        {{"--bogus"}, "error: unknown option --bogus"},
        {{"-x"}, "error: unknown option -x"},
        {{"--force=yes"}, "error: --force takes no value"},
        {{"-o"}, "error: -o needs a value (FILE)"},
        {{"--output"}, "error: --output needs a value (FILE)"},
        {{"a", "--title"}, "error: --title needs a value (TEXT)"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The arguments are joined only to name the failing case in the message.
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(Read(c.args), c.read) << shown;
    }
}

TEST(CommandLine, HelpManualPageAndCompletionComeFromTheTables) {
    const std::string manual = ManualPage({&ConvertCommand(), &RenderCommand()}, "9.9", "converts");
    const std::string completion = BashCompletion({&ConvertCommand(), &RenderCommand()});
    for (const CommandSpec* command : {&ConvertCommand(), &RenderCommand()}) {
        const std::string help = HelpText(*command);
        for (const OptionGroup& group : command->groups) {
            for (const OptionSpec& o : group.options) {
                const std::string name = "--" + std::string(o.name);
                EXPECT_NE(help.find(name), std::string::npos) << name;
                std::string roff;
                // Roff source writes a literal dash as \-, so --time-limit has to be looked for as
                // \-\-time\-limit.
                for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
                EXPECT_NE(manual.find(roff), std::string::npos) << name;
                // The leading space makes the match begin at a word of the completion's list.
                EXPECT_NE(completion.find(" " + name), std::string::npos) << name;
            }
        }
    }
    for (const std::string& line : {HelpText(ConvertCommand()), HelpText(RenderCommand())}) {
        std::size_t start = 0;
        // The length is in bytes and leaves out the newline: a line from 100 to the newline at 180
        // measures 80 and just passes.
        for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << line.substr(start, end - start);
    }
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the page begins with its title line.
    EXPECT_EQ(manual.rfind(".TH VANTREL 1", 0), 0u);
}

// The manual page is valid roff that man(1) shows, and the completion is valid bash that
// completes options and their values.
TEST(CommandLine, InstalledManualPageAndCompletionWork) {
    // The fixed width keeps the layout independent of the terminal, and the pipe into cat keeps
    // man from opening a pager.
    const CommandResult man = RunCommand("MANWIDTH=80 man -l " + Quote(std::string(VANTREL_CLI_DIR) + "/vantrel.1") + " | cat");
    if (man.status == 127 || man.output.find("not found") != std::string::npos)
        GTEST_SKIP() << "man is not installed: " << man.output;
    EXPECT_EQ(man.status, 0) << man.output;
    EXPECT_NE(man.output.find("VANTREL CONVERT"), std::string::npos) << man.output;
    EXPECT_NE(man.output.find("--document-password-file"), std::string::npos);
    const std::string script = std::string(VANTREL_CLI_DIR) + "/vantrel.bash";
    // Plays the part of bash at a press of Tab: the words fill COMP_WORDS and COMP_CWORD is the
    // index of the last one, the word being completed. "vantrel con" gives two words and index 1.
    auto complete = [&](const std::string& words) {
        // Quoted twice because two shells read it: the path for the inner bash, the whole script
        // for the shell that starts that bash.
        return RunCommand("bash -c " + Quote("source " + Quote(script) + "; COMP_WORDS=(" + words +
                                             "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _vantrel; echo ${COMPREPLY[*]}"))
            .output;
    };
    EXPECT_EQ(complete("vantrel con"), "convert\n");
    EXPECT_EQ(complete("vantrel convert --embed"), "--embed-fonts\n");
    // The quoted empty word is the value not yet typed; without it the last word would be
    // --encrypt itself.
    EXPECT_EQ(complete("vantrel render --encrypt ''"), "40 128 aes256\n");
}

// Every error is one type: its kind decides the exit status, and one function says it.
TEST(ErrorModel, EachKindHasItsExitStatusAndWords) {
    using Reason = EngineError::Kind;
    struct Case {
        // Held as a function so that the throw happens inside the try block below, not while the
        // table is built.
        std::function<void()> raise;
        ErrorKind kind;
        int status;
        std::string said;  // what ReportError prints (the output named "b.pdf")
    };
    // Different reasons may share a kind: running out of memory and out of time are both Resource.
    // Only the missing password gets the hint about the option, not the wrong one, and a cancelled
    // run is described by the output's name instead of the exception's own text.
    const std::vector<Case> cases = {
        {[] { throw UsageError("give one input"); }, ErrorKind::Usage, kExitUsage, "vantrel x: give one input\n"},
        {[] { throw OutputExists("b.pdf exists already"); }, ErrorKind::OutputExists, kExitFailed,
         "vantrel x: b.pdf exists already; add --force to replace it\n"},
        {[] { throw OutputError("cannot write b.pdf: read-only file system"); }, ErrorKind::Output, kExitFailed,
         "vantrel x: cannot write b.pdf: read-only file system\n"},
        {[] { throw EngineError(Reason::PasswordNeeded, "a.docx needs a password"); }, ErrorKind::Password,
         kExitPassword, "vantrel x: a.docx needs a password; give it with --document-password-file\n"},
        {[] { throw EngineError(Reason::WrongPassword, "w"); }, ErrorKind::Password, kExitPassword, "vantrel x: w\n"},
        {[] { throw EngineError(Reason::TooMuchMemory, "m"); }, ErrorKind::Resource, kExitFailed, "vantrel x: m\n"},
        {[] { throw EngineError(Reason::TimedOut, "t"); }, ErrorKind::Resource, kExitFailed, "vantrel x: t\n"},
        {[] { throw EngineError(Reason::NotADocument, "n"); }, ErrorKind::Input, kExitFailed, "vantrel x: n\n"},
        {[] { throw EngineError(Reason::EngineMissing, "e"); }, ErrorKind::Engine, kExitFailed, "vantrel x: e\n"},
        {[] { throw EngineError(Reason::Cancelled, "c"); }, ErrorKind::Cancelled, kExitInterrupted,
         "vantrel x: interrupted; b.pdf was not written\n"},
        {[] { throw ConversionCancelled(); }, ErrorKind::Cancelled, kExitInterrupted,
         "vantrel x: interrupted; b.pdf was not written\n"},
        {[] { throw ConversionError("page 9 cannot be made", Where{"a.docx", 9}); }, ErrorKind::Input, kExitFailed,
         "vantrel x: page 9 cannot be made\n"},
        {[] { throw PdfReadError("is not a readable PDF"); }, ErrorKind::Input, kExitFailed,
         "vantrel x: is not a readable PDF\n"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // Reached only if nothing was thrown; it records the failure and the loop goes on to
            // the next case.
            ADD_FAILURE() << "nothing thrown";
        } catch (const Error& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            char* text = nullptr;
            std::size_t length = 0;
            // The stream grows a buffer in memory, so the report can be compared without a file.
            std::FILE* err = open_memstream(&text, &length);
            ASSERT_NE(err, nullptr);
            const int status = ReportError(err, "x", error, "b.pdf");
            // Text and length are sure to be current only after a flush or close, so this must
            // come before they are read.
            std::fclose(err);
            EXPECT_EQ(status, c.status) << error.what();
            EXPECT_EQ(std::string(text, length), c.said);
            // The buffer of open_memstream belongs to the caller, also after the stream is closed.
            std::free(text);
        }
    }
    EXPECT_EQ(Where({"a.docx", 3}).Describe(), "a.docx page 3");
    // Page 0 stands for no page, so the place is told by the byte offset instead.
    EXPECT_EQ(Where({"a.emf", 0, 1024}).Describe(), "a.emf record at byte 1024");
}

}  // namespace

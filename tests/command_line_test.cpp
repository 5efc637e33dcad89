// The command line read in the forms GNU programs accept, and the texts made from the
// same tables: --help, the manual page, the bash completion.
#include "command_line.h"
#include "commands.h"
#include "pdf_inspection.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace {

const CommandSpec& Sample() {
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
        const CommandLine line(Sample(), args);
        std::string out = line.help() ? "help " : "";
        for (const CommandLine::Given& g : line.options()) out += std::string(g.spec->name) + "=" + g.value + " ";
        out += "|";
        for (const std::string& o : line.operands()) out += " " + o;
        return out;
    } catch (const UsageError& error) {
        return std::string("error: ") + error.what();
    }
}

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
        for (const std::string& a : c.args) shown += a + " ";
        EXPECT_EQ(Read(c.args), c.read) << shown;
    }
}

TEST(CommandLine, HelpManualPageAndCompletionComeFromTheTables) {
    const std::string help = HelpText(ConvertCommand());
    const std::string manual = ManualPage({&ConvertCommand(), &RenderCommand()}, "9.9", "converts");
    const std::string completion = BashCompletion({&ConvertCommand(), &RenderCommand()});
    for (const std::vector<OptionGroup>* groups : {&ConvertCommand().groups, &RenderCommand().groups}) {
        for (const OptionGroup& group : *groups) {
            for (const OptionSpec& o : group.options) {
                const std::string name = "--" + std::string(o.name);
                EXPECT_NE(help.find(name), std::string::npos) << name;
                std::string roff;
                for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
                EXPECT_NE(manual.find(roff), std::string::npos) << name;
                EXPECT_NE(completion.find(" " + name), std::string::npos) << name;
            }
        }
    }
    for (const std::string& line : {help}) {
        std::size_t start = 0;
        for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
            EXPECT_LE(end - start, 80u) << line.substr(start, end - start);
    }
    EXPECT_EQ(manual.rfind(".TH VANTREL 1", 0), 0u);
}

// The manual page is valid roff that man(1) shows, and the completion is valid bash that
// completes options and their values.
TEST(CommandLine, InstalledManualPageAndCompletionWork) {
    const CommandResult man = RunCommand("MANWIDTH=80 man -l " + Quote(std::string(VANTREL_CLI_DIR) + "/vantrel.1") + " | cat");
    if (man.status == 127 || man.output.find("not found") != std::string::npos)
        GTEST_SKIP() << "man is not installed: " << man.output;
    EXPECT_EQ(man.status, 0) << man.output;
    EXPECT_NE(man.output.find("VANTREL CONVERT"), std::string::npos) << man.output;
    EXPECT_NE(man.output.find("--document-password-file"), std::string::npos);
    const std::string script = std::string(VANTREL_CLI_DIR) + "/vantrel.bash";
    auto complete = [&](const std::string& words) {
        return RunCommand("bash -c " + Quote("source " + Quote(script) + "; COMP_WORDS=(" + words +
                                             "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _vantrel; echo ${COMPREPLY[*]}"))
            .output;
    };
    EXPECT_EQ(complete("vantrel con"), "convert\n");
    EXPECT_EQ(complete("vantrel convert --embed"), "--embed-fonts\n");
    EXPECT_EQ(complete("vantrel render --encrypt ''"), "40 128 aes256\n");
}

}  // namespace

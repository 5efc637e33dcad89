#include "document_commands.h"

#include "conversion_job.h"
#include "engine_pdf.h"
#include "input_files.h"
#include "pending_output.h"
#include "private_folder.h"
#include "regular_file.h"
#include "render_command.h"
#include "text_encoding.h"
#include "warnings.h"
#include "word_client.h"
#include "writer_options.h"

#include <fcntl.h>
#include <podofo/podofo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>

const char* const kConvertUsage =
    "Usage: vantrel convert IN... -o OUT.pdf [OPTIONS]\n"
    "       vantrel convert IN... -d FOLDER [OPTIONS]\n"
    "\n"
    "Converts Word documents (.doc, .docx; .rtf and .odt too) to PDF. LibreOffice lays\n"
    "each document out; every page becomes a PDF page of the same size with its text,\n"
    "drawings and pictures, hyperlinks as links and headings as bookmarks. With -o there\n"
    "is one input; with -d each input gives FOLDER/NAME.pdf. A PDF appears only when it is\n"
    "complete. Ctrl-C stops after the current page and leaves nothing behind.\n"
    "\n"
    "  -o FILE                   the PDF to write (one input)\n"
    "  -d FOLDER                 write one PDF per input into FOLDER\n"
    "  --pages RANGE             the pages to convert, such as 1,3,5-12 (default: all)\n"
    "  --document-password-file F\n"
    "                            the password that opens a protected document, from F\n"
    "  --time-limit SECONDS      longest time the engine may take per document (120)\n"
    "\n"
    "Document information not given below is taken from the document's own properties\n"
    "(the creator from its last author).\n"
    "\n"
    "Exit status: 0 when every input was converted, 1 when one failed, 2 when the command\n"
    "line is wrong, 3 when a document needs a password that was not given or does not\n"
    "fit, 130 when interrupted.\n"
    "\n";

const char* const kFactsUsage =
    "Usage: vantrel facts IN [--json] [--document-password-file F]\n"
    "\n"
    "Prints a document's title, subject, author, keywords, last author and page count as\n"
    "the engine lays it out; with --json as one JSON object.\n";

const char* const kCaptureUsage =
    "Usage: vantrel capture IN -o FOLDER [--pages RANGE] [--force]\n"
    "\n"
    "Records each page of IN (a PDF, or a Word document laid out by LibreOffice) as an\n"
    "enhanced metafile: FOLDER/page-0001.emf and so on. Paths, clips, text with its\n"
    "positions and pictures with their transparency are kept as vector records.\n";

namespace {

constexpr int kExitPassword = 3;
constexpr int kExitInterrupted = 130;

std::atomic<bool> gInterrupted{false};

// Interrupts stop the run between pages; a second one ends it at once.
struct InterruptScope {
    InterruptScope() { InstallSignalCancel(&gInterrupted); }
    ~InterruptScope() { InstallSignalCancel(nullptr); }
};

bool TakeValue(const std::vector<std::string>& args, std::size_t& i, std::string& value, const char* command,
               std::FILE* err) {
    if (i + 1 >= args.size()) {
        std::fprintf(err, "vantrel %s: %s needs a value\n", command, args[i].c_str());
        return false;
    }
    value = args[i + 1];
    i += 2;
    return true;
}

bool ReadDocumentPassword(const std::string& path, std::string& password, const char* command, std::FILE* err) {
    if (!ReadPassword(path, password)) {
        std::fprintf(err, "vantrel %s: cannot read the password file %s\n", command, path.c_str());
        return false;
    }
    if (password.empty()) {
        std::fprintf(err, "vantrel %s: the password file %s is empty (its first line is the password)\n", command,
                     path.c_str());
        return false;
    }
    return true;
}

int ExitFor(const EngineError& error) {
    switch (error.kind()) {
        case EngineError::Kind::PasswordNeeded:
        case EngineError::Kind::WrongPassword:
            return kExitPassword;
        case EngineError::Kind::Cancelled:
            return kExitInterrupted;
        default:
            return 1;
    }
}


std::string BaseNameWithoutExtension(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}


class ConsoleProgress : public ProgressSink {
public:
    ConsoleProgress(std::FILE* err, bool quiet, std::string name) : err_(err), quiet_(quiet), name_(std::move(name)) {
        tty_ = isatty(fileno(err)) != 0;
    }
    ~ConsoleProgress() override { End(); }
    void Progress(const std::string& text, int page, int pages) override {
        if (quiet_ || pages == 0) return;
        if (tty_) {
            std::fprintf(err_, "\r\033[Kvantrel: %s: %s", name_.c_str(), text.c_str());
            open_ = true;
        } else if (page > 0 && page <= pages) {
            std::fprintf(err_, "vantrel: %s: %s\n", name_.c_str(), text.c_str());
        }
        std::fflush(err_);
    }
    void End() {
        if (open_) std::fputc('\n', err_);
        open_ = false;
    }

private:
    std::FILE* err_;
    bool quiet_;
    bool tty_ = false;
    bool open_ = false;
    std::string name_;
};

ConversionSettings SettingsFrom(const WriterOptions& o) {
    ConversionSettings s;
    s.title = o.title;
    s.subject = o.subject;
    s.author = o.author;
    s.keywords = o.keywords;
    s.creator = o.creatorGiven ? o.creator : std::string();
    s.header = o.header;
    s.footer = o.footer;
    s.watermark = o.watermark;
    s.headerAlign = o.headerAlign;
    s.footerAlign = o.footerAlign;
    s.watermarkPosition = o.watermarkPosition;
    s.watermarkSizeMm = o.watermarkSizeMm;
    s.embedFonts = o.embedFonts;
    s.security = o.security;
    return s;
}

}  // namespace

int RunConvert(const std::vector<std::string>& args, std::FILE* err) {
    WriterOptions options;
    std::vector<std::string> inputs;
    std::string output, folder, pages, passwordFile, limit;
    for (std::size_t i = 0; i < args.size();) {
        std::string error;
        const int used = ParseWriterOption(args, i, options, error);
        if (used < 0) {
            std::fprintf(err, "vantrel convert: %s\n", error.c_str());
            return 2;
        }
        if (used > 0) continue;
        const std::string& a = args[i];
        bool ok = true;
        if (a == "-o" || a == "--output")
            ok = TakeValue(args, i, output, "convert", err);
        else if (a == "-d" || a == "--output-folder")
            ok = TakeValue(args, i, folder, "convert", err);
        else if (a == "--pages")
            ok = TakeValue(args, i, pages, "convert", err);
        else if (a == "--document-password-file")
            ok = TakeValue(args, i, passwordFile, "convert", err);
        else if (a == "--time-limit")
            ok = TakeValue(args, i, limit, "convert", err);
        else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "vantrel convert: unknown option %s\n", a.c_str());
            return 2;
        } else {
            inputs.push_back(args[i++]);
        }
        if (!ok) return 2;
    }
    if (inputs.empty() || output.empty() == folder.empty()) {
        std::fprintf(err, "vantrel convert: give the documents and either -o OUT.pdf or -d FOLDER\n");
        return 2;
    }
    if (!output.empty() && inputs.size() > 1) {
        std::fprintf(err, "vantrel convert: -o takes one input; use -d FOLDER for several\n");
        return 2;
    }
    if (!pages.empty() && pages.find_first_not_of(" ,-0123456789") != std::string::npos) {
        std::fprintf(err,
                     "vantrel convert: the page range \"%s\" is not valid: enter page numbers and/or page ranges "
                     "separated by commas, for example, 1,3,5-12.\n",
                     pages.c_str());
        return 2;
    }
    EngineOptions engineOptions;
    if (!limit.empty()) {
        char* end = nullptr;
        const double seconds = std::strtod(limit.c_str(), &end);
        if (end == limit.c_str() || *end != '\0' || !(seconds >= 1 && seconds <= 86400)) {
            std::fprintf(err, "vantrel convert: --time-limit takes seconds from 1 to 86400\n");
            return 2;
        }
        engineOptions.timeLimitSeconds = seconds;
    }
    std::string password;
    if (!passwordFile.empty() && !ReadDocumentPassword(passwordFile, password, "convert", err)) return 2;
    const SecuritySettings& security = options.security;
    if (!security.encrypt && (security.allowPrint || security.allowCopy || security.allowModify ||
                              !security.userPassword.empty() || !security.ownerPassword.empty())) {
        std::fprintf(err, "vantrel convert: --allow and the password files need --encrypt\n");
        return 2;
    }
    std::vector<std::string> outputs;
    for (const std::string& input : inputs) {
        const std::string target = output.empty() ? folder + "/" + BaseNameWithoutExtension(input) + ".pdf" : output;
        if (input == target || SameFile(input, target)) {
            std::fprintf(err, "vantrel convert: the output %s is the input\n", target.c_str());
            return 2;
        }
        for (const std::string& other : outputs)
            if (other == target) {
                std::fprintf(err, "vantrel convert: two inputs would both be written to %s\n", target.c_str());
                return 2;
            }
        outputs.push_back(target);
    }

    InterruptScope interrupts;
    gInterrupted.store(false);
    engineOptions.cancel = &gInterrupted;
    WordClient engine(engineOptions);
    WarningTally warnings;
    int status = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const std::string& input = inputs[k];
        const std::string problem = InputProblem(input);
        if (!problem.empty()) {
            std::fprintf(err, "vantrel convert: %s %s\n", input.c_str(), problem.c_str());
            status = 1;
            continue;
        }
        ConversionRequest request;
        request.input = input;
        request.output = outputs[k];
        request.pageRange = pages;
        request.documentPassword = password;
        request.replaceOutput = options.force;
        request.settings = SettingsFrom(options);
        ConsoleProgress progress(err, options.quiet, std::filesystem::path(input).filename().string());
        ConversionJob job(engine, &warnings);
        try {
            job.Run(request, gInterrupted, &progress);
            progress.End();
        } catch (const ConversionCancelled&) {
            progress.End();
            std::fprintf(err, "vantrel convert: interrupted; %s was not written\n", request.output.c_str());
            return kExitInterrupted;
        } catch (const EngineError& error) {
            progress.End();
            if (error.kind() == EngineError::Kind::Cancelled) {
                std::fprintf(err, "vantrel convert: interrupted; %s was not written\n", request.output.c_str());
                return kExitInterrupted;
            }
            std::fprintf(err, "vantrel convert: %s\n", error.what());
            status = std::max(status, ExitFor(error));
        } catch (const OutputExists& error) {
            progress.End();
            std::fprintf(err, "vantrel convert: %s; add --force to replace it\n", error.what());
            status = std::max(status, 1);
        } catch (const OutputError& error) {
            progress.End();
            std::fprintf(err, "vantrel convert: %s\n", error.what());
            status = std::max(status, 1);
        } catch (const ConversionError& error) {
            progress.End();
            std::fprintf(err, "vantrel convert: %s\n", error.what());
            status = std::max(status, 1);
        } catch (const PoDoFo::PdfError& error) {
            const int systemError = errno;
            progress.End();
            std::fprintf(err, "vantrel convert: cannot write %s: %s\n", request.output.c_str(),
                         DescribePdfError(error, systemError).c_str());
            status = std::max(status, 1);
        } catch (const std::bad_alloc&) {
            progress.End();
            std::fprintf(err, "vantrel convert: %s: out of memory\n", input.c_str());
            status = std::max(status, 1);
        }
        if (gInterrupted.load()) {
            std::fprintf(err, "vantrel convert: interrupted\n");
            return kExitInterrupted;
        }
    }
    if (!options.quiet)
        for (const std::string& line : warnings.Summary()) std::fprintf(err, "vantrel convert: warning: %s\n", line.c_str());
    if (status == 0 && options.strict && warnings.total() > 0) status = 1;
    return status;
}

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : ValidUtf8(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

// One line of text for the terminal: control characters become blanks.
std::string OneLine(const std::string& text) {
    std::string out = ValidUtf8(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

}  // namespace

int RunFacts(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string input, passwordFile;
    bool json = false;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        if (a == "--json") {
            json = true;
            ++i;
        } else if (a == "--document-password-file") {
            if (!TakeValue(args, i, passwordFile, "facts", err)) return 2;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "vantrel facts: unknown option %s\n", a.c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i++];
        } else {
            std::fprintf(err, "vantrel facts: give one document\n");
            return 2;
        }
    }
    if (input.empty()) {
        std::fputs(kFactsUsage, err);
        return 2;
    }
    std::string password;
    if (!passwordFile.empty() && !ReadDocumentPassword(passwordFile, password, "facts", err)) return 2;
    const std::string problem = InputProblem(input);
    if (!problem.empty()) {
        std::fprintf(err, "vantrel facts: %s %s\n", input.c_str(), problem.c_str());
        return 1;
    }
    InterruptScope interrupts;
    gInterrupted.store(false);
    EngineOptions engineOptions;
    engineOptions.cancel = &gInterrupted;
    DocumentFacts facts;
    try {
        WordClient engine(engineOptions);
        engine.CreateWorkingDocument(input, password);
        facts = engine.ReadDocumentFacts();
        engine.Quit();
    } catch (const EngineError& error) {
        std::fprintf(err, "vantrel facts: %s\n", error.kind() == EngineError::Kind::Cancelled ? "interrupted" : error.what());
        return ExitFor(error);
    }
    if (json) {
        std::fprintf(out, "{\"title\": %s, \"subject\": %s, \"author\": %s, \"keywords\": %s, \"lastAuthor\": %s, \"pages\": %d}\n",
                     JsonString(facts.title).c_str(), JsonString(facts.subject).c_str(), JsonString(facts.author).c_str(),
                     JsonString(facts.keywords).c_str(), JsonString(facts.lastAuthor).c_str(), facts.pageCount);
    } else {
        std::fprintf(out, "title:       %s\nsubject:     %s\nauthor:      %s\nkeywords:    %s\nlast author: %s\npages:       %d\n",
                     OneLine(facts.title).c_str(), OneLine(facts.subject).c_str(), OneLine(facts.author).c_str(),
                     OneLine(facts.keywords).c_str(), OneLine(facts.lastAuthor).c_str(), facts.pageCount);
    }
    return 0;
}

int RunCapture(const std::vector<std::string>& args, std::FILE* err) {
    std::string input, folder, pages, passwordFile;
    bool force = false, quiet = false;
    for (std::size_t i = 0; i < args.size();) {
        const std::string& a = args[i];
        bool ok = true;
        if (a == "-o" || a == "--output-folder")
            ok = TakeValue(args, i, folder, "capture", err);
        else if (a == "--pages")
            ok = TakeValue(args, i, pages, "capture", err);
        else if (a == "--document-password-file")
            ok = TakeValue(args, i, passwordFile, "capture", err);
        else if (a == "--force" || a == "-f") {
            force = true;
            ++i;
        } else if (a == "-q" || a == "--quiet") {
            quiet = true;
            ++i;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "vantrel capture: unknown option %s\n", a.c_str());
            return 2;
        } else if (input.empty()) {
            input = args[i++];
        } else {
            std::fprintf(err, "vantrel capture: give one input\n");
            return 2;
        }
        if (!ok) return 2;
    }
    if (input.empty() || folder.empty()) {
        std::fputs(kCaptureUsage, err);
        return 2;
    }
    const std::string problem = InputProblem(input);
    if (!problem.empty()) {
        std::fprintf(err, "vantrel capture: %s %s\n", input.c_str(), problem.c_str());
        return 1;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(err, "vantrel capture: %s is not a folder\n", folder.c_str());
        return 2;
    }
    std::string password;
    if (!passwordFile.empty() && !ReadDocumentPassword(passwordFile, password, "capture", err)) return 2;

    InterruptScope interrupts;
    gInterrupted.store(false);
    // A PDF is read as it is; anything else goes through the engine first.
    char head[5] = {};
    {
        const int fd = OpenRegularFileDescriptor(input);
        if (fd >= 0) {
            if (read(fd, head, 4) < 0) head[0] = 0;
            close(fd);
        }
    }
    std::string pdfPath = input;
    std::optional<PrivateFolder> scratch;  // the engine's PDF of a Word document
    WarningTally warnings;
    try {
        if (std::string(head, 4) != "%PDF") {
            scratch.emplace("layout.pdf");
            pdfPath = scratch->file();
            EngineOptions engineOptions;
            engineOptions.cancel = &gInterrupted;
            WordClient engine(engineOptions);
            engine.CreateWorkingDocument(input, password);
            engine.ExportPdf(pdfPath);
            engine.Quit();
        }
        EnginePdf pdf(pdfPath);
        PageSelection selection;
        selection.pageCount = pdf.pageCount();
        if (!pages.empty()) {
            selection.mode = 1;
            selection.pages = ParsePageRange(pages, selection.pageCount);
        }
        int written = 0;
        for (int n = 1; n <= pdf.pageCount(); ++n) {
            if (gInterrupted.load()) break;
            if (!selection.isPageSelected(n)) continue;
            char name[32];
            std::snprintf(name, sizeof name, "/page-%04d.emf", n);
            const std::vector<std::uint8_t> bytes = pdf.CapturePage(n - 1, &warnings, input + " page " + std::to_string(n));
            PendingOutput file(folder + name);
            {
                const int fd = open(file.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                std::size_t done = 0;
                while (fd >= 0 && done < bytes.size()) {
                    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
                    if (w <= 0) break;
                    done += std::size_t(w);
                }
                const bool good = fd >= 0 && done == bytes.size() && close(fd) == 0;
                if (!good) throw OutputError("cannot write " + folder + name + ": " + PlainError(errno));
            }
            file.Commit(force);
            ++written;
            if (!quiet && isatty(fileno(err))) std::fprintf(err, "\r\033[Kvantrel: page %d of %d", n, pdf.pageCount());
        }
        if (!quiet && isatty(fileno(err))) std::fputc('\n', err);
        if (gInterrupted.load()) {
            std::fprintf(err, "vantrel capture: interrupted\n");
            return kExitInterrupted;
        }
        if (!quiet) std::fprintf(err, "vantrel capture: %d %s written to %s\n", written, written == 1 ? "page" : "pages", folder.c_str());
    } catch (const PdfReadError& error) {
        std::fprintf(err, "vantrel capture: %s %s\n", input.c_str(), error.what());
        return 1;
    } catch (const EngineError& error) {
        std::fprintf(err, "vantrel capture: %s\n", error.kind() == EngineError::Kind::Cancelled ? "interrupted" : error.what());
        return ExitFor(error);
    } catch (const OutputExists& error) {
        std::fprintf(err, "vantrel capture: %s; add --force to replace it\n", error.what());
        return 1;
    } catch (const OutputError& error) {
        std::fprintf(err, "vantrel capture: %s\n", error.what());
        return 1;
    }
    if (!quiet)
        for (const std::string& line : warnings.Summary()) std::fprintf(err, "vantrel capture: warning: %s\n", line.c_str());
    return 0;
}

// The engine in its box: no network, no foreign files, every call bounded, memory capped,
// nothing left behind; and which files are let in at all.
#include "conversion_job.h"
#include "output_sink.h"
#include "document_signature.h"
#include "docx_builder.h"
#include "engine_options.h"
#include "office_process.h"
#include "pdf_inspection.h"
#include "test_files.h"
#include "test_fonts.h"
#include "warnings.h"
#include "word_client.h"

#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vantrel;


namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A listening socket on a free loopback port that counts who connects to it.
class CountingServer {
public:
    CountingServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) continue;
                ++connections_;
                close(client);
            }
        });
    }
    ~CountingServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

std::string Link(const std::string& id, int n) {
    return "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"" + std::to_string(n) +
           "\" name=\"p" + std::to_string(n) +
           "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
           "<pic:nvPicPr><pic:cNvPr id=\"" + std::to_string(n) + "\" name=\"p" + std::to_string(n) +
           "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:link=\"" + id +
           "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
           "<a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr></pic:pic></a:graphicData>"
           "</a:graphic></wp:inline></w:drawing></w:r></w:p>";
}

int ImagesIn(const std::string& pdf) {
    PoDoFo::PdfMemDocument doc(pdf.c_str());
    int images = 0;
    for (int i = 0; i < doc.GetPageCount(); ++i) {
        PoDoFo::PdfObject* resources = doc.GetPage(i)->GetResources();
        PoDoFo::PdfObject* xobjects = resources != nullptr ? resources->GetIndirectKey("XObject") : nullptr;
        if (xobjects != nullptr) images += int(xobjects->GetDictionary().GetKeys().size());
    }
    return images;
}

std::string Link(const std::string& path) {
    char target[4096] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, std::size_t(n)) : std::string();
}

// A document linking its pictures to a local server, to a file beside the test and to a
// host name that does not exist: none is fetched, looked up or read, the engine draws
// its placeholder, and each is named in a warning. The office sits in namespaces of its
// own (network, file system) and sees none of our files.
TEST(EngineSandbox, LinkedPicturesReachNothing) {
    TempDir dir;
    CountingServer server;
    const std::string local = dir.Write("secret.png", SolidPng(20, 20, 200, 0, 0));
    const std::string web = "http://127.0.0.1:" + std::to_string(server.port()) + "/x.png?leak=ssrf";
    DocxParts parts;
    parts.body = Paragraph("Linked pictures") + Link("rWeb", 1) + Link("rFile", 2) + Link("rName", 3) +
                 SectionProperties(612, 792, false, false);
    parts.externalImages = {{"rWeb", web}, {"rFile", "file://" + local}, {"rName", "http://vantrel-probe.invalid/y.png"}};
    const std::string input = dir.Write("linked.docx", MakeDocx(parts));

    WordClient engine(TestEngineOptions());
    WarningTally warnings;
    ConversionJob job(engine, TestFontLibrary(), &warnings);
    ConversionRequest request;
    request.input = input;
    const std::string output = (dir.path() / "linked.pdf").string();
    std::atomic<bool> cancel{false};
    {
        FileOutput sink(output, "", false);
        job.Run(request, sink, cancel, nullptr);
    }
    EXPECT_EQ(server.connections(), 0);
    EXPECT_EQ(ImagesIn(output), 0);
    EXPECT_EQ(warnings.count(WarningKind::LinkedPicture), 3u);
    std::string said;
    for (const std::string& line : warnings.Summary()) said += line + "\n";
    for (const std::string& link : {web, "file://" + local, std::string("http://vantrel-probe.invalid/y.png")})
        EXPECT_NE(said.find("linked picture " + link + " not loaded (" + input + ")"), std::string::npos) << said;
    // Under --strict the same warnings keep the PDF from being written, and nothing is
    // left beside it.
    request.options.strict = true;
    std::filesystem::create_directories(dir.path() / "strict");
    try {
        FileOutput sink((dir.path() / "strict" / "linked.pdf").string(), "", false);
        job.Run(request, sink, cancel, nullptr);
        ADD_FAILURE() << "written under --strict";
    } catch (const ConversionError& error) {
        EXPECT_NE(std::string(error.what()).find("linked.pdf was not written (--strict): linked picture "),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "strict"));

    if (!SandboxProblemHere().empty()) GTEST_SKIP() << SandboxProblemHere();
    const std::vector<int> office = engine.officeProcessIds();
    ASSERT_GE(office.size(), 2u);
    const std::string proc = "/proc/" + std::to_string(office.back());
    EXPECT_NE(Link(proc + "/ns/net"), Link("/proc/self/ns/net"));
    EXPECT_NE(Link(proc + "/ns/mnt"), Link("/proc/self/ns/mnt"));
    EXPECT_FALSE(std::filesystem::exists(proc + "/root" + dir.path().string()));
    EXPECT_FALSE(std::filesystem::exists(proc + "/root/root"));
    EXPECT_FALSE(std::filesystem::exists(proc + "/root/home"));
    std::ifstream passwd(proc + "/root/etc/passwd");
    std::string account;
    std::getline(passwd, account);
    EXPECT_EQ(account.rfind("office:x:", 0), 0u) << account;
}

// Where the sandbox cannot be made, the engine refuses to start and says how to go on.
TEST(EngineSandbox, RefusedWhenItCannotBeMade) {
    TempDir dir;
    const std::string input = dir.Write("a.docx", SampleDocument());
    EngineOptions options;
    options.bubblewrap = (dir.path() / "no-bwrap").string();
    WordClient engine(options);
    try {
        engine.CreateWorkingDocument(input, "");
        ADD_FAILURE() << "started without its sandbox";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.reason(), EngineError::Kind::EngineMissing);
        EXPECT_NE(std::string(error.what()).find("bubblewrap is not installed"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("--no-sandbox"), std::string::npos) << error.what();
    }
    EXPECT_EQ(engine.officeProcessId(), -1);
}

// A command run with its standard error read as it comes.
class RunningCommand {
public:
    RunningCommand(const std::vector<std::string>& args, const std::string& tmpdir) {
        int fds[2];
        pipe2(fds, O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        pid_ = SpawnProgram(args, tmpdir, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        err_ = fds[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~RunningCommand() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(err_);
    }
    pid_t pid() const { return pid_; }
    // Reads standard error until it holds text or seconds pass.
    bool WaitFor(const std::string& text, double seconds) {
        const auto start = Clock::now();
        while (SecondsSince(start) < seconds) {
            Read();
            if (said_.find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits for the end; the exit status (-1 when it did not end within seconds).
    int Wait(double seconds) {
        const auto start = Clock::now();
        int status = 0;
        while (SecondsSince(start) < seconds) {
            Read();
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                Read();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    const std::string& said() const { return said_; }

private:
    void Read() {
        char buffer[4096];
        for (ssize_t n; (n = read(err_, buffer, sizeof buffer)) > 0;) said_.append(buffer, std::size_t(n));
    }
    pid_t pid_ = -1;
    int err_ = -1;
    std::string said_;
};

// The office processes the command started (not its sandbox's helpers).
std::vector<int> Started(pid_t pid) {
    std::vector<int> office;
    for (const pid_t member : OfficeProcess::ProcessTree(pid)) {
        if (member == pid) continue;
        std::ifstream comm("/proc/" + std::to_string(member) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "soffice.bin") office.push_back(member);
    }
    return office;
}

std::vector<std::string> Entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Our pipe links in /tmp of processes that are gone.
std::vector<std::string> PipeLinksOf(pid_t pid) {
    std::vector<std::string> links;
    const std::string prefix = "OSL_PIPE_" + std::to_string(getuid()) + "_vantrel-" + std::to_string(pid) + "-";
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) links.push_back(entry.path().string());
    return links;
}

// An office that stops answering while it starts, and one that stops once the pages are
// made: the run ends within its limits and a few seconds, and leaves no office.
TEST(EngineBounds, StoppedOfficeEndsTheRunInTime) {
    TempDir dir;
    const std::filesystem::path tmp = dir.path() / "tmp";
    std::filesystem::create_directories(tmp);
    DocxParts parts;
    for (int i = 0; i < 6; ++i) parts.body += Paragraph("Page " + std::to_string(i + 1)) + (i < 5 ? PageBreak() : "");
    parts.body += SectionProperties(612, 792, false, false);
    const std::string doc = dir.Write("six.docx", MakeDocx(parts));
    const std::string out = (dir.path() / "six.pdf").string();
    SandboxProblemHere();  // the commands learn it from the environment where it is missing

    // An office stopped at start-up is killed at the start's limit (10 s) and started once
    // more: the document is converted when that one runs; when it is stopped too, the
    // run fails on the engine, not on the document. (The limit leaves a fresh office room to
    // start also in a sanitizer build under load.)
    const struct {
        const char* name;
        double stoppedSeconds;  // every office process is stopped as it appears, this long
        int status;
    } startups[] = {{"stopped at the first start-up", 3, 0}, {"stopped at both start-ups", 14, 1}};
    for (const auto& c : startups) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(out);
        const auto start = Clock::now();
        RunningCommand run({VANTREL_BINARY, "convert", doc, "-o", out, "--start-limit", "10"}, tmp.string());
        while (SecondsSince(start) < c.stoppedSeconds)
            for (const int pid : Started(run.pid())) kill(pid, SIGSTOP);
        const int status = run.Wait(90);
        EXPECT_EQ(status, c.status) << run.said();
        EXPECT_LT(SecondsSince(start), c.status == 0 ? 45.0 : 30.0) << run.said();
        EXPECT_EQ(std::filesystem::exists(out), c.status == 0);
        if (c.status != 0) {
            EXPECT_NE(run.said().find("did not start within 10 s"), std::string::npos) << run.said();
            EXPECT_NE(run.said().find("tried twice"), std::string::npos) << run.said();
            EXPECT_EQ(run.said().find("stopped the engine"), std::string::npos) << run.said();
        }
    }
    {
        SCOPED_TRACE("stopped after the pages");
        const auto start = Clock::now();
        RunningCommand run({VANTREL_BINARY, "convert", doc, "-o", out, "--time-limit", "20"}, tmp.string());
        ASSERT_TRUE(run.WaitFor("Converting... page 1", 60)) << run.said();
        const std::vector<int> office = Started(run.pid());
        for (const int pid : office) kill(pid, SIGSTOP);
        const int status = run.Wait(60);
        EXPECT_EQ(status, 0) << run.said();
        EXPECT_LT(SecondsSince(start), 35.0) << run.said();
        EXPECT_EQ(RunCommand("qpdf --check " + Quote(out)).status, 0);
        for (const int pid : office) EXPECT_NE(kill(pid, 0), 0) << "office process " << pid << " outlived the run";
    }
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
}

// A killed run (SIGKILL: nothing of ours runs) leaves its folders, pipe links and the
// hidden part of its PDF; the next run takes them away. The office dies with it.
TEST(Leftovers, WhatAKilledRunLeftIsRemovedByTheNext) {
    TempDir dir;
    const std::filesystem::path tmp = dir.path() / "tmp";
    const std::filesystem::path out = dir.path() / "out";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(out);
    DocxParts parts;
    for (int i = 0; i < 40; ++i) parts.body += Paragraph("Page " + std::to_string(i + 1)) + (i < 39 ? PageBreak() : "");
    parts.body += SectionProperties(612, 792, false, false);
    const std::string doc = dir.Write("long.docx", MakeDocx(parts));
    const std::string pdf = (out / "long.pdf").string();
    SandboxProblemHere();

    pid_t killed = -1;
    std::vector<int> office;
    {
        RunningCommand run({VANTREL_BINARY, "convert", doc, "-o", pdf}, tmp.string());
        ASSERT_TRUE(run.WaitFor("Converting... page 3", 60)) << run.said();
        killed = run.pid();
        office = Started(killed);
        kill(killed, SIGKILL);
        run.Wait(10);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const int pid : office) EXPECT_NE(kill(pid, 0), 0) << "office process " << pid << " outlived its run";
    EXPECT_FALSE(Entries(tmp).empty());
    ASSERT_EQ(Entries(out).size(), 1u);  // the hidden part of the PDF
    EXPECT_EQ(Entries(out).front().rfind(".long.pdf.vantrel-" + std::to_string(killed) + "-", 0), 0u);
    EXPECT_FALSE(SandboxProblemHere().empty() ? false : PipeLinksOf(killed).empty());

    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // what is older than a moment counts as left
    RunningCommand again({VANTREL_BINARY, "convert", "-q", doc, "-o", pdf, "--pages", "1"}, tmp.string());
    EXPECT_EQ(again.Wait(120), 0) << again.said();
    EXPECT_EQ(Entries(tmp), std::vector<std::string>{});
    EXPECT_EQ(Entries(out), std::vector<std::string>{"long.pdf"});
    EXPECT_EQ(PipeLinksOf(killed), std::vector<std::string>{});
}

// What is left of an office whose run is gone (a sandbox's first process waiting for the
// parent that was killed while it made the sandbox) is ended by the next engine client;
// what belongs to a run that is still there is not.
TEST(Leftovers, OfficesOfGoneRunsAreEnded) {
    const pid_t gone = SpawnProgram({"true"}, "", nullptr);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    auto office = [](pid_t run) {
        const std::string accept = "--accept=pipe,name=vantrel-" + std::to_string(run) + "-12;urp;StarOffice.ComponentContext";
        // A shell that stays itself (a script that starts another program, as some machines'
        // python3 is, changes its arguments under the test), waiting a second at a time.
        return SpawnProgram({"/bin/sh", "-c", "while :; do sleep 1; done", "office", accept}, "", nullptr);
    };
    const pid_t orphan = office(gone);
    const pid_t kept = office(getppid());  // the test runner: there
    ASSERT_GT(orphan, 0);
    ASSERT_GT(kept, 0);
    // Whatever happens below, neither stays behind the test.
    struct Reaped {
        pid_t pid;
        ~Reaped() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reapKept{kept};
    auto shows = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        const std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return arguments.find("--accept=pipe,name=vantrel-") != std::string::npos;
    };
    // Another test's engine client, starting meanwhile, ends orphans too: one that did so
    // first left this test's orphan a zombie, not yet waited for.
    auto zombie = [](pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(in, line);
        const std::size_t paren = line.rfind(')');
        return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
    };
    // Their arguments are in place once the program runs: waited for, however slow the
    // machine.
    const auto until = Clock::now() + std::chrono::seconds(60);
    bool ready = false;
    while (!ready && Clock::now() < until) {
        ready = (zombie(orphan) || shows(orphan)) && shows(kept);
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ready);
    // Ended here, or (a zombie now) by another client while this one looked.
    const int ended = OfficeProcess::EndOrphans();
    EXPECT_TRUE(ended >= 1 || zombie(orphan));
    int status = 0;
    EXPECT_EQ(waitpid(orphan, &status, 0), orphan);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    { WordClient engine(TestEngineOptions()); }  // a client looks too, and leaves the rest alone
    EXPECT_EQ(waitpid(kept, &status, WNOHANG), 0) << "a process of a run that is there was ended";
}

// A .docx whose text inflates to a gigabyte: the office is stopped at the memory cap and
// the document refused; the office never held much more than the cap.
TEST(EngineMemory, ZipBombIsRefusedAtTheCap) {
    TempDir dir;
    const std::string bomb = dir.Write("bomb.docx", ZipBombDocx(15'000'000));
    ASSERT_LT(std::filesystem::file_size(bomb), 4u << 20);
    EngineOptions options = TestEngineOptions();
    options.memoryLimitBytes = std::uint64_t(700) << 20;
    options.timeLimitSeconds = 120;
    WordClient engine(options);
    const auto start = Clock::now();
    try {
        engine.CreateWorkingDocument(bomb, "");
        engine.ExportPdf((dir.path() / "bomb.pdf").string());
        ADD_FAILURE() << "the bomb was converted";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.reason(), EngineError::Kind::TooMuchMemory) << error.what();
        EXPECT_NE(std::string(error.what()).find(bomb + " needs more than 700 MiB of memory"), std::string::npos)
            << error.what();
    }
    EXPECT_LT(SecondsSince(start), 100.0);
    EXPECT_LT(engine.peakMemoryBytes(), (std::uint64_t(700) << 20) * 13 / 10);
    EXPECT_EQ(engine.officeProcessId(), -1);
    // The engine goes on with the next document.
    const std::string plain = dir.Write("plain.docx", SampleDocument());
    engine.CreateWorkingDocument(plain, "");
    EXPECT_EQ(engine.PageCount(), 3);
}

// Text as UTF-16 with its byte order mark, as some programs write XML.
std::string Utf16Le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// Every Word format the engine opens is let in by its bytes, whatever its name; the rest
// is refused before the engine sees it.
TEST(DocumentSignature, FormatsByTheirBytes) {
    TempDir dir;
    const std::string head(4096, 'x');
    struct Case {
        std::string bytes;
        DocumentFormat format;
    } cases[] = {
        {"", DocumentFormat::Empty},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + head, DocumentFormat::WordBinary},
        {std::string("\xDB\xA5\x2D\x00", 4) + head, DocumentFormat::WordBinary},                // Word 2.0
        {std::string("\x9B\xA5\x21\x00", 4) + head, DocumentFormat::WordBinary},                // Word 1.x
        {std::string("\x31\xBE\x00\x00\x00\xAB", 6) + head, DocumentFormat::WordBinary},        // Word for DOS
        {std::string("\xFE\x37\x00\x1C", 4) + head, DocumentFormat::WordBinary},                // Word for the Mac
        {"{\\rtf1\\ansi hello}", DocumentFormat::Rtf},
        {"\xEF\xBB\xBF  {\\rtf1 hello}", DocumentFormat::Rtf},
        {"<?xml version=\"1.0\"?><?mso-application progid=\"Word.Document\"?><w:wordDocument xmlns:w=\"x\"/>",
         DocumentFormat::Word2003Xml},
        {Utf16Le("<?xml?><w:wordDocument/>"), DocumentFormat::Word2003Xml},
        {"<?xml version=\"1.0\"?><pkg:package xmlns:pkg=\"p\"><pkg:part pkg:name=\"/word/document.xml\"/></pkg:package>",
         DocumentFormat::FlatOpc},
        {"<?xml version=\"1.0\"?><office:document office:mimetype=\"application/vnd.oasis.opendocument.text\"/>",
         DocumentFormat::OpenDocumentText},
        {"<html><body>a web page named .doc</body></html>", DocumentFormat::Unknown},
        {"<?xml version=\"1.0\"?><svg/>", DocumentFormat::Unknown},
        {"\x89PNG\r\n\x1a\n" + head, DocumentFormat::Unknown},
        {"plain text", DocumentFormat::Unknown},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = dir.Write("file" + std::to_string(++n) + ".doc", c.bytes);
        EXPECT_EQ(int(SniffDocumentFormat(path)), int(c.format)) << "case " << n;
    }
}

}  // namespace

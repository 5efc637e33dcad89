#include "office_process.h"

#include <fontconfig/fontconfig.h>

#include <array>

#include "engine_file_name.h"
#include "stand_in_faces.h"
#include "file_bytes.h"
#include "pending_output.h"
#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

namespace vantrel {

namespace {

// Where the office's folders appear inside the sandbox.
constexpr const char* kInside = "/vantrel";
constexpr const char* kInbox = "/documents";  // where the sandbox shows the inbox
// The descriptors that carry the sandbox's user and group entries (the office names its
// pipes after the user; nothing else of the machine's accounts is shown).
constexpr int kPasswdFd = 10, kGroupFd = 11;

std::string PercentEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool Exists(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0;
}

// The office's own settings, in its profile before it first starts: macros never run,
// content linked from outside the document (pictures, OLE links) is never loaded, links
// and fields are not updated.
constexpr const char* kOfficeSettings = R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="MacroSecurityLevel" oor:op="fuse"><value>3</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="DisableMacrosExecution" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Security/Scripting"><prop oor:name="BlockUntrustedRefererLinks" oor:op="fuse"><value>true</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Link" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Writer/Content/Update"><prop oor:name="Field" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
)";

// The version of the office a profile last ran, as the installation names its product's
// version (such as 7.4; read from its configuration, where a Debian install keeps it in
// share/.registry and others in share/registry); empty when it cannot be read. A profile
// that has not met this version makes the office run a round of graphics self-tests at
// its start: seconds of every engine's start on a small machine.
std::string InstalledVersion(const std::string& programFolder) {
    const std::string key = "<prop oor:name=\"ooSetupVersion\">";
    for (const char* file : {"/../share/.registry/main.xcd", "/../share/registry/main.xcd"}) {
        std::vector<std::uint8_t> bytes;
        if (!ReadWholeFile(programFolder + file, bytes, std::uint64_t(64) << 20)) continue;
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const std::size_t at = text.find(key);
        if (at == std::string_view::npos) continue;
        const std::size_t open = text.find("<value>", at);
        if (open == std::string_view::npos || open > at + 256) return {};
        const std::size_t start = open + 7, end = text.find('<', start);
        if (end == std::string::npos || end - start > 16) return {};
        const std::string version(text.substr(start, end - start));
        const bool plain = !version.empty() && version.find_first_not_of("0123456789.") == std::string::npos;
        return plain ? version : std::string();
    }
    return {};
}

// The profile's settings: ours, and the version of the office it has met.
// Faces of today's Office documents that no installed face matches by name or metrics:
// each laid out in the installed face whose advance widths come closest to the widths
// Word's own PDFs carry for it (scripts/face-widths.py over the Word-made corpus: the
// error of a line's length, and the mean error per character). Only where the face itself
// is not installed (the engine applies only the table's "always" pairs, so the pairs are
// made for faces missing here). Without them the engine falls back to DejaVu Sans, 14.7 % wider than
// Aptos, and every line breaks elsewhere.
// Aptos's lines are also farther apart than Liberation Sans's (ascent and descent 1.221 em
// against 1.149): where the profile holds faces made for it (Liberation Sans with Aptos's
// vertical metrics, see stand_in_faces.h), Aptos is laid out in those.
struct FaceStandIn {
    const char* face;
    const char* standIn;
    int made = -1;  // the family of kMadeFamilies laid out with when the profile has it, or -1
};
constexpr FaceStandIn kFaceStandIns[] = {
    {"Aptos", "Liberation Sans", 0},          // line 0.1 %, per character 7.0 % (Carlito 6.6 %, 7.5 %)
    {"Aptos Display", "Liberation Sans", 0},  // Aptos's display cut: too few characters measured alone
    {"Segoe UI", "Liberation Sans", 2},       // line 0.2 %, per character 10.1 % (DejaVu Sans 14.9 %)
    {"Verdana", "DejaVu Sans", 1},            // line 0.7 %, per character 2.7 %; bold 1.0 %, italic 0.9 %
};

}  // namespace

StandInFace StandInFaceFor(const std::string& face) {
    for (const FaceStandIn& pair : kFaceStandIns)
        if (face == pair.face) return {pair.standIn, pair.made >= 0 ? kMadeFamilies[pair.made].family : std::string()};
    return {};
}

namespace {

// Whether fontconfig knows a face of that family.
bool FamilyInstalled(const char* family) {
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, reinterpret_cast<const FcChar8*>(family), nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = pattern != nullptr && objects != nullptr ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool found = set != nullptr && set->nfont > 0;
    if (set != nullptr) FcFontSetDestroy(set);
    if (objects != nullptr) FcObjectSetDestroy(objects);
    if (pattern != nullptr) FcPatternDestroy(pattern);
    return found;
}

// The engine's font replacement table, set to the pairs of kFaceStandIns whose face is
// not installed; made: which of kMadeFamilies the profile holds.
std::string FaceStandInSettings(const std::array<bool, 3>& made) {
    std::string items =
        "<item oor:path=\"/org.openoffice.Office.Common/Font/Substitution\"><prop oor:name=\"Replacement\" "
        "oor:op=\"fuse\"><value>true</value></prop></item>\n";
    int n = 0;
    for (const FaceStandIn& pair : kFaceStandIns) {
        if (FamilyInstalled(pair.face)) continue;
        items += "<item oor:path=\"/org.openoffice.Office.Common/Font/Substitution/FontPairs\"><node oor:name=\"_" +
                 std::to_string(n++) +
                 "\" oor:op=\"replace\"><prop oor:name=\"Always\" oor:op=\"fuse\"><value>true</value></prop>"
                 "<prop oor:name=\"OnScreenOnly\" oor:op=\"fuse\"><value>false</value></prop>"
                 "<prop oor:name=\"ReplaceFont\" oor:op=\"fuse\"><value>" +
                 std::string(pair.face) + "</value></prop><prop oor:name=\"SubstituteFont\" oor:op=\"fuse\"><value>" +
                 (pair.made >= 0 && made[std::size_t(pair.made)] ? kMadeFamilies[pair.made].family : std::string(pair.standIn)) +
                 "</value></prop></node></item>\n";
    }
    return items;
}

std::string OfficeSettings(const std::string& programFolder, const std::array<bool, 3>& made) {
    std::string settings = kOfficeSettings;
    settings += FaceStandInSettings(made);
    if (const std::string version = InstalledVersion(programFolder); !version.empty())
        settings += "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                    "oor:op=\"fuse\"><value>" + version + "</value></prop></item>\n";
    return settings + "</oor:items>\n";
}

// The sandbox's view of the machine, read only: the installation and what the office
// reads at start (fonts, its configuration, the dynamic linker's cache).
void AddSystemView(std::vector<std::string>& args) {
    for (const char* path : {"/usr", "/etc/fonts", "/etc/libreoffice", "/etc/ld.so.cache", "/etc/localtime",
                             "/var/cache/fontconfig", "/var/lib/libreoffice", "/var/spool/libreoffice"}) {
        if (!Exists(path)) continue;
        args.insert(args.end(), {"--ro-bind", path, path});
    }
    // The merged /usr: /bin, /lib and the others are links into it.
    for (const char* link : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
        char target[256] = {};
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0) args.insert(args.end(), {"--symlink", std::string(target, std::size_t(n)), link});
    }
}

// Environment the office sees: its profile as home and temporary folder, the language
// settings of ours (they decide number formats and hyphenation), nothing else.
std::vector<std::pair<std::string, std::string>> OfficeEnvironment(const std::string& profile) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", profile}, {"TMPDIR", profile + "/tmp"}, {"PATH", "/usr/bin:/bin"}};
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE",
                             "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_MEASUREMENT", "TZ"}) {
        if (const char* value = std::getenv(name)) env.emplace_back(name, value);
    }
    return env;
}

// The process and those it started (every thread's children), depth first.
void CollectTree(pid_t pid, std::vector<pid_t>& out, int depth) {
    if (depth > 16 || out.size() > 4096) return;
    out.push_back(pid);
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream children(tasks + "/" + entry->d_name + "/children");
        pid_t child = 0;
        while (children >> child) CollectTree(child, out, depth + 1);
    }
    closedir(dir);
}

void CopyFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw OfficeStartError("cannot read " + from + ": " + PlainError(errno));
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        close(in);
        throw OfficeStartError("cannot make the engine's copy of " + from + ": " + PlainError(error));
    }
    int error = 0;
    for (;;) {
        const ssize_t n = sendfile(out, in, nullptr, 1 << 24);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
    }
    close(in);
    if (close(out) != 0 && error == 0) error = errno;
    if (error != 0) throw OfficeStartError("cannot make the engine's copy of " + from + ": " + PlainError(error));
}

}  // namespace

OfficeProcess::OfficeProcess(bool sandbox, std::string bubblewrap)
    : sandbox_(sandbox), bubblewrap_(std::move(bubblewrap)) {}

OfficeProcess::~OfficeProcess() {
    Kill();
    RemoveLink();
    // The folders go with folder_ (the office's own pipes are inside them).
}

void OfficeProcess::RemoveLink() {
    if (link_.empty()) return;
    unlink(link_.c_str());
    UnregisterTemporaryFile(link_);
    link_.clear();
}

std::string OfficeProcess::SandboxProblem(const std::string& bubblewrap) {
    if (access(bubblewrap.c_str(), X_OK) != 0)
        return "bubblewrap is not installed (no " + bubblewrap + "; Debian's package is bubblewrap)";
    // A sandbox of the kind the office gets, running nothing: it fails where user
    // namespaces are not allowed.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return "cannot try the sandbox: " + PlainError(errno);
    std::vector<std::string> args = {bubblewrap, "--unshare-all", "--die-with-parent", "--new-session"};
    AddSystemView(args);
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev", "--", "/usr/bin/true"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return "cannot try the sandbox: " + PlainError(errno);
    }
    if (child == 0) {
        dup2(pipeFds[1], 2);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    // What it says, for at most a few seconds: a sandbox that cannot be made says so at once.
    std::string said;
    char buffer[512];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool answered = false;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (poll(&p, 1, 100) < 0 && errno != EINTR) break;
        const ssize_t n = (p.revents & (POLLIN | POLLHUP)) ? read(pipeFds[0], buffer, sizeof buffer) : -1;
        if (n > 0 && said.size() < 4096) said.append(buffer, std::size_t(n));
        if (n == 0) {
            answered = true;
            break;
        }
    }
    close(pipeFds[0]);
    if (!answered) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (!answered) return "bubblewrap did not answer within 10 s";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    return "bubblewrap cannot make the sandbox here (" + (said.empty() ? std::string("no reason given") : said) +
           "; user namespaces may be disabled)";
}

void OfficeProcess::MakeFolders() {
    if (folder_) return;
    try {
        folder_ = std::make_unique<PrivateFolder>("", "office");
    } catch (const OutputError& error) {
        throw OfficeStartError(std::string("the office's folder cannot be made: ") + error.what());
    }
    const std::string& root = folder_->path();
    profile_ = root + "/profile";
    pipeFolder_ = root + "/pipe";
    inbox_ = root + "/inbox";
    outbox_ = root + "/outbox";
    for (const std::string& folder : {profile_, profile_ + "/tmp", profile_ + "/user", pipeFolder_, inbox_, outbox_})
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw OfficeStartError("the office's folder cannot be made: " + PlainError(errno));
}

std::string OfficeProcess::Inside(const std::string& folder) const {
    if (!sandbox_) return folder;
    return std::string(kInside) + folder.substr(folder_->path().size());
}

std::vector<std::string> OfficeProcess::Command(const std::string& programFolder) const {
    const std::string profile = Inside(profile_);
    const std::vector<std::string> office = {programFolder + "/soffice.bin",
                                             "--headless",
                                             "--invisible",
                                             "--nologo",
                                             "--norestore",
                                             "--nodefault",
                                             "--nolockcheck",
                                             "--nofirststartwizard",
                                             "-env:UserInstallation=file://" + PercentEncodePath(profile),
                                             "--accept=pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext"};
    if (!sandbox_) return office;
    std::vector<std::string> args = {bubblewrap_, "--unshare-all", "--die-with-parent", "--new-session", "--clearenv"};
    for (const auto& [name, value] : OfficeEnvironment(profile)) args.insert(args.end(), {"--setenv", name, value});
    AddSystemView(args);
    args.insert(args.end(), {"--proc", "/proc", "--dev", "/dev",
                             "--ro-bind-data", std::to_string(kPasswdFd), "/etc/passwd",
                             "--ro-bind-data", std::to_string(kGroupFd), "/etc/group",
                             // The office's /tmp (where it puts its pipes) is a folder of ours.
                             "--bind", pipeFolder_, "/tmp",
                             "--bind", profile_, profile,
                             "--ro-bind", inbox_, kInbox,
                             "--bind", outbox_, Inside(outbox_),
                             "--chdir", "/", "--"});
    args.insert(args.end(), office.begin(), office.end());
    return args;
}

void OfficeProcess::Launch(const std::string& programFolder) {
    Kill();
    MakeFolders();
    // The profile's settings, before the office first starts on it (it keeps them after).
    const std::string settingsFile = profile_ + "/user/registrymodifications.xcu";
    if (!Exists(settingsFile.c_str())) {
        // The office's fontconfig reads the fonts of its home (the profile) too.
        const std::string fonts = profile_ + "/.local/share/fonts";
        std::array<bool, 3> made{};
        if (mkdir((profile_ + "/.local").c_str(), 0700) == 0 && mkdir((profile_ + "/.local/share").c_str(), 0700) == 0 &&
            mkdir(fonts.c_str(), 0700) == 0)
            for (const FaceStandIn& pair : kFaceStandIns)
                if (pair.made >= 0 && !made[std::size_t(pair.made)] && !FamilyInstalled(pair.face))
                    made[std::size_t(pair.made)] = WriteMadeFamily(kMadeFamilies[pair.made], fonts);
        std::ofstream settings(settingsFile, std::ios::binary);
        settings << OfficeSettings(programFolder, made);
        if (!settings.flush()) throw OfficeStartError("the office's settings cannot be written");
    }
    std::random_device random;
    pipe_ = "vantrel-" + std::to_string(getpid()) + "-" + std::to_string(random()) + std::to_string(random());
    // Our side connects to /tmp/OSL_PIPE_<uid>_<name>; in the sandbox that name is a link
    // to the socket the office makes in its /tmp, a folder of ours.
    const std::string socket = "OSL_PIPE_" + std::to_string(getuid()) + "_" + pipe_;
    RemoveLink();  // the pipe of an office started before
    if (!RegisterTemporaryFile("/tmp/" + socket)) throw OfficeStartError(CleanupTableFull("the office's pipe link").what());
    link_ = "/tmp/" + socket;
    if (sandbox_ && symlink((pipeFolder_ + "/" + socket).c_str(), link_.c_str()) != 0) {
        const int error = errno;
        RemoveLink();
        throw OfficeStartError("cannot make the office's pipe link /tmp/" + socket + ": " + PlainError(error));
    }

    std::vector<std::string> args = Command(programFolder);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::vector<std::pair<std::string, std::string>> env = OfficeEnvironment(profile_);
    const std::string passwd = "office:x:" + std::to_string(getuid()) + ":" + std::to_string(getgid()) +
                               "::" + Inside(profile_) + ":/bin/false\n";
    const std::string group = "office:x:" + std::to_string(getgid()) + ":\n";

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw OfficeStartError("cannot start the office: " + PlainError(errno));
    if (child == 0) {
        // The office never outlives us, however we end.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        setpgid(0, 0);  // Ctrl-C on the terminal reaches us, not the office
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        if (!sandbox_) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        } else {
            // The account entries reach bubblewrap as the contents of two descriptors.
            auto give = [](int target, const std::string& text) {
                int fds[2];
                if (pipe(fds) != 0) _exit(127);
                if (write(fds[1], text.data(), text.size()) != ssize_t(text.size())) _exit(127);
                close(fds[1]);
                if (fds[0] != target) {
                    if (dup2(fds[0], target) < 0) _exit(127);
                    close(fds[0]);
                }
            };
            give(kPasswdFd, passwd);
            give(kGroupFd, group);
        }
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = child;
    exitStatus_ = -1;
    if (!RegisterChildProcess(pid_)) {
        // An office the signal path would not know of must not run.
        Kill();
        throw OfficeStartError(CleanupTableFull("the office's process").what());
    }
}

std::string OfficeProcess::ConnectString() const {
    return "uno:pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext";
}

void OfficeProcess::Reap(bool wait) {
    if (pid_ <= 0) return;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        exitStatus_ = r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        UnregisterChildProcess(pid_);
        pid_ = -1;
    }
}

bool OfficeProcess::Running() {
    Reap(false);
    return pid_ > 0;
}

void OfficeProcess::Stop(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Kill();
}

void OfficeProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap(true);
    exitStatus_ = -1;
}

std::vector<pid_t> OfficeProcess::ProcessTree(pid_t pid) {
    std::vector<pid_t> tree;
    if (pid > 0) CollectTree(pid, tree, 0);
    return tree;
}

int OfficeProcess::EndOrphans() {
    int ended = 0;
    const uid_t uid = getuid();
    const pid_t self = getpid();
    const std::string_view marker = "--accept=pipe,name=vantrel-";
    // A process's arguments, separated by NULs, read up to a bound: any process may have
    // written them (an office's, with the sandbox's before them, take about 1.4 KB).
    std::vector<char> buffer(64 * 1024);
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 1 || pid == self) continue;
        const std::string folder = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0 || st.st_uid != uid) continue;
        std::ifstream in(folder + "/cmdline", std::ios::binary);
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::string_view arguments(buffer.data(), std::size_t(in.gcount()));
        pid_t owner = 0;
        for (std::size_t at = 0; at < arguments.size();) {
            const std::size_t next = std::min(arguments.find('\0', at), arguments.size());
            const std::string_view argument = arguments.substr(at, next - at);
            if (argument.substr(0, marker.size()) == marker) {
                owner = static_cast<pid_t>(std::atol(std::string(argument.substr(marker.size())).c_str()));
                break;
            }
            at = next + 1;
        }
        if (owner <= 0 || owner == self) continue;
        if (kill(owner, 0) == 0 || errno != ESRCH) continue;  // its run is still there
        if (kill(pid_t(pid), SIGKILL) == 0) ++ended;
    }
    closedir(proc);
    return ended;
}

std::uint64_t OfficeProcess::ResidentBytes(pid_t pid) {
    std::uint64_t total = 0;
    for (const pid_t member : ProcessTree(pid)) {
        std::ifstream statm("/proc/" + std::to_string(member) + "/statm");
        std::uint64_t size = 0, resident = 0;
        if (statm >> size >> resident) total += resident * std::uint64_t(sysconf(_SC_PAGESIZE));
    }
    return total;
}

std::string OfficeProcess::Admit(const std::string& path, const std::string& name) {
    MakeFolders();
    Dismiss();
    // The copy keeps the document's extension: it helps the engine tell the format.
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() > 8 || extension.find_first_not_of(".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
                                    std::string::npos)
        extension.clear();
    const std::string file = EngineFileName(name, extension);
    admitted_ = inbox_ + "/" + file;
    CopyFile(path, admitted_);
    return InboxInside() + "/" + file;
}

std::string OfficeProcess::InboxInside() const { return sandbox_ ? kInbox : inbox_; }

void OfficeProcess::Dismiss() {
    if (admitted_.empty()) return;
    unlink(admitted_.c_str());
    admitted_.clear();
}

OfficeProcess::OutboxPlace OfficeProcess::OutboxFile(const std::string& name) const {
    return {Inside(outbox_) + "/" + name, outbox_ + "/" + name};
}

}  // namespace vantrel

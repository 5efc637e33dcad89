#include "office_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::string TemporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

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

}  // namespace

OfficeProcess::~OfficeProcess() {
    Kill();
    // The office's listening pipe stays as a socket file in /tmp when the office is
    // killed or restarts itself: the names are ours alone.
    for (const std::string& pipe : pipes_) unlink(("/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + pipe).c_str());
    if (!profile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
}

void OfficeProcess::Launch(const std::string& programFolder) {
    Kill();
    if (profile_.empty()) {
        std::string pattern = TemporaryRoot() + "/vantrel-office-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder for the office: " + std::string(std::strerror(errno)));
        profile_ = buffer.data();
        // The office's own temporary files go below the profile too, so that they go with it.
        mkdir((profile_ + "/tmp").c_str(), 0700);
    }
    std::random_device random;
    pipe_ = "vantrel-" + std::to_string(getpid()) + "-" + std::to_string(random()) + std::to_string(random());
    pipes_.push_back(pipe_);

    const std::string program = programFolder + "/soffice.bin";
    std::vector<std::string> args = {program,
                                     "--headless",
                                     "--invisible",
                                     "--nologo",
                                     "--norestore",
                                     "--nodefault",
                                     "--nolockcheck",
                                     "--nofirststartwizard",
                                     "-env:UserInstallation=file://" + PercentEncodePath(profile_),
                                     "--accept=pipe,name=" + pipe_ + ";urp;StarOffice.ComponentContext"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start the office: " + std::string(std::strerror(errno)));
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
        setenv("TMPDIR", (profile_ + "/tmp").c_str(), 1);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    pid_ = child;
    exitStatus_ = -1;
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

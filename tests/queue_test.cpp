// The work queue as its users meet it: a real nats-server with JetStream on a free loopback
// port, real `vantrel worker` processes with real engines, `vantrel submit` and `fetch`.
#include "docx_builder.h"
#include "job_queue.h"
#include "object_store.h"
#include "pdf_inspection.h"
#include "test_certificates.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <nats/nats.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

using namespace vantrel;

namespace {

using namespace std::chrono_literals;

// A file that is missing or cannot be opened gives an empty string, so a log can be polled before
// its program has created it.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program running in the background, its standard error in a file; killed (and waited
// for) when the test ends.
class Background {
public:
    Background(const std::vector<std::string>& args, const std::filesystem::path& log,
               const std::filesystem::path& tmp = {})
        : log_(log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The file actions run in the child, in this order: standard output is thrown away and
        // standard error appended to the log.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_ = SpawnProgram(args, tmp.string(), &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { Kill(); }
    // A copy would hold the same process id, and both destructors would kill and wait for it.
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // Says that a process was started and not yet waited for, not that it is still working. One
    // that ended by itself keeps its id reserved until Stop or Kill collects it, so a signal
    // cannot reach a stranger.
    bool running() const { return pid_ > 0; }
    std::string Log() const { return ReadText(log_); }
    // Waits until the log says text (true) or the time is up.
    bool WaitFor(const std::string& text, std::chrono::seconds limit) const {
        // A steady clock keeps the limit right when the system time is changed. Only the log is
        // looked at, so a program that ended early runs the wait to its limit.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // SIGTERM, then the exit status (-1 when it did not end in time).
    int Stop(std::chrono::seconds limit) {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            // With WNOHANG the call returns 0 while the process is running, so the loop can keep
            // to its time limit.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once collected, the id may be given to another process; forgetting it keeps the
                // destructor from killing that one.
                pid_ = -1;
                // A death by signal is reported as shells do, 128 plus the signal: SIGTERM, 15,
                // gives 143. A test that expects 0 therefore asks the program to handle SIGTERM
                // and exit by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        // The id is kept here, so the destructor can still kill a program that did not obey.
        return -1;
    }
    // SIGKILL cannot be caught, so the program gets no chance to finish or hand back its work,
    // which is what the tests of lost workers need. It has ended when this returns, so its log is
    // final. A second call does nothing.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    std::filesystem::path log_;
    pid_t pid_ = -1;
};

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The address was zeroed, so the port asked for is 0 and the system picks a free one;
    // getsockname then tells which. If either call fails, the result is 0.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    // The port has to be released before nats-server can bind it.
    close(fd);
    return port;
}

// nats-server with JetStream and file storage in the test's folder; Restart keeps the
// port and the store.
class NatsServer {
public:
    explicit NatsServer(const TempDir& dir, std::vector<std::string> extra = {})
        : dir_(dir.path()), port_(FreePort()), extra_(std::move(extra)) {
        Start();
    }
    bool ready() const { return ready_; }
    std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
    void Restart() {
        server_->Stop(20s);
        Start();
    }
    void Stop() { server_->Stop(20s); }
    void Start() {
        std::vector<std::string> args = {"nats-server", "-js", "-a", "127.0.0.1", "-p", std::to_string(port_), "-sd",
                                         (dir_ / "store").string()};
        args.insert(args.end(), extra_.begin(), extra_.end());
        server_ = std::make_unique<Background>(args, dir_ / ("nats-" + std::to_string(++starts_) + ".log"));
        ready_ = server_->running() && server_->WaitFor("Server is ready", 20s);
    }

private:
    std::filesystem::path dir_;
    int port_;
    std::vector<std::string> extra_;
    int starts_ = 0;
    bool ready_ = false;
    std::unique_ptr<Background> server_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test itself. It also declares the server in the test's scope, so the server lives
// until the test ends.
#define START_NATS(server, dir)                                                                          \
    NatsServer server(dir);                                                                              \
    if (!server.ready()) GTEST_SKIP() << "nats-server cannot start here (is it installed? "              \
                                         "scripts/install-dependencies.sh installs it)";

std::unique_ptr<Background> StartWorker(const TempDir& dir, const NatsServer& nats, const std::string& name,
                                        std::vector<std::string> options) {
    // A temporary folder for each worker, so a test can check what one worker left behind.
    const std::filesystem::path tmp = dir.path() / ("tmp-" + name);
    std::filesystem::create_directories(tmp);
    std::vector<std::string> args = {VANTREL_BINARY, "worker", "--nats", nats.url()};
    args.insert(args.end(), options.begin(), options.end());
    auto worker = std::make_unique<Background>(args, dir.path() / (name + ".log"), tmp);
    // Returning only after this line is in the log means that tests can submit at once. It is
    // EXPECT because the fatal ASSERT form cannot be used in a function that returns a value.
    EXPECT_TRUE(worker->WaitFor("taking jobs from", 30s)) << worker->Log();
    return worker;
}

// The result is run as a shell command, so callers must quote paths and values themselves.
std::string Vantrel(const std::string& arguments) { return std::string(VANTREL_BINARY) + " " + arguments; }

int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// True only when the marker stands at the very start. A missing file reads as empty and gives
// false.
bool IsPdf(const std::filesystem::path& path) { return ReadText(path).rfind("%PDF-", 0) == 0; }

// The job ids `submit --no-wait` printed, as fetch's arguments.
std::string JobIds(const std::string& printed) {
    // An id counts only with the tab after it, which keeps other hexadecimal text in the output
    // from matching. The tab stays outside the captured group.
    static const std::regex id("([0-9a-f]{32})\t");
    std::string ids;
    // Each id gets a space in front, so the result can be appended directly to a command.
    for (std::sregex_iterator it(printed.begin(), printed.end(), id), end; it != end; ++it) ids += " " + (*it)[1].str();
    return ids;
}

// Several submitters at once, two workers: every job converted once, every PDF written.
// A job's result, waited for up to a minute.
std::optional<JobResult> ResultWithin(JobQueue& queue, const std::string& jobId) {
    std::optional<JobResult> answer;
    for (int i = 0; i < 1200 && !answer; ++i) {
        answer = queue.Result(jobId);
        if (!answer) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return answer;
}

// Several submitters at once, two workers: every job converted once, every PDF written.
TEST(Queue, JobsFromSeveralSubmittersAreConvertedOnce) {
    TempDir dir;
    START_NATS(nats, dir);
    auto first = StartWorker(dir, nats, "w1", {"--jobs", "1"});
    auto second = StartWorker(dir, nats, "w2", {"--jobs", "1"});
    // 3 * 34 = 102 jobs in all, enough work for both workers to get a share.
    constexpr int kSubmitters = 3, kEach = 34;
    // Runs on several threads at once. Each call writes to folders named after its own number, so
    // the submitters share nothing but the queue.
    auto submit = [&](int who) {
        std::string files;
        const std::filesystem::path in = dir.path() / ("in" + std::to_string(who));
        std::filesystem::create_directories(in);
        for (int i = 0; i < kEach; ++i) {
            const std::filesystem::path doc = in / ("doc-" + std::to_string(i) + ".docx");
            std::ofstream(doc, std::ios::binary).write(reinterpret_cast<const char*>(SampleDocument().data()),
                                                        std::streamsize(SampleDocument().size()));
            files += " " + Quote(doc.string());
        }
        return RunCommand(Vantrel("submit -q --nats " + nats.url() + files + " --pages 1 --title 'From " +
                                  std::to_string(who) + "' -d " + Quote((dir.path() / ("out" + std::to_string(who))).string())));
    };
    std::vector<std::future<CommandResult>> submitters;
    // All submitters are started before the first result is waited for; waiting inside this loop
    // would run them one after another.
    for (int who = 0; who < kSubmitters; ++who) submitters.push_back(std::async(std::launch::async, submit, who));
    for (int who = 0; who < kSubmitters; ++who) {
        const CommandResult result = submitters[std::size_t(who)].get();
        EXPECT_EQ(result.status, 0) << result.output;
        for (int i = 0; i < kEach; ++i) {
            const std::filesystem::path pdf = dir.path() / ("out" + std::to_string(who)) / ("doc-" + std::to_string(i) + ".pdf");
            EXPECT_TRUE(IsPdf(pdf)) << pdf;
        }
        const std::string info =
            RunCommand("pdfinfo " + Quote((dir.path() / ("out" + std::to_string(who)) / "doc-0.pdf").string())).output;
        // The title carries the submitter's number, so options mixed up between submitters would
        // show here.
        EXPECT_NE(info.find("From " + std::to_string(who)), std::string::npos) << info;
        EXPECT_NE(info.find("Pages:           1"), std::string::npos) << info;
    }
    const std::string logs = first->Log() + second->Log();
    // Exactly 102 over both logs: a higher count would mean a job converted twice. The submitters
    // have all returned by now, so each result has been delivered.
    EXPECT_EQ(CountOf(logs, ": converted, "), kSubmitters * kEach) << logs;
    // Neither worker may have done everything alone.
    EXPECT_GT(CountOf(first->Log(), ": converted, "), 0);
    EXPECT_GT(CountOf(second->Log(), ": converted, "), 0);
    EXPECT_EQ(first->Stop(60s), 0) << first->Log();
    EXPECT_EQ(second->Stop(60s), 0) << second->Log();
    // Looked at after the worker has exited, when its job folders must all be gone.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "tmp-w1"));
}

// A worker killed with a job in hand: the job goes to the other worker after the ack wait;
// every job has one result.
TEST(Queue, JobsOfAKilledWorkerAreConvertedByAnother) {
    TempDir dir;
    START_NATS(nats, dir);
    // The short ack wait makes the server hand out the killed worker's job again after 3 seconds.
    auto doomed = StartWorker(dir, nats, "doomed", {"--jobs", "1", "--ack-wait", "3"});
    const std::string doc = dir.Write("report.docx", SampleDocument());
    std::string files;
    for (int i = 0; i < 3; ++i) files += " " + Quote(dir.Write("doc" + std::to_string(i) + ".docx", SampleDocument()));
    // With --no-wait the command returns once the jobs are queued and prints their ids, so the
    // worker can be killed while they are open.
    const CommandResult queued = RunCommand(Vantrel("submit --nats " + nats.url() + " --no-wait" + files));
    ASSERT_EQ(queued.status, 0) << queued.output;
    // The kill has to come after a job was taken; before that there would be no delivery to
    // repeat.
    ASSERT_TRUE(doomed->WaitFor(": converting (delivery 1)", 60s)) << doomed->Log();
    doomed->Kill();
    const std::string killedLog = doomed->Log();
    // The ack wait must equal the first worker's, because a worker is refused when the existing
    // consumer has another one.
    auto rescuer = StartWorker(dir, nats, "rescuer", {"--jobs", "1", "--ack-wait", "3"});
    const std::string ids = JobIds(queued.output);
    const CommandResult fetched =
        RunCommand(Vantrel("fetch --nats " + nats.url() + " --wait --timeout 120 -d " + Quote((dir.path() / "out").string()) + ids));
    EXPECT_EQ(fetched.status, 0) << fetched.output << rescuer->Log();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(IsPdf(dir.path() / "out" / ("doc" + std::to_string(i) + ".pdf")));
    // The job the killed worker held came to the rescuer a second time.
    EXPECT_NE(rescuer->Log().find(": converting (delivery 2)"), std::string::npos) << rescuer->Log();
    // The first worker may have finished a job or more before it was killed, so only the sum over
    // both logs is fixed.
    EXPECT_EQ(CountOf(killedLog, ": converted, ") + CountOf(rescuer->Log(), ": converted, "), 3)
        << killedLog << rescuer->Log();
}

// A worker killed with a job on its last delivery: the server stops handing it out, and a
// worker that hears of it gives it up with the reason (dead letter, error result).
TEST(Queue, JobAbandonedOnItsLastDeliveryIsGivenUp) {
    TempDir dir;
    START_NATS(nats, dir);
    // One delivery is the maximum, so the job cannot be handed out again once its worker is gone.
    // Both workers need the same options, as either may take it.
    const std::vector<std::string> options = {"--jobs", "1", "--ack-wait", "2", "--max-deliver", "1"};
    auto doomed = StartWorker(dir, nats, "doomed", options);
    auto other = StartWorker(dir, nats, "other", options);
    const CommandResult queued =
        RunCommand(Vantrel("submit --nats " + nats.url() + " --no-wait " + Quote(dir.Write("lost.docx", SampleDocument()))));
    ASSERT_EQ(queued.status, 0) << queued.output;
    // Whichever took it is killed.
    for (int i = 0; i < 600; ++i) {
        if (doomed->Log().find(": converting") != std::string::npos) {
            doomed->Kill();
            break;
        }
        if (other->Log().find(": converting") != std::string::npos) {
            other->Kill();
            // After the swap, other is the survivor whichever worker was killed, so the checks
            // below need no case distinction.
            std::swap(doomed, other);
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    const CommandResult fetched = RunCommand(Vantrel("fetch --nats " + nats.url() + " --wait --timeout 60 -d " +
                                                     Quote((dir.path() / "out").string()) + JobIds(queued.output)));
    // The fetch itself works, but it brings an error result, and that gives status 1.
    EXPECT_EQ(fetched.status, 1) << fetched.output << other->Log();
    EXPECT_NE(fetched.output.find("lost.docx was given up: its worker stopped in each of its 1 deliveries"),
              std::string::npos)
        << fetched.output;
    EXPECT_NE(other->Log().find("given up"), std::string::npos) << other->Log();
}

// A document that stops the engine each time (past the time limit) is handed back, then
// given up after --max-deliver deliveries with its reason; the worker goes on.
TEST(Queue, DocumentThatStopsTheEngineIsDeadLettered) {
    TempDir dir;
    START_NATS(nats, dir);
    // With a 3 second limit and two deliveries, the endless document is stopped twice and then
    // given up.
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1", "--time-limit", "3", "--max-deliver", "2"});
    const std::string slow = dir.Write("endless.docx", ZipBombDocx(400'000));
    const std::string plain = dir.Write("plain.docx", SampleDocument());
    // Both documents go in one call to a worker that takes one job at a time, so the plain one
    // also shows that the worker survives an engine being stopped.
    const CommandResult result = RunCommand(Vantrel("submit --nats " + nats.url() + " " + Quote(slow) + " " + Quote(plain) +
                                                    " -d " + Quote((dir.path() / "out").string())));
    // One failed document makes the whole command report 1, although the other PDF is written.
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("endless.docx was not converted: it stopped the engine in each of its 2 deliveries"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(IsPdf(dir.path() / "out" / "plain.pdf")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out" / "endless.pdf"));
    EXPECT_NE(worker->Log().find("given up, on the dead-letter subject"), std::string::npos) << worker->Log();
    // The first stop hands the job back, and only the last allowed delivery gives it up, so the
    // log must hold both lines.
    EXPECT_NE(worker->Log().find("handed back after delivery 1 of 2"), std::string::npos) << worker->Log();
}

// The server restarted with jobs queued and with a worker connected: nothing lost, the
// worker back by itself.
TEST(Queue, ServerRestartLosesNothing) {
    TempDir dir;
    START_NATS(nats, dir);
    // The first worker makes the streams, then leaves.
    auto maker = StartWorker(dir, nats, "maker", {"--jobs", "1"});
    EXPECT_EQ(maker->Stop(30s), 0) << maker->Log();
    std::string files;
    for (int i = 0; i < 3; ++i) files += " " + Quote(dir.Write("early" + std::to_string(i) + ".docx", SampleDocument()));
    const CommandResult queued = RunCommand(Vantrel("submit --nats " + nats.url() + " --no-wait" + files));
    ASSERT_EQ(queued.status, 0) << queued.output;
    // No worker is connected during this restart, so the jobs exist only in the server's store on
    // disk.
    nats.Restart();
    ASSERT_TRUE(nats.ready());
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1"});
    // The document queued last, and the worker takes one at a time, so its line stands for the end
    // of all three.
    ASSERT_TRUE(worker->WaitFor("early2.docx: converted", 120s)) << worker->Log();
    nats.Restart();
    ASSERT_TRUE(nats.ready());
    const std::string late = dir.Write("late.docx", SampleDocument());
    const std::string ids = JobIds(queued.output);
    // This submit waits for its PDF, so it can only succeed once the worker has connected again by
    // itself.
    const CommandResult after = RunCommand(Vantrel("submit --nats " + nats.url() + " --timeout 120 " + Quote(late) +
                                                   " -d " + Quote((dir.path() / "out").string())));
    EXPECT_EQ(after.status, 0) << after.output << worker->Log();
    // There is no --wait here: the early results must already be in the store and have come
    // through the second restart.
    const CommandResult fetched =
        RunCommand(Vantrel("fetch --nats " + nats.url() + " -d " + Quote((dir.path() / "out").string()) + ids));
    EXPECT_EQ(fetched.status, 0) << fetched.output;
    for (const char* name : {"early0.pdf", "early1.pdf", "early2.pdf", "late.pdf"})
        EXPECT_TRUE(IsPdf(dir.path() / "out" / name)) << name;
    EXPECT_EQ(worker->Stop(60s), 0) << worker->Log();
}

// A .docx of some 1.2 MB (a stored picture), more than the server's 1 MB messages.
// The message a subject of a stream holds last, as the server gives it (empty when none).
std::string LastMessage(const std::string& url, const std::string& stream, const std::string& subject) {
    natsConnection* nc = nullptr;
    jsCtx* js = nullptr;
    natsMsg* msg = nullptr;
    std::string text;
    if (natsConnection_ConnectTo(&nc, url.c_str()) == NATS_OK && natsConnection_JetStream(&js, nc, nullptr) == NATS_OK &&
        js_GetLastMsg(&msg, js, stream.c_str(), subject.c_str(), nullptr, nullptr) == NATS_OK)
        text.assign(natsMsg_GetData(msg), std::size_t(natsMsg_GetDataLength(msg)));
    natsMsg_Destroy(msg);
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
    return text;
}

std::string Sha256Base64Url(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return Base64Url(digest, sizeof digest);
}

// Documents and PDFs larger than the server's messages (1 MB here) travel in JetStream's
// object store layout: the PDF arrives whole, its entry says what other NATS clients read
// (name, size, chunks, digest), and the job's document is removed once its result is in.
TEST(Queue, LargeFilesTravelInTheObjectStore) {
    TempDir dir;
    START_NATS(nats, dir);
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1"});
    const std::vector<std::uint8_t> document = NoisePictureDocx(1600);
    ASSERT_GT(document.size(), std::size_t(2) << 20);
    QueueOptions options;
    options.url = nats.url();
    JobQueue queue(options, false);
    const std::string id = NewJobId();
    queue.Submit(id, JobMessage{"noise.docx", {{"title", "Large"}}, document});
    std::optional<JobResult> result;
    for (int i = 0; i < 1200 && !result; ++i) {
        result = queue.Result(id);
        if (!result) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(result.has_value()) << worker->Log();
    ASSERT_TRUE(result->converted) << result->message;
    ASSERT_GT(result->pdf.size(), std::size_t(1) << 20);
    const std::string pdf = dir.Write("large.pdf", result->pdf);
    EXPECT_NE(RunCommand("pdfinfo " + Quote(pdf)).output.find("Large"), std::string::npos);
    // The entry as the object store layout has it.
    auto meta = [&](const std::string& name) {
        return LastMessage(nats.url(), "OBJ_VANTREL_OBJECTS",
                           "$O.VANTREL_OBJECTS.M." + Base64Url(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
    };
    const std::string entry = meta("result-" + id);
    EXPECT_EQ(JsonStringMember(entry, "name"), "result-" + id) << entry;
    EXPECT_EQ(JsonStringMember(entry, "bucket"), "VANTREL_OBJECTS") << entry;
    EXPECT_EQ(JsonNumberMember(entry, "size"), (long long)result->pdf.size()) << entry;
    EXPECT_EQ(JsonNumberMember(entry, "chunks"), (long long)((result->pdf.size() + 131071) / 131072)) << entry;
    EXPECT_EQ(JsonStringMember(entry, "digest"), "SHA-256=" + Sha256Base64Url(std::string(result->pdf.begin(), result->pdf.end())));
    for (int i = 0; i < 100 && meta("job-" + id).find("\"deleted\":true") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(meta("job-" + id).find("\"deleted\":true"), std::string::npos) << meta("job-" + id);
    // The command line the same way.
    const std::string input = dir.Write("noise.docx", document);
    const CommandResult sent = RunCommand(Vantrel("submit --nats " + nats.url() + " " + Quote(input) + " -d " +
                                                  Quote((dir.path() / "out").string())));
    EXPECT_EQ(sent.status, 0) << sent.output << worker->Log();
    EXPECT_GT(std::filesystem::file_size(dir.path() / "out" / "noise.pdf"), std::uintmax_t(1) << 20);
    EXPECT_EQ(worker->Stop(30s), 0) << worker->Log();
}

// What is read from the object store is checked against its entry: chunks that do not
// add up, a digest that does not match and an entry past the bound are refused.
TEST(Queue, ObjectStoreEntriesAreChecked) {
    TempDir dir;
    START_NATS(nats, dir);
    natsConnection* nc = nullptr;
    jsCtx* js = nullptr;
    ASSERT_EQ(natsConnection_ConnectTo(&nc, nats.url().c_str()), NATS_OK);
    ASSERT_EQ(natsConnection_JetStream(&js, nc, nullptr), NATS_OK);
    {
        ObjectBucket bucket(js, "CHECKED", "the test's server", 1, 600, true);
        std::vector<std::uint8_t> bytes(300'000);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
        bucket.Put("whole", bytes);
        EXPECT_EQ(bucket.Get("whole", 1 << 20), bytes);
        auto refused = [&](const std::string& name, std::uint64_t bound) {
            try {
                bucket.Get(name, bound);
                return std::string("read");
            } catch (const QueueError& error) {
                return std::string(error.what());
            }
        };
        EXPECT_NE(refused("whole", 1000).find("larger than taken here"), std::string::npos);
        EXPECT_NE(refused("absent", 1 << 20).find("is not in the object store"), std::string::npos);
        // An entry whose digest or size another client wrote wrong.
        const std::string entry = LastMessage(nats.url(), "OBJ_CHECKED", "$O.CHECKED.M." + Base64Url(reinterpret_cast<const std::uint8_t*>("whole"), 5));
        const struct {
            const char* name;
            std::string from, to;
        } tampered[] = {
            {"digest", JsonStringMember(entry, "digest"), "SHA-256=" + Sha256Base64Url("other")},
            {"size", "\"size\":300000", "\"size\":299999"},
        };
        for (const auto& t : tampered) {
            SCOPED_TRACE(t.name);
            std::string wrong = entry;
            wrong.replace(wrong.find(t.from), t.from.size(), t.to);
            const std::string name = std::string("tampered-") + t.name;
            const std::string subject = "$O.CHECKED.M." + Base64Url(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
            natsMsg* msg = nullptr;
            ASSERT_EQ(natsMsg_Create(&msg, subject.c_str(), nullptr, wrong.data(), int(wrong.size())), NATS_OK);
            jsPubAck* ack = nullptr;
            EXPECT_EQ(js_PublishMsg(&ack, js, msg, nullptr, nullptr), NATS_OK);
            jsPubAck_Destroy(ack);
            natsMsg_Destroy(msg);
            const std::string why = refused(name, 1 << 20);
            EXPECT_TRUE(why.find("does not match its entry") != std::string::npos ||
                        why.find("more bytes than its entry says") != std::string::npos)
                << why;
        }
        bucket.Delete("whole");
        EXPECT_NE(refused("whole", 1 << 20).find("was removed"), std::string::npos);
    }
    jsCtx_Destroy(js);
    natsConnection_Destroy(nc);
}

// Flat JSON as the entries hold it: members at the top level only, escapes read.
TEST(Queue, EntryMembers) {
    const std::string json = R"({"options":{"name":"inner","size":5},"name":"a \"quoted\" \u00e9", "size": 42, "neg":-1})";
    EXPECT_EQ(JsonStringMember(json, "name"), "a \"quoted\" \xc3\xa9");
    EXPECT_EQ(JsonNumberMember(json, "size"), 42);
    EXPECT_EQ(JsonNumberMember(json, "neg"), -1);
    EXPECT_EQ(JsonStringMember(json, "missing"), "");
    EXPECT_EQ(JsonNumberMember(json, "name"), -1);
    EXPECT_EQ(Base64Url(reinterpret_cast<const std::uint8_t*>("result-1"), 8), "cmVzdWx0LTE=");
}

// The same from a program's own code: a job put on the queue twice under one id (a retry
// after a timeout) is converted once, and its result read back.
TEST(Queue, LibraryCallsAndOneConversionPerJobId) {
    TempDir dir;
    START_NATS(nats, dir);
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1"});
    QueueOptions options;
    options.url = nats.url();
    JobQueue queue(options, false);
    JobMessage job;
    job.name = "From code.docx";
    job.fields = {{"title", "Made by a library call"}, {"pages", "2-3"}};
    job.document = SampleDocument();
    auto resultOf = [&queue](const std::string& jobId) { return ResultWithin(queue, jobId); };
    const std::string id = NewJobId();
    queue.Submit(id, job);
    queue.Submit(id, job);
    std::optional<JobResult> result = resultOf(id);
    ASSERT_TRUE(result.has_value()) << worker->Log();
    EXPECT_TRUE(result->converted) << result->message;
    EXPECT_EQ(result->pdfName, "From code.pdf");
    EXPECT_EQ(result->pages, 2);
    const std::string pdf = dir.Write("code.pdf", result->pdf);
    EXPECT_NE(RunCommand("pdfinfo " + Quote(pdf)).output.find("Made by a library call"), std::string::npos);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(CountOf(worker->Log(), ": converting"), 1) << worker->Log();
    // Names the worker's own files take in the job's folder are names like any other.
    for (const char* name : {"layout.pdf", "out.pdf", ".lock"}) {
        SCOPED_TRACE(name);
        job.name = name;
        const std::string named = NewJobId();
        queue.Submit(named, job);
        result = resultOf(named);
        ASSERT_TRUE(result.has_value()) << worker->Log();
        EXPECT_TRUE(result->converted) << result->message;
        EXPECT_EQ(result->pages, 2);
    }
    // A job whose fields do not fit is answered with the error, as the service would.
    job.fields = {{"encrypt", "77"}};
    const std::string bad = NewJobId();
    queue.Submit(bad, job);
    result = resultOf(bad);
    ASSERT_TRUE(result.has_value()) << worker->Log();
    EXPECT_FALSE(result->converted);
    EXPECT_EQ(result->kind, "usage");
    EXPECT_NE(result->message.find("encrypt"), std::string::npos) << result->message;
    // Whatever result a worker writes reads back in words: one without a PDF's name (a
    // message that was no job), one with words outside ASCII.
    const struct {
        const char* name;
        JobResult written;
    } results[] = {
        {"no name", {NewJobId(), false, "", 0, {}, "input", "the job is not a Vantrel job"}},
        {"words outside ASCII", {NewJobId(), false, "Größe.pdf", 0, {}, "password", "das Passwort für „Größe“ fehlt"}},
    };
    for (const auto& r : results) {
        SCOPED_TRACE(r.name);
        queue.PublishResult(r.written);
        const std::optional<JobResult> read = queue.Result(r.written.id);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->kind, r.written.kind);
        EXPECT_EQ(read->message, r.written.message);
        EXPECT_EQ(read->pdfName, r.written.pdfName);
    }
}

// What is refused before anything is queued, and the queue's own settings kept.
TEST(Queue, RefusalsAndSettings) {
    TempDir dir;
    START_NATS(nats, dir);
    const std::filesystem::path ready = dir.path() / "ready";
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1", "--ack-wait", "30", "--ready-file", ready.string()});
    for (int i = 0; i < 100 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(ready));
    const std::string doc = dir.Write("a.docx", SampleDocument());
    const struct {
        const char* name;
        std::string command;
        int status;
        std::string says;
    } cases[] = {
        {"no server", Vantrel("submit --nats nats://127.0.0.1:1 " + Quote(doc) + " -d out"), 1, "cannot reach the queue"},
        {"no folder and no --no-wait", Vantrel("submit --nats " + nats.url() + " " + Quote(doc)), 2, "--no-wait"},
        {"a bad option value", Vantrel("submit --nats " + nats.url() + " --encrypt 77 " + Quote(doc) + " --no-wait"), 2,
         "--encrypt"},
        {"not a document", Vantrel("submit --nats " + nats.url() + " " + Quote(dir.Write("n.docx", "text")) + " --no-wait"),
         1, "is not a Word document"},
        {"a title longer than a job carries",
         Vantrel("submit --nats " + nats.url() + " --title " + std::string(30'000, 'T') + std::string(12'000, '\x7f') + " " +
                 Quote(doc) + " --no-wait"),
         2, "--title takes 66000 bytes"},
        {"another ack wait than the consumer has",
         Vantrel("worker --nats " + nats.url() + " --ack-wait 5"), 1, "exists with another ack wait"},
        {"fetch of a job that is not there", Vantrel("fetch --nats " + nats.url() + " -d out 0123456789abcdef"), 1,
         "has no result"},
        {"fetch of something that is not a job id", Vantrel("fetch --nats " + nats.url() + " -d out ../x"), 2,
         "not a job id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = RunCommand("cd " + Quote(dir.path().string()) + " && " + c.command);
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    }
    EXPECT_EQ(worker->Stop(30s), 0) << worker->Log();
    EXPECT_FALSE(std::filesystem::exists(ready));
}

// A server that speaks only TLS: the queue's commands reach it with --nats-ca, and say so
// plainly when they cannot.
TEST(Queue, OverTls) {
    TempDir dir;
    const std::string key = (dir.path() / "key.pem").string(), certificate = (dir.path() / "cert.pem").string();
    const CommandResult made = RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                                          "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                                          Quote(key) + " -out " + Quote(certificate) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    NatsServer nats(dir, {"--tls", "--tlscert", certificate, "--tlskey", key});
    if (!nats.ready()) GTEST_SKIP() << "nats-server cannot start here";
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1", "--nats-ca", certificate});
    const std::string doc = dir.Write("a.docx", SampleDocument());
    const CommandResult sent = RunCommand(Vantrel("submit --nats " + nats.url() + " --nats-ca " + Quote(certificate) +
                                                  " --title 'Over TLS' " + Quote(doc) + " -d " +
                                                  Quote((dir.path() / "out").string())));
    EXPECT_EQ(sent.status, 0) << sent.output << worker->Log();
    EXPECT_NE(RunCommand("pdfinfo " + Quote((dir.path() / "out" / "a.pdf").string())).output.find("Over TLS"),
              std::string::npos);
    const struct {
        const char* name;
        std::string options;
        int status;
        std::string says;
    } cases[] = {
        {"without TLS", "", 1, "cannot reach the queue"},
        {"a CA file that is not there", "--nats-ca " + Quote((dir.path() / "none.pem").string()), 2, "--nats-ca: cannot read"},
        {"a CA file that holds no certificate", "--nats-ca " + Quote(doc), 1, "cannot use the certificates in"},
        {"a certificate without its key", "--nats-ca " + Quote(certificate) + " --nats-cert " + Quote(certificate), 2,
         "--nats-cert and --nats-key go together"},
        {"credentials that are none", "--nats-ca " + Quote(certificate) + " --nats-creds " + Quote(doc), 1,
         "with the credentials in " + doc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result =
            RunCommand(Vantrel("submit --nats " + nats.url() + " " + c.options + " " + Quote(doc) + " --no-wait"));
        EXPECT_EQ(result.status, c.status) << result.output;
        EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
    }
    EXPECT_EQ(worker->Stop(30s), 0) << worker->Log();
}

}  // namespace

// A worker signs the jobs that ask for it with the key it was started with; a job never
// brings a key.
TEST(Queue, WorkersSignWithTheirOwnKey) {
    TempDir dir;
    START_NATS(nats, dir);
    const CertificateFiles signer = MakeCertificate(dir.path(), "worker");
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1", "--sign-cert", signer.certificate, "--sign-key", signer.key});
    QueueOptions options;
    options.url = nats.url();
    JobQueue queue(options, false);
    auto resultOf = [&queue](const std::string& jobId) { return ResultWithin(queue, jobId); };
    JobMessage job;
    job.name = "signed.docx";
    job.fields = {{"sign", "true"}, {"pages", "1"}, {"sign-reason", "Queued"}};
    job.document = SampleDocument();
    const std::string id = NewJobId();
    queue.Submit(id, job);
    const std::optional<JobResult> result = resultOf(id);
    ASSERT_TRUE(result.has_value()) << worker->Log();
    ASSERT_TRUE(result->converted) << result->message;
    const std::string said = RunCommand("pdfsig " + Quote(dir.Write("signed.pdf", result->pdf))).output;
    EXPECT_NE(said.find("Signature is Valid."), std::string::npos) << said;
    EXPECT_NE(said.find("Total document signed"), std::string::npos) << said;
    job.fields = {{"sign", "true"}, {"sign-key", "-----BEGIN PRIVATE KEY-----"}};
    const std::string refused = NewJobId();
    queue.Submit(refused, job);
    const std::optional<JobResult> answer = resultOf(refused);
    ASSERT_TRUE(answer.has_value()) << worker->Log();
    EXPECT_FALSE(answer->converted);
    EXPECT_EQ(answer->kind, "usage");
    EXPECT_NE(answer->message.find("signs only with the key"), std::string::npos) << answer->message;
}

// A job of several documents: version 2 of the job format, one document a part after the
// first; version 1 for one document as before; what does not fit refused.
TEST(Queue, JobsOfSeveralDocumentsInTheirFormat) {
    JobMessage job;
    job.name = "first.docx";
    job.fields = {{"merge", "true"}};
    job.document = {'a', 'b', 'c'};
    job.parts = {{"second report.docx", {'d', 'e'}}, {"third.doc", {}}, {"fourth.docx", {'f'}}};
    const std::vector<std::uint8_t> bytes = EncodeJob(job);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text, "vantrel-job 2\nname first.docx\nfield merge=true\npart 2 second report.docx\npart 0 third.doc\n"
                    "part 1 fourth.docx\n\nabcdef");
    const JobMessage read = DecodeJob(bytes.data(), bytes.size());
    EXPECT_EQ(read.document, job.document);
    ASSERT_EQ(read.parts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read.parts[i].name, job.parts[i].name);
        EXPECT_EQ(read.parts[i].document, job.parts[i].document);
    }
    job.parts.clear();
    const std::vector<std::uint8_t> one = EncodeJob(job);
    EXPECT_EQ(std::string(one.begin(), one.end()), "vantrel-job 1\nname first.docx\nfield merge=true\n\nabc");
    const struct {
        const char* name;
        std::string message;
        const char* says;
    } refused[] = {
        {"parts in a job of one document", "vantrel-job 1\nname a\npart 1 b\n\nxy", "should not have"},
        {"parts larger than the message", "vantrel-job 2\nname a\npart 5 b\n\nxy", "larger than the message"},
        {"a part's size that is no number", "vantrel-job 2\nname a\npart 1x b\n\nxy", "without its size"},
        {"a size past any document", "vantrel-job 2\nname a\npart 99999999999999999999 b\n\nxy", "without its size"},
        {"version 2 without parts", "vantrel-job 2\nname a\n\nxy", "names none after its first"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        try {
            DecodeJob(reinterpret_cast<const std::uint8_t*>(r.message.data()), r.message.size());
            ADD_FAILURE() << "read";
        } catch (const Error& error) {
            EXPECT_NE(std::string(error.what()).find(r.says), std::string::npos) << error.what();
        }
    }
}

// submit --merge: one job, one PDF of the documents, each under a bookmark of its own.
TEST(Queue, SubmitMergesTheDocumentsIntoOnePdf) {
    TempDir dir;
    START_NATS(nats, dir);
    auto worker = StartWorker(dir, nats, "w", {"--jobs", "1"});
    const std::string first = dir.Write("first.docx", SampleDocument());
    const std::string second = dir.Write("second.docx", SampleDocument());
    const std::string out = (dir.path() / "out").string();
    const CommandResult submitted = RunCommand(Vantrel("submit -q --merge --pages 1 --nats " + nats.url() + " " + Quote(first) +
                                                       " " + Quote(second) + " -d " + Quote(out)));
    ASSERT_EQ(submitted.status, 0) << submitted.output << worker->Log();
    const std::string merged = out + "/merged.pdf";
    ASSERT_TRUE(std::filesystem::exists(merged)) << submitted.output;
    EXPECT_NE(RunCommand("pdfinfo " + Quote(merged)).output.find("Pages:           2"), std::string::npos);
    const std::string outline = RunCommand("/usr/bin/python3 -c " + Quote("import pikepdf,sys\nwith pikepdf.open(sys.argv[1]).open_outline() as o: print(len(list(o.root)))") +
                                           " " + Quote(merged)).output;
    EXPECT_EQ(outline, "2\n");
    EXPECT_EQ(CountOf(worker->Log(), "and 1 more: converting"), 1) << worker->Log();
}

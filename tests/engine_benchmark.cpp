// Times Vantrel's conversion against the engine's own PDF export of the same documents,
// with one warm engine, and prints both side by side; "its layout" is the engine's part of
// our conversion alone (the rest is drawing our pages), "its asks" what of that goes to
// asking for the linked pictures after the export (the document's information is read
// while the engine writes); a last line gives the office's
// processor time per document for both.
//   engine_benchmark [--runs N] [--threads N] DOCUMENT...
// --threads: the threads that record pages ahead while each is drawn (default 1; the
// converter gives each document its share of the cores, up to 4).
// With --paced, the engine's own export of the one DOCUMENT is timed once for each line
// read on standard input and its seconds printed (and flushed) at once: a script takes
// turns between it and something else, so that both see the machine as it is.
//   engine_benchmark --paced DOCUMENT
#include "conversion_job.h"
#include "output_sink.h"
#include "test_files.h"
#include "test_fonts.h"
#include "word_client.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// CPU time of the office's processes so far (utime and stime, threads that ended
// included; in clock ticks, fine over many documents).
double OfficeCpuSeconds(const WordClient& engine) {
    double total = 0;
    for (const int pid : engine.officeProcessIds()) {
        const std::vector<std::string> fields = ProcessStat(pid);
        if (fields.size() > 12) total += (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
    }
    return total;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, threads = 1;
    bool paced = false;
    std::vector<std::string> documents;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = std::clamp(std::atoi(argv[++i]), 1, 16);
        else if (std::strcmp(argv[i], "--paced") == 0)
            paced = true;
        else if (argv[i][0] == '-') {
            documents.clear();  // no such option: the usage below
            break;
        } else
            documents.emplace_back(argv[i]);
    }
    if (documents.empty() || (paced && documents.size() != 1)) {
        std::fprintf(stderr, "usage: engine_benchmark [--runs N] [--threads N] DOCUMENT...\n       engine_benchmark --paced DOCUMENT\n");
        return 2;
    }
    TempDir dir;
    WordClient engine;
    engine.Start();
    const std::string own = (dir.path() / "engine.pdf").string();
    const std::string ours = (dir.path() / "vantrel.pdf").string();
    auto engineExport = [&](const std::string& doc) {
        const auto start = std::chrono::steady_clock::now();
        engine.CreateWorkingDocument(doc, "");
        engine.ExportPdfAsIs(own);
        engine.CloseDocument();
        return Seconds(start);
    };
    // The engine's part of our conversion alone: what the conversion asks of the engine,
    // up to the close it leaves to the engine (timed here all the same).
    double askedLast = 0;  // of the last layout: reading the information and the linked pictures
    auto ourLayout = [&](const std::string& doc) {
        const auto start = std::chrono::steady_clock::now();
        engine.CreateWorkingDocument(doc, "");
        DocumentFacts information;
        engine.ExportPdf(own, &information);
        const auto asking = std::chrono::steady_clock::now();
        engine.LinkedPictures();
        askedLast = Seconds(asking);
        engine.CloseDocument();
        return Seconds(start);
    };
    ConversionJob job(engine, TestFontLibrary(), nullptr);
    std::atomic<bool> cancel{false};
    int pages = 0;
    auto convert = [&](const std::string& doc) {
        ConversionRequest request;
        request.input = doc;
        request.drawingThreads = threads;
        const auto start = std::chrono::steady_clock::now();
        // As the service writes its answers: the engine's own export is not flushed either.
        FileOutput sink(ours, "", true, PendingOutput::Flush::No);
        pages = job.Run(request, sink, cancel, nullptr).pagesWritten;
        const double seconds = Seconds(start);
        // The conversion returns while the engine closes the document: waited for here,
        // outside the time, so that it does not land on the next measurement.
        engine.CloseDocument();
        return seconds;
    };
    // Warm the engine up (fonts, filters) on the first document.
    engineExport(documents.front());
    convert(documents.front());
    if (paced) {
        for (int c = std::getchar(); c != EOF; c = std::getchar()) {
            if (c != '\n') continue;
            std::printf("%.6f\n", engineExport(documents.front()));
            std::fflush(stdout);
        }
        return 0;
    }

    std::printf("%-44s %5s %12s %12s %7s %12s %10s\n", "document", "pages", "engine (s)", "vantrel (s)", "ratio",
                "its layout", "its asks");
    double engineTotal = 0, oursTotal = 0, layoutTotal = 0, askedTotal = 0;
    double engineCpu = 0, oursCpu = 0;  // the office's, over every run
    int failures = 0;
    for (const std::string& doc : documents) {
        std::vector<double> a, b, c, q;
        try {
            // The office's CPU over one call: all of a fresh office's when the call started
            // one (a document with tracked changes after another's).
            auto officeCpu = [&engine](const std::function<double()>& call, double& into) {
                const int office = engine.officeProcessId();
                const double before = OfficeCpuSeconds(engine);
                const double seconds = call();
                into += OfficeCpuSeconds(engine) - (engine.officeProcessId() == office ? before : 0.0);
                return seconds;
            };
            for (int r = 0; r < runs; ++r) {
                a.push_back(officeCpu([&] { return engineExport(doc); }, engineCpu));
                b.push_back(officeCpu([&] { return convert(doc); }, oursCpu));
                c.push_back(ourLayout(doc));
                q.push_back(askedLast);
            }
        } catch (const std::exception& e) {
            std::printf("%-44s failed: %s\n", std::filesystem::path(doc).filename().c_str(), e.what());
            ++failures;
            continue;
        }
        const double ea = Median(a), eb = Median(b), ec = Median(c), eq = Median(q);
        engineTotal += ea;
        oursTotal += eb;
        layoutTotal += ec;
        askedTotal += eq;
        std::printf("%-44s %5d %12.3f %12.3f %7.2f %12.3f %10.3f\n", std::filesystem::path(doc).filename().c_str(), pages,
                    ea, eb, ea > 0 ? eb / ea : 0.0, ec, eq);
    }
    std::printf("%-44s %5s %12.3f %12.3f %7.2f %12.3f %10.3f\n", "total", "", engineTotal, oursTotal,
                engineTotal > 0 ? oursTotal / engineTotal : 0.0, layoutTotal, askedTotal);
    // What the office's processor time per document is, for its own export and for our
    // conversion (its close included): what limits how many documents an engine takes.
    const double conversions = double(runs) * double(documents.size() - std::size_t(failures));
    if (conversions > 0)
        std::printf("office CPU per document: its own export %.1f ms, our conversion %.1f ms\n",
                    1000 * engineCpu / conversions, 1000 * oursCpu / conversions);
    return failures == 0 ? 0 : 1;
}

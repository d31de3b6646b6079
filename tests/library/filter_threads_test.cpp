// Several jobs in one process at once, as a host such as a printer application runs
// them: each job in a thread of its own gives exactly the bytes it gives alone, and
// no job leaves a spool file behind or sees another's.
#include "FilterRoot.h"
#include "FilterRun.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct JobCase {
    const char* name;
    const char* document;  // under the corpus or the examples
    const char* options;
    const char* copies;
};

#define LAYOUT(rows, cols)                                  \
    "com.apple.print.PrintSettings.PMLayoutRows..n.=" #rows \
    " com.apple.print.PrintSettings.PMLayoutColumns..n.=" #cols " "

// One job of every kind: no second pass, N-up with covers, booklets, posters,
// interleave sheets, collated copies, the turn by 180 degrees.
const JobCase kJobs[] = {
    {"plain", CORPUS_DIR "/enscript-gpl3.ps", "", "1"},
    {"ps2write_turned", CORPUS_DIR "/ps2write-artistic.ps", "Rotate180=true", "1"},
    {"nup_covers", EXAMPLES_DIR "/sample-8pages.ps",
     LAYOUT(2, 2) "FrontCoverPage=true FrontCoverOption=PrintedSingle BackCoverPage=true "
                  "BackCoverOption=BlankPrinter",
     "1"},
    {"booklet_framed", CORPUS_DIR "/groff-man-ls.ps",
     "QXDuplex=BookletL com.apple.print.PrintSettings.PMBorder..b.=true "
     "com.apple.print.PrintSettings.PMBorderType..n.=2",
     "1"},
    {"poster", EXAMPLES_DIR "/sample-poster.ps", "Combination=2x2 QXBorderLine=true", "1"},
    {"interleave_copies", EXAMPLES_DIR "/sample-job.ps",
     "OHPInterleave=true OHPInterOption=PrintedSingle collate=true", "3"},
    {"dvips_6up", CORPUS_DIR "/dvips-sample2e-times.ps", LAYOUT(2, 3) "Rotate180=true", "1"},
};

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Result {
    int status = -1;
    std::string bytes;
};

class FilterThreads : public ::testing::Test {
protected:

    // One job from its document to its bytes, through the library's one call.
    Result Run(const JobCase& job) const {
        Result r;
        FILE* in = std::fopen(job.document, "rb");
        char* bytes = nullptr;
        std::size_t size = 0;
        FILE* out = open_memstream(&bytes, &size);
        if (in == nullptr || out == nullptr) {
            ADD_FAILURE() << "cannot open " << job.document;
            if (in) std::fclose(in);
            if (out) std::fclose(out);
            std::free(bytes);
            return r;
        }
        FilterJobArguments args;
        args.jobId = "7";
        args.user = "alice";
        args.title = job.name;
        args.copies = job.copies;
        args.options = job.options;
        FilterEnvironment env;
        env.ppdPath = EXAMPLES_DIR "/790.ppd";
        env.root = root_.path();
        r.status = iRunFilterJob(args, in, out, env);
        std::fclose(in);
        std::fclose(out);
        r.bytes.assign(bytes != nullptr ? bytes : "", size);
        std::free(bytes);
        return r;
    }

    int SpoolFilesLeft() const {
        int n = 0;
        for (const auto& entry : fs::directory_iterator(root_.spool())) {
            (void)entry;
            ++n;
        }
        return n;
    }

    const librarytest::FilterRoot root_{"filter-threads"};
};

TEST_F(FilterThreads, JobsAtOnceGiveTheBytesTheyGiveAlone) {
    std::vector<Result> alone;
    for (const JobCase& job : kJobs) {
        alone.push_back(Run(job));
        ASSERT_EQ(alone.back().status, 0) << job.name;
        ASSERT_FALSE(alone.back().bytes.empty()) << job.name;
    }
    ASSERT_EQ(SpoolFilesLeft(), 0);

    // Every job several times, all at once, each thread starting at another job so
    // that different kinds of jobs overlap.
    constexpr int kThreads = 8;
    constexpr std::size_t kJobCount = sizeof kJobs / sizeof *kJobs;
    std::vector<std::vector<Result>> results(kThreads, std::vector<Result>(kJobCount));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &results] {
            for (std::size_t k = 0; k < kJobCount; ++k) {
                const std::size_t j = (k + static_cast<std::size_t>(t)) % kJobCount;
                results[static_cast<std::size_t>(t)][j] = Run(kJobs[j]);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t j = 0; j < kJobCount; ++j) {
            const Result& r = results[static_cast<std::size_t>(t)][j];
            EXPECT_EQ(r.status, 0) << kJobs[j].name << " in thread " << t;
            EXPECT_TRUE(r.bytes == alone[j].bytes)
                << kJobs[j].name << " in thread " << t << ": " << r.bytes.size() << " bytes, "
                << alone[j].bytes.size() << " alone";
        }
    }
    EXPECT_EQ(SpoolFilesLeft(), 0);
}

// The layouts really ran: each spooled job's output differs from its document
// copied through (a job that silently printed nothing would pass the comparison).
TEST_F(FilterThreads, EveryJobIsLaidOut) {
    for (const JobCase& job : kJobs) {
        const Result r = Run(job);
        ASSERT_EQ(r.status, 0) << job.name;
        EXPECT_NE(r.bytes.find("@PJL ENTER LANGUAGE = POSTSCRIPT"), std::string::npos) << job.name;
        EXPECT_NE(r.bytes, ReadFile(job.document)) << job.name;
    }
}

}  // namespace

// One whole print job through the filter, in process: the line reader, the first
// pass and whichever second pass the options choose, on arbitrary bytes. The first
// byte picks the options from those the filter reads; the rest is the document.
// Inputs of an odd length ask the filter to place the pages itself, as a host does
// whose converters placed none.
// The job must end with status 0, or 1 with its spool files gone.
//
// fuzz-link: filtercore pdlcontrol commonutil platform_cf
// fuzz-seeds: tests/corpus examples/sample-job.ps examples/sample-8pages.ps
#include "FilterRun.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kOptions[] = {
    "FrontCoverPage=true FrontCoverOption=PrintedDouble",
    "BackCoverPage=true BackCoverOption=PrintedSingle QXDuplex=Duplex Binding=LongEdge",
    "OHPInterleave=true OHPInterOption=PrintedSingle",
    "com.apple.print.PrintSettings.PMLayoutRows..n.=2 com.apple.print.PrintSettings.PMLayoutColumns..n.=2",
    "QXDuplex=BookletL",
    "Combination=2x2 QXBorderLine=true",
    "Rotate180=true",
    "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=2",
};

struct Setup {
    std::string root, document;
    Setup() {
        char dir[] = "/tmp/fuzz-filter-job-XXXXXX";
        root = mkdtemp(dir) ? dir : "/tmp";
        std::string spool = root + "/private";
        mkdir(spool.c_str(), 0755);
        mkdir((spool + "/var").c_str(), 0755);
        mkdir((spool + "/var/spool").c_str(), 0755);
        mkdir((spool + "/var/spool/cups").c_str(), 0755);
        mkdir((spool + "/var/spool/cups/tmp").c_str(), 0755);
        document = root + "/job.ps";
    }
    int spoolFiles() const {
        int n = 0;
        if (DIR* d = opendir((root + "/private/var/spool/cups/tmp").c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    std::string options;
    for (unsigned bit = 0; bit < 8; ++bit)
        if (data[0] & (1u << bit))
            options += std::string(options.empty() ? "" : " ") + kOptions[bit];
    FILE* f = std::fopen(setup.document.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    FILE* in = std::fopen(setup.document.c_str(), "rb");
    FILE* out = std::fopen("/dev/null", "wb");
    if (in == nullptr || out == nullptr) std::abort();
    FilterJobArguments args;
    args.jobId = "1";
    args.user = "user";
    args.title = "title";
    args.copies = "1";
    args.options = options.c_str();
    FilterEnvironment env;
    env.ppdPath = OBRENTA_SOURCE_DIR "/examples/790.ppd";
    env.root = setup.root;
    env.placePages = (size & 1) != 0;
    const int status = iRunFilterJob(args, in, out, env);
    std::fclose(in);
    std::fclose(out);
    if (status != 0 && status != 1) std::abort();
    if (setup.spoolFiles() != 0) std::abort();  // a job's document left on disk
    return 0;
}

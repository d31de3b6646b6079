#include "PassTestSupport.h"

#include <cups/ppd.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace passtest {

namespace {
// Set up once per test program, before any test runs; read-only after.
ppd_file_t* gTestPpd = nullptr;
std::string gRootPath, gSpoolA, gSpoolB;
}  // namespace

const char* SpoolA() { return gSpoolA.c_str(); }
const char* SpoolB() { return gSpoolB.c_str(); }
ppd_file_t* TestPpd() { return gTestPpd; }

FilterJob Job(const Options& options, int producer) {
    FilterJob job;
    job.numOptions = options.n();
    job.options = options.o();
    job.ppd = gTestPpd;
    job.root = gRootPath;
    job.spooled = true;
    job.spoolA = SpoolA();
    job.spoolB = SpoolB();
    job.producer = static_cast<FilterType>(producer);
    return job;
}

void RootEnvironment::SetUp() {
    char pattern[] = "/tmp/secondpass-root.XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
    std::filesystem::create_directories(root_ + "/private/var/spool/cups/tmp");
    setenv("OBRENTA_ROOT", root_.c_str(), 1);
    gRootPath = root_;
    gSpoolA = root_ + "/private/var/spool/cups/tmp/pstoMacZov2SpoolA.tmp.test";
    gSpoolB = root_ + "/private/var/spool/cups/tmp/pstoMacZov2SpoolB.tmp.test";
    gTestPpd = ppdOpenFile(MINIMAL_PPD);
    ASSERT_NE(gTestPpd, nullptr);
    ppdMarkDefaults(gTestPpd);
}

void RootEnvironment::TearDown() {
    ppdClose(gTestPpd);
    gTestPpd = nullptr;
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

void WriteSpoolA(const std::string& bytes) {
    std::ofstream f(SpoolA(), std::ios::binary | std::ios::trunc);
    f << bytes;
}

std::string ReadAll(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string CaptureStdout(const std::function<int()>& pass, int* status) {
    // Text already buffered has to reach the real output first; the flush after the pass likewise
    // pushes its bytes into the sink before descriptor 1 is put back.
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    *status = pass();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string bytes;
    std::rewind(sink);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) bytes.append(buf, n);
    std::fclose(sink);
    return bytes;
}

}  // namespace passtest

/*
 * Builds a private root under /tmp with a spool directory in it, names the spool file and opens
 * the PPD before the tests run, then closes the PPD and deletes the root after them. A test puts
 * its input in the spool file, and CaptureStdout runs the pass while descriptor 1 points at a
 * temporary file.
 */
#include "PassTestSupport.h"

#include "FilterGlobals.h"
#include "SpoolUtil.h"

#include <cups/ppd.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace passtest {

void RootEnvironment::SetUp() {
    char pattern[] = "/tmp/secondpass-root.XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
    std::filesystem::create_directories(root_ + "/private/var/spool/cups/tmp");
    setenv("OBRENTA_ROOT", root_.c_str(), 1);
    vCreateSpoolFileName();
    gPpdFileT = ppdOpenFile(MINIMAL_PPD);
    ASSERT_NE(gPpdFileT, nullptr);
    ppdMarkDefaults(gPpdFileT);
}

void RootEnvironment::TearDown() {
    ppdClose(gPpdFileT);
    gPpdFileT = nullptr;
    std::error_code ignored;
    // With an error code argument a failed removal does not throw.
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
}

void WriteSpoolA(const std::string& bytes) {
    std::ofstream f(cpSpoolFileAwithPID, std::ios::binary | std::ios::trunc);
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

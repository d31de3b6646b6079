/*
 * Catches a call's output by pointing file descriptor 1 at a temporary file while the call runs,
 * then reading that file back. A first-pass capture wraps this between creating and closing the
 * spool file, which it then reads and deletes. Such captures share the global spool handle and
 * path, so they must not overlap. A global test environment supplies the private spool directory
 * before the first test and removes it after the last.
 */
#include "TestSupport.h"

#include "SpoolUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// A private root for the spool directory, set before anything reads OBRENTA_ROOT
// (the path prefix is taken once per process).
class SpoolRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/psfeature-root.XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root_ = made;
        std::filesystem::create_directories(root_ / "private/var/spool/cups/tmp");
        setenv("OBRENTA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

// Registered during static initialisation, before the tests run. GoogleTest owns and deletes the
// object; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const gSpoolRoot =
    ::testing::AddGlobalTestEnvironment(new SpoolRootEnvironment);

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string CaptureStdout(const std::function<void()>& call) {
    // Sends text buffered earlier to the real output, or it would end up in the capture.
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    call();
    // Must come before the descriptor is restored, or bytes still buffered would miss the sink.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string bytes;
    // The redirected descriptor shares the sink's file offset, which now stands after the last
    // byte written.
    std::rewind(sink);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) bytes.append(buf, n);
    std::fclose(sink);
    return bytes;
}

RoutedOutput CaptureFirstPass(const std::function<void()>& call) {
    RoutedOutput out;
    vCreateSpoolFile();
    EXPECT_GE(giSpoolHandle, 0) << "spool file A could not be created";
    out.stdoutBytes = CaptureStdout(call);
    vCloseSpoolFile();
    giSpoolHandle = -1;
    if (cpSpoolFileAwithPID != nullptr) {
        out.spoolBytes = ReadFile(cpSpoolFileAwithPID);
        unlink(cpSpoolFileAwithPID);
    }
    return out;
}

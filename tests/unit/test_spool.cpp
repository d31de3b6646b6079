// Spool file A: named by process id under the root, made afresh, never through a
// planted link, and holding exactly what was written once closed.
#include "SpoolUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Needs the variable to be set, since a std::string cannot be built from null; SetUp checks that
// before its first call.
std::string root() { return std::getenv("OBRENTA_ROOT"); }

// Binary mode and the stream buffer keep NUL bytes. A file that cannot be opened reads as an empty
// string.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("OBRENTA_ROOT"), nullptr)
            << "run through ctest, which sets OBRENTA_ROOT";
        // Each test starts from an empty root that already has the spool directory.
        ASSERT_EQ(std::system(("rm -rf '" + root() + "' && mkdir -p '" + root() +
                               "/private/var/spool/cups/tmp'")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        for (char** name : {&cpSpoolFileAwithPID, &cpSpoolFileBwithPID}) {
            if (*name) {
                // The file goes first, while its name is still known. The name is then freed and
                // cleared so the next test does not inherit it.
                unlink(*name);
                std::free(*name);
                *name = nullptr;
            }
        }
    }
};

TEST_F(SpoolTest, NamesCarryTheProcessId) {
    vCreateSpoolFileName();
    const std::string dir = root() + "/private/var/spool/cups/tmp/";
    EXPECT_EQ(cpSpoolFileAwithPID, dir + "pstoMacZov2SpoolA.tmp." + std::to_string(getpid()));
    EXPECT_EQ(cpSpoolFileBwithPID, dir + "pstoMacZov2SpoolB.tmp." + std::to_string(getpid()));
}

TEST_F(SpoolTest, RoutesBytesByFlag) {
    vCreateSpoolFile();
    ASSERT_GE(giSpoolHandle, 0);
    char tmpl[] = "/tmp/spool-out-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    FILE* out = fdopen(fd, "wb");
    std::string big(200000, 'x');
    // A NUL early in the block would expose a write that measured its data as a C string.
    big[5] = '\0';
    vWrappedFprintf(out, "to spool\n", 1);
    vWrappedFwrite("a\0b", 1, 3, out, 1);
    vWrappedFwrite(big.data(), 1, big.size(), out, 1);
    vWrappedFprintf(out, "to stream\n", 0);
    vWrappedFwrite("c\0d", 1, 3, out, 2);  // only exactly 1 means the spool file
    vCloseSpoolFile();
    EXPECT_TRUE(bSpoolFileHealthy());
    // Flushes the stream's buffer, without which the file might still look short below.
    fclose(out);
    // Explicit lengths keep the embedded NUL: 9 + 3 = 12 here and 10 + 3 = 13 below.
    EXPECT_EQ(slurp(cpSpoolFileAwithPID), std::string("to spool\na\0b", 12) + big);
    EXPECT_EQ(slurp(tmpl), std::string("to stream\nc\0d", 13));
    unlink(tmpl);
}

TEST_F(SpoolTest, OldFileIsReplaced) {
    vCreateSpoolFileName();
    { std::ofstream(cpSpoolFileAwithPID) << "stale contents"; }
    vCreateSpoolFile();
    ASSERT_GE(giSpoolHandle, 0);
    vWrappedFprintf(stdout, "new\n", 1);
    vCloseSpoolFile();
    // The new text is shorter than the old, so any leftover tail would show.
    EXPECT_EQ(slurp(cpSpoolFileAwithPID), "new\n");
}

TEST_F(SpoolTest, PlantedLinkIsNotFollowed) {
    vCreateSpoolFileName();
    const std::string victim = root() + "/victim";
    { std::ofstream(victim) << "keep"; }
    ASSERT_EQ(symlink(victim.c_str(), cpSpoolFileAwithPID), 0);
    vCreateSpoolFile();  // removes the link and makes a plain file in its place
    ASSERT_GE(giSpoolHandle, 0);
    vWrappedFprintf(stdout, "job\n", 1);
    vCloseSpoolFile();
    struct stat st {};
    // lstat looks at the entry itself; stat would follow a surviving link and report the victim as
    // a regular file.
    ASSERT_EQ(lstat(cpSpoolFileAwithPID, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(slurp(victim), "keep");
}

TEST_F(SpoolTest, MissingDirectoryLeavesNoHandle) {
    ASSERT_EQ(std::system(("rm -rf '" + root() + "/private'").c_str()), 0);
    vCreateSpoolFile();
    EXPECT_EQ(giSpoolHandle, -1);
    // With no handle open, the write and the close must both return quietly, and the loss shows
    // only in the health check.
    vWrappedFprintf(stdout, "lost\n", 1);
    vCloseSpoolFile();
    EXPECT_FALSE(bSpoolFileHealthy());
}

}  // namespace

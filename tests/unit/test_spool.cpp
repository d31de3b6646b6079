// Spool file A: named by process id and a random suffix under the root, made
// afresh, never at a name someone planted, and holding exactly what was written once
// closed.
#include "SpoolUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

std::string root() { return std::getenv("OBRENTA_ROOT"); }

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
        ASSERT_EQ(std::system(("rm -rf '" + root() + "' && mkdir -p '" + root() +
                               "/private/var/spool/cups/tmp'")
                                  .c_str()),
                  0);
    }
    void TearDown() override {
        for (char** name : {&cpSpoolFileAwithPID, &cpSpoolFileBwithPID}) {
            if (*name) {
                unlink(*name);
                std::free(*name);
                *name = nullptr;
            }
        }
    }
};

std::string spoolDir() { return root() + "/private/var/spool/cups/tmp/"; }

// The name a process id alone gives, which anyone could plant ahead.
std::string pidName(char which) {
    return spoolDir() + "pstoMacZov2Spool" + which + ".tmp." + std::to_string(getpid());
}

TEST_F(SpoolTest, NamesAreTheProcessIdAndARandomSuffix) {
    vCreateSpoolFileName();
    ASSERT_NE(cpSpoolFileAwithPID, nullptr);
    ASSERT_NE(cpSpoolFileBwithPID, nullptr);
    const std::string a = cpSpoolFileAwithPID, b = cpSpoolFileBwithPID;
    const std::regex suffix("\\.[A-Za-z0-9]{6}");
    ASSERT_EQ(a.rfind(pidName('A'), 0), 0u) << a;
    ASSERT_EQ(b.rfind(pidName('B'), 0), 0u) << b;
    EXPECT_TRUE(std::regex_match(a.substr(pidName('A').size()), suffix)) << a;
    EXPECT_TRUE(std::regex_match(b.substr(pidName('B').size()), suffix)) << b;
    // B's name cannot be told from A's, which others may see in the directory.
    EXPECT_NE(a.substr(a.size() - 6), b.substr(b.size() - 6));
    vCreateSpoolFileName();
    EXPECT_NE(a, cpSpoolFileAwithPID) << "a second job of one process";
    EXPECT_NE(b, cpSpoolFileBwithPID) << "a second job of one process";
}

// Two jobs of one process (a long-running host) write files of their own.
TEST_F(SpoolTest, JobsOfOneProcessGetFilesOfTheirOwn) {
    vCreateSpoolFile();
    ASSERT_GE(giSpoolHandle, 0);
    vWrappedFprintf(stdout, "first\n", 1);
    vCloseSpoolFile();
    const std::string first = cpSpoolFileAwithPID;
    vCreateSpoolFile();
    ASSERT_GE(giSpoolHandle, 0);
    vWrappedFprintf(stdout, "second\n", 1);
    vCloseSpoolFile();
    EXPECT_NE(first, cpSpoolFileAwithPID);
    EXPECT_EQ(slurp(first), "first\n");
    EXPECT_EQ(slurp(cpSpoolFileAwithPID), "second\n");
    unlink(first.c_str());
}

TEST_F(SpoolTest, RoutesBytesByFlag) {
    vCreateSpoolFile();
    ASSERT_GE(giSpoolHandle, 0);
    char tmpl[] = "/tmp/spool-out-XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    FILE* out = fdopen(fd, "wb");
    std::string big(200000, 'x');
    big[5] = '\0';
    vWrappedFprintf(out, "to spool\n", 1);
    vWrappedFwrite("a\0b", 1, 3, out, 1);
    vWrappedFwrite(big.data(), 1, big.size(), out, 1);
    vWrappedFprintf(out, "to stream\n", 0);
    vWrappedFwrite("c\0d", 1, 3, out, 2);  // only exactly 1 means the spool file
    vCloseSpoolFile();
    EXPECT_TRUE(bSpoolFileHealthy());
    fclose(out);
    EXPECT_EQ(slurp(cpSpoolFileAwithPID), std::string("to spool\na\0b", 12) + big);
    EXPECT_EQ(slurp(tmpl), std::string("to stream\nc\0d", 13));
    unlink(tmpl);
}

// Whatever another user of the spool directory left at the names a process id gives
// (a file, a link to a file of the job's user, a directory nobody can remove) is
// neither used nor removed, and does not stop the job.
TEST_F(SpoolTest, WhatIsPlantedAtTheProcessIdNamesIsLeftAlone) {
    const std::string victim = root() + "/victim";
    struct Row {
        const char* what;
        void (*plant)(const std::string& path, const std::string& victim);
    } rows[] = {
        {"a file", [](const std::string& p, const std::string&) { std::ofstream(p) << "planted"; }},
        {"a link",
         [](const std::string& p, const std::string& v) { (void)symlink(v.c_str(), p.c_str()); }},
        {"a directory",
         [](const std::string& p, const std::string&) { (void)mkdir(p.c_str(), 0700); }},
    };
    for (const Row& row : rows) {
        { std::ofstream(victim) << "keep"; }
        for (char which : {'A', 'B'}) row.plant(pidName(which), victim);
        vCreateSpoolFile();
        ASSERT_GE(giSpoolHandle, 0) << row.what;
        vWrappedFprintf(stdout, "job\n", 1);
        vCloseSpoolFile();
        EXPECT_EQ(slurp(cpSpoolFileAwithPID), "job\n") << row.what;
        struct stat st {};
        ASSERT_EQ(lstat(cpSpoolFileAwithPID, &st), 0) << row.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << row.what;
        EXPECT_EQ(slurp(victim), "keep") << row.what;
        for (char which : {'A', 'B'}) {
            EXPECT_EQ(lstat(pidName(which).c_str(), &st), 0) << row.what << " removed";
            if (std::string(row.what) == "a file") EXPECT_EQ(slurp(pidName(which)), "planted");
        }
        ASSERT_EQ(std::system(("rm -rf '" + spoolDir() + "'*").c_str()), 0);
    }
}

TEST_F(SpoolTest, MissingDirectoryLeavesNoHandle) {
    ASSERT_EQ(std::system(("rm -rf '" + root() + "/private'").c_str()), 0);
    vCreateSpoolFile();
    EXPECT_EQ(giSpoolHandle, -1);
    vWrappedFprintf(stdout, "lost\n", 1);
    vCloseSpoolFile();
    EXPECT_FALSE(bSpoolFileHealthy());
}

}  // namespace

// The spool files of a job: named by process id and a random suffix under the root,
// made afresh, never at a name someone planted, holding exactly what was written once
// closed, and removed with the job or by the stop handler.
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
        ASSERT_EQ(std::system(("rm -rf '" + root() + "' && mkdir -p '" + root() +
                               "/private/var/spool/cups/tmp'")
                                  .c_str()),
                  0);
    }
};

std::string spoolDir() { return root() + "/private/var/spool/cups/tmp/"; }

// The name a process id alone gives, which anyone could plant ahead.
std::string pidName(char which) {
    return spoolDir() + "pstoMacZov2Spool" + which + ".tmp." + std::to_string(getpid());
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST_F(SpoolTest, NamesAreTheProcessIdAndARandomSuffix) {
    JobSpool spool(root());
    ASSERT_TRUE(spool.create());
    ASSERT_NE(spool.pathA(), nullptr);
    ASSERT_NE(spool.pathB(), nullptr);
    const std::string a = spool.pathA(), b = spool.pathB();
    const std::regex suffix("\\.[A-Za-z0-9]{6}");
    ASSERT_EQ(a.rfind(pidName('A'), 0), 0u) << a;
    ASSERT_EQ(b.rfind(pidName('B'), 0), 0u) << b;
    EXPECT_TRUE(std::regex_match(a.substr(pidName('A').size()), suffix)) << a;
    EXPECT_TRUE(std::regex_match(b.substr(pidName('B').size()), suffix)) << b;
    // B's name cannot be told from A's, which others may see in the directory.
    EXPECT_NE(a.substr(a.size() - 6), b.substr(b.size() - 6));
    JobSpool second(root());
    ASSERT_TRUE(second.create());
    EXPECT_NE(a, second.pathA()) << "a second job of one process";
    EXPECT_NE(b, second.pathB()) << "a second job of one process";
}

// Two jobs of one process (a long-running host) write files of their own, and each
// job's files go with it.
TEST_F(SpoolTest, JobsOfOneProcessGetFilesOfTheirOwn) {
    std::string firstPath;
    {
        JobSpool first(root());
        ASSERT_TRUE(first.create());
        firstPath = first.pathA();
        std::fputs("first\n", first.writer());
        ASSERT_TRUE(first.finishWriting());
        {
            JobSpool second(root());
            ASSERT_TRUE(second.create());
            std::fputs("second\n", second.writer());
            ASSERT_TRUE(second.finishWriting());
            EXPECT_NE(firstPath, second.pathA());
            EXPECT_EQ(slurp(firstPath), "first\n");
            EXPECT_EQ(slurp(second.pathA()), "second\n");
            // What a booklet makes at B's name goes with the job too.
            std::ofstream(second.pathB()) << "b";
        }
        EXPECT_TRUE(exists(firstPath)) << "the other job's file stays while it runs";
    }
    EXPECT_FALSE(exists(firstPath));
    ASSERT_EQ(std::system(("test -z \"$(ls -A '" + spoolDir() + "')\"").c_str()), 0)
        << "spool files left behind";
}

TEST_F(SpoolTest, HoldsEveryByteWritten) {
    JobSpool spool(root());
    ASSERT_TRUE(spool.create());
    std::string big(200000, 'x');
    big[5] = '\0';
    std::fputs("to spool\n", spool.writer());
    std::fwrite("a\0b", 1, 3, spool.writer());
    std::fwrite(big.data(), 1, big.size(), spool.writer());
    ASSERT_TRUE(spool.finishWriting());
    EXPECT_EQ(spool.writer(), nullptr);
    EXPECT_EQ(slurp(spool.pathA()), std::string("to spool\na\0b", 12) + big);
}

// The stop handler's removal: every running job's spool files go at once.
TEST_F(SpoolTest, TheStopHandlerRemovesEveryJobsFiles) {
    JobSpool one(root()), two(root());
    ASSERT_TRUE(one.create());
    ASSERT_TRUE(two.create());
    std::ofstream(one.pathB()) << "b";
    vRemoveRegisteredSpoolFiles();
    for (const char* path : {one.pathA(), one.pathB(), two.pathA()})
        EXPECT_FALSE(exists(path)) << path;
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
        {
            JobSpool spool(root());
            ASSERT_TRUE(spool.create()) << row.what;
            std::fputs("job\n", spool.writer());
            ASSERT_TRUE(spool.finishWriting());
            EXPECT_EQ(slurp(spool.pathA()), "job\n") << row.what;
            struct stat st {};
            ASSERT_EQ(lstat(spool.pathA(), &st), 0) << row.what;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << row.what;
        }
        EXPECT_EQ(slurp(victim), "keep") << row.what;
        for (char which : {'A', 'B'}) {
            EXPECT_TRUE(exists(pidName(which))) << row.what << " removed";
            if (std::string(row.what) == "a file") EXPECT_EQ(slurp(pidName(which)), "planted");
        }
        ASSERT_EQ(std::system(("rm -rf '" + spoolDir() + "'*").c_str()), 0);
    }
}

TEST_F(SpoolTest, MissingDirectoryMakesNoSpoolFile) {
    ASSERT_EQ(std::system(("rm -rf '" + root() + "/private'").c_str()), 0);
    JobSpool spool(root());
    EXPECT_FALSE(spool.create());
    EXPECT_EQ(spool.writer(), nullptr);
    EXPECT_EQ(spool.pathA(), nullptr);
    EXPECT_FALSE(spool.finishWriting());
}

}  // namespace

// The file operations on real files in a temporary directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "FileOps.h"
#include "ProcessUtil.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The process's file-creation mask, read without changing it.
int currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return std::stoi(line.substr(6), nullptr, 8);
    return -1;
}

class FileOps : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileOps, ProbeOfAnExistingFileChangesNothing) {
    const std::string f = dir / "existing";
    WriteFile(f, "content\n");
    ::chmod(f.c_str(), 0640);
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old, 0), 0);

    EXPECT_TRUE(svc::isFilePathWritable_XPC(f));

    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(f), "content\n");
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(currentUmask(), 002);  // set, and left in force
}

TEST_F(FileOps, ProbeOfANewPathLeavesNothingBehind) {
    EXPECT_TRUE(svc::isFilePathWritable_XPC(dir / "new"));
    EXPECT_FALSE(exists(dir / "new"));
}

TEST_F(FileOps, ProbeRefusals) {
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
    const std::string longPath = dir.path() + "/" + std::string(256 - dir.path().size() - 1, 'x');
    ASSERT_EQ(longPath.size(), 256u);
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.path(), "a directory"},
        {dir / "missing/file", "missing parent"},
        {"", "empty path"},
        {longPath, "256 bytes"},
        {std::string(dir / "a") + '\0' + "b", "zero byte"},
        {dir / "dangling", "dangling link: the probe would create its target"},
    };
    for (const Case& c : cases) EXPECT_FALSE(svc::isFilePathWritable_XPC(c.path)) << c.why;
    EXPECT_FALSE(exists(dir / "target"));
    EXPECT_FALSE(exists(dir / "a"));
    EXPECT_TRUE(exists(dir / "dangling"));  // the client's link is left alone
}

TEST_F(FileOps, ProbeTakesAPathOf255Bytes) {
    const std::string p = dir.path() + "/" + std::string(255 - dir.path().size() - 1, 'y');
    ASSERT_EQ(p.size(), 255u);
    EXPECT_TRUE(svc::isFilePathWritable_XPC(p));
    EXPECT_FALSE(exists(p));
}

TEST(FilePathFromURL, Table) {
    struct Case {
        const char* url;
        const char* path;  // null: refused
    } cases[] = {
        {"file:///tmp/a.plist", "/tmp/a.plist"},
        {"file://localhost/tmp/a%20b.plist", "/tmp/a b.plist"},
        {"FILE://LocalHost/x", "/x"},
        {"file:/tmp/a", "/tmp/a"},
        {"file:///tmp/a?q=1#frag", "/tmp/a"},
        {"file:///tmp/%E2%82%AC", "/tmp/\xE2\x82\xAC"},
        {"file:///tmp/a%00b", nullptr},
        {"file://otherhost/tmp/a", nullptr},
        {"file://user@localhost/tmp/a", nullptr},
        {"http://localhost/tmp/a", nullptr},
        {"/tmp/a", nullptr},
        {"file:relative", nullptr},
        {"file:///tmp/a b", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = svc::FilePathFromURL(c.url);
        if (c.path)
            EXPECT_EQ(got, std::optional<std::string>(c.path)) << c.url;
        else
            EXPECT_EQ(got, std::nullopt) << c.url;
    }
}

TEST_F(FileOps, PlistWriteWritesTheContentWhole) {
    const std::string f = dir / "out.plist";
    // Only the first marker separates url and content.
    const std::string content = "<plist>:AddURL:END\n\xC3\xA9</plist>";
    EXPECT_TRUE(svc::WriteDictionaryToPlistFile("file://" + f + ":AddURL:END" + content));
    EXPECT_EQ(ReadFile(f), content);

    // Replaces a longer file completely.
    EXPECT_TRUE(svc::WriteDictionaryToPlistFile("file://" + f + ":AddURL:ENDab"));
    EXPECT_EQ(ReadFile(f), "ab");

    // Empty content: an empty file.
    EXPECT_TRUE(svc::WriteDictionaryToPlistFile("file://" + f + ":AddURL:END"));
    EXPECT_EQ(ReadFile(f), "");
}

TEST_F(FileOps, PlistWriteFailures) {
    const std::string f = dir / "never";
    const std::string cases[] = {
        "file://" + f + "<plist/>",               // no marker
        f + ":AddURL:END<plist/>",                // not a URL
        "http://localhost" + f + ":AddURL:END",   // not a file URL
        "file://" + dir.path() + ":AddURL:ENDx",  // a directory
        "file://" + dir.path() + "/no/such:AddURL:ENDx",
    };
    for (const std::string& c : cases) EXPECT_FALSE(svc::WriteDictionaryToPlistFile(c)) << c;
    EXPECT_FALSE(exists(f));
}

// Regression: the write opened a FIFO blocking, and the connection hung until
// someone read it.
TEST_F(FileOps, PlistWriteRefusesWhatIsNotAPlainFile) {
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(svc::WriteDictionaryToPlistFile("file://" + fifo + ":AddURL:END<plist/>"));
    // Even with a reader waiting, a FIFO is not a property-list file.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(svc::WriteDictionaryToPlistFile("file://" + fifo + ":AddURL:END<plist/>"));
    char c = 0;
    EXPECT_LE(read(reader, &c, 1), 0) << "nothing was written into the pipe";
    close(reader);
}

struct LogLine {
    int priority;
    std::string text;
};
std::vector<LogLine>* gLog = nullptr;

void captureLog(int priority, const char* format, const char* value) {
    char line[512];
    std::snprintf(line, sizeof line, format, value);
    gLog->push_back({priority, line});
}

class CancelWrite : public FileOps {
protected:
    void SetUp() override {
        gLog = &log;
        svc::SetLogSink(captureLog);
    }
    void TearDown() override {
        svc::SetLogSink(nullptr);
        gLog = nullptr;
    }
    std::vector<LogLine> log;
};

TEST_F(CancelWrite, AppendsOneByteEachTime) {
    const std::string f = dir / "cancel";
    WriteFile(f, "");
    EXPECT_TRUE(svc::CancelFileWrite(f + ":CancelFileName:"));
    EXPECT_TRUE(svc::CancelFileWrite(f + ":CancelFileName:"));
    EXPECT_EQ(ReadFile(f), std::string("\x01\x01"));
}

TEST_F(CancelWrite, LogsBothLinesWhateverTheOutcome) {
    const std::string f = dir / "missing";
    struct Case {
        std::string argument;
        bool reply;
        std::string nameText;
    } cases[] = {
        {f + ":CancelFileName:", false, f},
        {f, false, "(null)"},  // no marker: no name
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(svc::CancelFileWrite(c.argument), c.reply);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].priority, LOG_ERR);
        EXPECT_EQ(log[0].text, "helper - cancelFileWrite - argString = " + c.argument + "\n");
        EXPECT_EQ(log[1].priority, LOG_ERR);
        EXPECT_EQ(log[1].text, "helper - cancelFileWrite - argcStr = " + c.nameText + "\n");
    }
    EXPECT_FALSE(exists(f));  // never created
}

}  // namespace

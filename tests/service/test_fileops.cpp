// The file operations on real files in a temporary directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "FileOps.h"
#include "ProcessUtil.h"
#include "SnmpQuery.h"

namespace {

using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// lstat does not follow links, so a dangling link exists here while its target does not;
// ProbeRefusals needs both answers.
bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// The process's file-creation mask, read without changing it.
int currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The kernel prints the mask in octal: from "Umask:\t0077" the part after the colon is parsed,
    // stoi skips the tab, and base 8 gives 077. umask() could not serve here, since it returns the
    // mask only by setting a new one.
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return std::stoi(line.substr(6), nullptr, 8);
    return -1;
}

// The names in a directory.
std::set<std::string> entries(const std::string& dir) {
    // A set makes the comparison independent of the order in which readdir returns names. A
    // directory that cannot be opened gives an empty set, the same as an empty one.
    std::set<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    ::closedir(d);
    return names;
}

// Follows links, unlike exists(). The mask 07777 drops the file type and keeps the permission,
// set-id and sticky bits; a failed stat gives 0.
mode_t modeOf(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// GoogleTest builds a new fixture object for each test, so each starts with an empty directory of
// its own, removed when the test ends.
class FileOps : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileOps, ProbeOfAnExistingFileChangesNothing) {
    const std::string f = dir / "existing";
    WriteFile(f, "content\n");
    ::chmod(f.c_str(), 0640);
    // A modification time far in the past, so that a write or truncation by the probe would show
    // as a jump to the present.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), old, 0), 0);

    EXPECT_TRUE(svc::isFilePathWritable_XPC(f));

    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(f), "content\n");
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileOps, ProbeOfANewPathLeavesNothingBehind) {
    EXPECT_TRUE(svc::isFilePathWritable_XPC(dir / "new"));
    EXPECT_FALSE(exists(dir / "new"));
}

TEST_F(FileOps, ProbeRefusals) {
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "dangling").c_str()), 0);
    // Fills the path to exactly 256 bytes: with a directory path of 23 bytes, 23 + 1 for the slash
    // + 232 letters. The last component stays below the usual 255-byte limit for a name, so it is
    // the length of the whole path that gets refused.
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
    // These two would exist if the probe had created a file through the link, or had passed the
    // path with the zero byte to a C call, which would have stopped after "a".
    EXPECT_FALSE(exists(dir / "target"));
    EXPECT_FALSE(exists(dir / "a"));
    EXPECT_TRUE(exists(dir / "dangling"));  // the client's link is left alone
}

// The other side of the boundary in ProbeRefusals: 255 bytes pass where 256 are refused.
TEST_F(FileOps, ProbeTakesAPathOf255Bytes) {
    const std::string p = dir.path() + "/" + std::string(255 - dir.path().size() - 1, 'y');
    ASSERT_EQ(p.size(), 255u);
    EXPECT_TRUE(svc::isFilePathWritable_XPC(p));
    EXPECT_FALSE(exists(p));
}

// Scheme and host compare without regard to case, escapes are decoded (%20 becomes a space), and
// query and fragment are dropped. An encoded zero byte is refused, as are a foreign host, a user
// part, a relative path and an unescaped space.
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
    // clang-format off
    const std::string cases[] = {
        "file://" + f + "<plist/>",               // no marker
        f + ":AddURL:END<plist/>",                // not a URL
        "http://localhost" + f + ":AddURL:END",   // not a file URL
        "file://" + dir.path() + ":AddURL:ENDx",  // a directory
        "file://" + dir.path() + "/no/such:AddURL:ENDx",
        "file://" + dir.path() + "/:AddURL:ENDx",  // no file name
        "file:///dev/null:AddURL:ENDx",             // a device
    };
    // clang-format on
    for (const std::string& c : cases) EXPECT_FALSE(svc::WriteDictionaryToPlistFile(c)) << c;
    EXPECT_FALSE(exists(f));
    // Stricter than the check before it: a temporary file left behind by a refused write would
    // show here too.
    EXPECT_TRUE(entries(dir.path()).empty());
}

// Regression: the write truncated the target and then wrote into it, so a write
// that failed half-way (here past a file-size limit) left a cut file where the old
// one had been.
TEST_F(FileOps, FailedPlistWriteLeavesTheOldFileWhole) {
    const std::string f = dir / "kept.plist";
    const std::string old = "<plist>old</plist>\n";
    WriteFile(f, old);
    ::chmod(f.c_str(), 0640);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with an
    // error that the code under test can handle.
    void (*savedHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);  // as the service runs
    rlimit small = saved;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard one
    // again. The 100 KiB of content then cannot fit into 8 KiB.
    small.rlim_cur = 8 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handler are restored, so
    // that the checks and the test's own output run under normal conditions.
    const bool written = svc::WriteDictionaryToPlistFile("file://" + f + ":AddURL:END" +
                                                         std::string(100 * 1024, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, savedHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(f), old);
    EXPECT_EQ(modeOf(f), 0640u);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"kept.plist"}) << "no temporary file left";
}

TEST_F(FileOps, PlistWriteReplacesTheFileALinkNamesAndKeepsItsMode) {
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0755), 0);
    const std::string target = dir / "real/settings.plist";
    WriteFile(target, "old");
    ::chmod(target.c_str(), 0604);
    // One absolute link, and a relative one to it.
    ASSERT_EQ(::symlink(target.c_str(), (dir / "abs").c_str()), 0);
    // A relative target is resolved from the directory of the link, so "rel" leads to "abs" beside
    // it and from there to the real file: two links in a row.
    ASSERT_EQ(::symlink("abs", (dir / "rel").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    for (const char* link : {"abs", "rel"}) {
        // The content differs for each link, so the second round cannot pass on what the first one
        // wrote.
        const std::string content = std::string("<plist>") + link + "</plist>";
        EXPECT_TRUE(
            svc::WriteDictionaryToPlistFile("file://" + dir / link + ":AddURL:END" + content));
        EXPECT_EQ(ReadFile(target), content) << link;
        struct stat st {};
        // lstat looks at the link itself, the stat below at the file it names. A write that
        // renamed a new file over the link would fail here.
        ASSERT_EQ(::lstat((dir / link).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " stays a link";
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0604u) << link;
        EXPECT_EQ(st.st_uid, before.st_uid);
        EXPECT_EQ(st.st_gid, before.st_gid);
    }
    // Looks in the target's directory, where a temporary file for the replacement might have
    // stayed behind.
    EXPECT_EQ(entries(dir / "real"), std::set<std::string>{"settings.plist"});
}

TEST_F(FileOps, PlistWriteKeepsTheOwnerOfAReplacedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file another owner";
    const std::string f = dir / "owned.plist";
    WriteFile(f, "old");
    // An owner other than root, which is what a file newly created by this test process would get;
    // a replacement that did not restore the owner would show.
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(svc::WriteDictionaryToPlistFile("file://" + f + ":AddURL:ENDnew"));
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(ReadFile(f), "new");
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// Regression: the write followed the links at its target itself, where the kernel's
// rule for shared directories (fs.protected_symlinks) never applies: a link that
// another user planted in /tmp made a write of root's replace a file only root may
// write. Now a link in a sticky directory that everyone may write is followed only
// when it is the service's user's or the directory owner's, whatever the setting.
TEST_F(FileOps, PlistWriteFollowsALinkInASharedDirectoryOnlyAsTheKernelWould) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links and directories owners";
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* why;
        mode_t sharedMode;  // of the directory that holds the link(s)
        uid_t sharedOwner;
        std::vector<uid_t> chain;  // the owners of the links, the first one named by the URL
        bool targetExists;
        bool followed;
    };
    // clang-format off
    const Case cases[] = {
        {"another user's link in a sticky world-writable directory", 01777, 0, {kOther}, true, false},
        {"... dangling: its target is not created either",          01777, 0, {kOther}, false, false},
        {"our own link there",                                       01777, 0, {0}, true, true},
        {"our link to another user's link there",                    01777, 0, {0, kOther}, true, false},
        {"the link of the directory's owner",                        01777, kOther, {kOther}, true, true},
        {"world-writable, not sticky",                               00777, 0, {kOther}, true, true},
        {"sticky, not world-writable",                               01775, 0, {kOther}, true, true},
    };
    // clang-format on
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string real = dir / ("real" + std::to_string(n));
        const std::string shared = dir / ("shared" + std::to_string(n));
        ++n;
        ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.sharedOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.sharedMode), 0);
        const std::string target = real + "/secret";
        if (c.targetExists) {
            WriteFile(target, "old");
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        // link0 -> link1 -> ... -> target, all in the shared directory.
        for (std::size_t i = 0; i < c.chain.size(); ++i) {
            const std::string link = shared + "/link" + std::to_string(i);
            const std::string next =
                i + 1 < c.chain.size() ? "link" + std::to_string(i + 1) : target;
            ASSERT_EQ(::symlink(next.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.chain[i], c.chain[i]), 0);
        }

        const bool written =
            svc::WriteDictionaryToPlistFile("file://" + shared + "/link0:AddURL:ENDnew");
        EXPECT_EQ(written, c.followed);
        if (c.followed) {
            EXPECT_EQ(ReadFile(target), "new");
            EXPECT_EQ(modeOf(target), 0600u);
        } else if (c.targetExists) {
            EXPECT_EQ(ReadFile(target), "old");
        } else {
            EXPECT_FALSE(exists(target));
        }
        const std::set<std::string> inReal = entries(real);
        EXPECT_EQ(inReal.size(), c.targetExists || c.followed ? 1u : 0u) << "no temporary file";
        struct stat st {};
        ASSERT_EQ(::lstat((shared + "/link0").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
    }
}

// Regression: the write opened a FIFO blocking, and the connection hung until
// someone read it.
TEST_F(FileOps, PlistWriteRefusesWhatIsNotAPlainFile) {
    const std::string fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody has the FIFO open for reading yet, so a blocking open for writing would hang right
    // here.
    EXPECT_FALSE(svc::WriteDictionaryToPlistFile("file://" + fifo + ":AddURL:END<plist/>"));
    // Even with a reader waiting, a FIFO is not a property-list file.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(svc::WriteDictionaryToPlistFile("file://" + fifo + ":AddURL:END<plist/>"));
    char c = 0;
    // With no writer the read gives 0, with a writer but no data -1; only bytes that were really
    // written give 1.
    EXPECT_LE(read(reader, &c, 1), 0) << "nothing was written into the pipe";
    close(reader);
}

// Regression: the probe, the cancel write and the SNMP query set the process-wide
// mask to 002 from their connection threads, under every other connection's feet.
// Each file gets its method's mode from how it is created, and the mask stays.
TEST_F(FileOps, NoMethodTouchesTheMaskAndEachNewFileHasItsMode) {
    // The mask 077 differs from 002 and takes all group and other bits away, so both a changed
    // mask and a mode reduced by it become visible.
    const mode_t saved = ::umask(077);
    const std::string cancel = dir / "snmp.cancel";
    // Made beforehand because the cancel write does not create a missing file, as
    // LogsBothLinesWhateverTheOutcome checks. The SNMP query below, in contrast, makes its own.
    WriteFile(dir / "existing.cancel", "");

    EXPECT_TRUE(svc::isFilePathWritable_XPC(dir / "probe"));
    EXPECT_EQ(currentUmask(), 077) << "after the probe";
    EXPECT_TRUE(svc::CancelFileWrite(dir / "existing.cancel" + ":CancelFileName:"));
    EXPECT_EQ(currentUmask(), 077) << "after the cancel write";
    // No words: the query stops at its usage error, after making its cancel file.
    EXPECT_EQ(pdeSnmpGet_XPC("0:argCount:2:iType:NULL:cancelFlag:" + cancel +
                             ":CancelFileName:0:gSnmpTimeout:0:gSnmpRetries:0:rtnCharFlag:"),
              "FALSE:rtn_ExitValue=-50");
    EXPECT_EQ(currentUmask(), 077) << "after the SNMP query";
    EXPECT_TRUE(
        svc::WriteDictionaryToPlistFile("file://" + dir / "new.plist" + ":AddURL:END<plist/>"));
    EXPECT_EQ(currentUmask(), 077) << "after the property-list write";
    ::umask(saved);

    // Reduced by the mask, 0664 would have become 0600, so this value shows that the mask had no
    // say in it.
    EXPECT_EQ(modeOf(cancel), 0664u) << "a cancel file is 0664 whatever the mask";
    // Here the mask does count: 0666 without the bits of 077 leaves 0600.
    EXPECT_EQ(modeOf(dir / "new.plist"), 0600u) << "0666 reduced by the mask in force";
}

struct LogLine {
    int priority;
    std::string text;
};
// The log sink is a plain function and cannot carry a pointer to the fixture, so it reaches the
// running test's lines through this global. It is set only between SetUp and TearDown.
std::vector<LogLine>* gLog = nullptr;

void captureLog(int priority, const char* format, const char* value) {
    char line[512];
    // Cuts a line after 511 characters, so texts compared in full must stay shorter than that.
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
        // The sink goes first: captureLog uses gLog unchecked, so it must no longer be installed
        // when the pointer becomes null.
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
    // Each call adds one byte of value 1, so two calls leave two bytes; a write that truncated or
    // wrote at the start would leave one.
    EXPECT_EQ(ReadFile(f), std::string("\x01\x01"));
}

// Regression: the cancel write opened its path blocking and unchecked, so a FIFO
// whose pipe was full held the connection for ever.
TEST_F(CancelWrite, RefusesWhatIsNotAPlainFile) {
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader must be opened first: a non-blocking open for writing fails on a FIFO that has no
    // reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    char block[4096] = {};
    // Fills the pipe until a write fails for lack of room, so that one more blocking write would
    // wait.
    while (::write(writer, block, sizeof block) > 0) {
    }
    // Runs on its own thread, so that a call that blocks shows as a timeout instead of hanging the
    // test.
    auto reply = std::async(std::launch::async,
                            [&] { return svc::CancelFileWrite(fifo + ":CancelFileName:"); });
    const bool answered = reply.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // Draining the pipe makes room for the blocked write. Without it reply.get() below would wait
    // for ever, and so would the destructor of the future.
    if (!answered) {
        while (::read(reader, block, sizeof block) > 0) {  // lets the stuck write finish
        }
    }
    EXPECT_TRUE(answered) << "the write into the full pipe held the call";
    EXPECT_FALSE(reply.get());
    ::close(reader);
    ::close(writer);

    // Neither a device nor a directory may be written, though /dev/null would accept the byte.
    for (const std::string& other : {std::string("/dev/null"), dir.path()})
        EXPECT_FALSE(svc::CancelFileWrite(other + ":CancelFileName:")) << other;
}

TEST_F(CancelWrite, LogsBothLinesWhateverTheOutcome) {
    const std::string f = dir / "missing";
    struct Case {
        std::string argument;
        bool reply;
        std::string nameText;
    } cases[] = {
        {f + ":CancelFileName:", false, f}, {f, false, "(null)"},  // no marker: no name
    };
    for (const Case& c : cases) {
        // Both cases share the fixture's log, so it is emptied first; the count of two then
        // belongs to this call alone.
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

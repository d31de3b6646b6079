// 790Helper and ZovServiceXPC at their default socket place in /tmp, where neither a
// runtime directory nor /run/user/UID serves (as for the print filter under CUPS).
//
// Runs with a /tmp and a /run/user of its own, made by its ctest command
// (private-tmp-run.sh); its tests skip themselves anywhere else.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ProcessUtil.h"

namespace {

using testutil::Finished;

const std::string kHelper = HELPER_BIN;

bool inPrivateTmp() {
    const char* v = std::getenv("OBRENTA_TEST_PRIVATE_TMP");
    return v && std::strcmp(v, "1") == 0;
}

class DefaultPlace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateTmp()) GTEST_SKIP() << "takes names in /tmp: run through ctest";
    }
    void TearDown() override {
        for (const std::string& s : sockets()) testutil::StopProcess(testutil::ServicePidAt(s));
        for (const std::string& n : ourNames()) std::filesystem::remove_all("/tmp/" + n);
    }

    // The helper as the print filter runs it: no socket named, no runtime directory.
    static Finished helper(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kHelper};
        argv.insert(argv.end(), args.begin(), args.end());
        return testutil::Run(argv, {"OBRENTA_SERVICE_SOCKET=", "XDG_RUNTIME_DIR="});
    }
    static std::string stem() { return "obrenta.790-" + std::to_string(::geteuid()); }
    // The names in /tmp that begin with stem().
    static std::vector<std::string> ourNames() {
        std::vector<std::string> names;
        DIR* d = ::opendir("/tmp");
        if (!d) return names;
        while (const dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, stem().c_str(), stem().size()) == 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
        return names;
    }
    // The sockets in directories of those names.
    static std::vector<std::string> sockets() {
        std::vector<std::string> found;
        for (const std::string& n : ourNames()) {
            const std::string s = "/tmp/" + n + "/obrenta.790.sock";
            struct stat st {};
            if (::lstat(s.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) found.push_back(s);
        }
        return found;
    }
    static bool isPrivate(const std::string& dir) {
        struct stat st {};
        return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 07777) == 0700;
    }
};

TEST_F(DefaultPlace, TheFirstCallStartsTheServiceInADirectoryOfTheUsersOwn) {
    EXPECT_EQ(helper({"IsFilePathWritable_XPC", "/tmp/probe"}).out,
              "IsFilePathWritable_XPC=TRUE\n");
    const std::string dir = "/tmp/" + stem();
    EXPECT_TRUE(isPrivate(dir));
    ASSERT_EQ(sockets(), std::vector<std::string>{dir + "/obrenta.790.sock"});
    const pid_t pid = testutil::ServicePidAt(sockets()[0]);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(helper({"IsFilePathWritable_XPC", "/tmp/probe"}).out,
              "IsFilePathWritable_XPC=TRUE\n");
    EXPECT_EQ(testutil::ServicePidAt(sockets()[0]), pid)
        << "the second call meets the same service";
}

// Regression: the socket and its locks were names in /tmp itself, and any user who
// created one of them first (a file where the socket goes, a directory where a lock
// goes) kept the user's service from starting: the helper printed nothing, and a
// print job skipped its Wake-on-LAN without a word. Whatever another user leaves at
// those names, or at the private directory's, the call is served.
TEST_F(DefaultPlace, NamesTakenByAnotherUserDoNotKeepTheServiceAway) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
    constexpr uid_t kOther = 65534;
    const std::string plain = "/tmp/" + stem();
    auto other = [](const std::string& p) { return ::lchown(p.c_str(), kOther, kOther); };
    auto otherDir = [&](const std::string& p) { return ::mkdir(p.c_str(), 0777) | other(p); };
    struct Case {
        const char* why;
        std::function<int()> plant;  // at the private directory's name
    };
    // clang-format off
    const Case cases[] = {
        {"another user's directory", [&] { return otherDir(plain) | ::chmod(plain.c_str(), 0777); }},
        {"another user's file", [&] { testutil::WriteFile(plain, ""); return other(plain); }},
        {"another user's link to a directory", [&] {
             return otherDir("/tmp/elsewhere") | ::symlink("/tmp/elsewhere", plain.c_str()) |
                    other(plain); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // And what a socket in /tmp itself would need: its name, its two locks'.
        testutil::WriteFile(plain + ".sock", "");
        ASSERT_EQ(other(plain + ".sock") | otherDir(plain + ".sock.lock") |
                      otherDir(plain + ".sock.start") | c.plant(),
                  0);
        struct stat planted {};
        ASSERT_EQ(::lstat(plain.c_str(), &planted), 0);

        const Finished f = helper({"IsFilePathWritable_XPC", "/tmp/probe"});
        EXPECT_EQ(f.out, "IsFilePathWritable_XPC=TRUE\n");
        EXPECT_EQ(f.err, "");
        const std::vector<std::string> found = sockets();
        ASSERT_EQ(found.size(), 1u);
        const std::string dir = found[0].substr(0, found[0].rfind('/'));
        EXPECT_EQ(dir.size(), plain.size() + 7) << dir << ": " << plain << ".XXXXXX";
        EXPECT_TRUE(isPrivate(dir)) << dir;
        const pid_t pid = testutil::ServicePidAt(found[0]);
        EXPECT_EQ(helper({"IsFilePathWritable_XPC", "/tmp/probe"}).out,
                  "IsFilePathWritable_XPC=TRUE\n");
        EXPECT_EQ(sockets(), found) << "the second call finds the same place";
        EXPECT_EQ(testutil::ServicePidAt(found[0]), pid);

        struct stat after {};
        ASSERT_EQ(::lstat(plain.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_uid, kOther);
        if (std::filesystem::exists("/tmp/elsewhere")) {
            EXPECT_TRUE(std::filesystem::is_empty("/tmp/elsewhere")) << "nothing through the link";
        }

        TearDown();
        std::filesystem::remove_all("/tmp/elsewhere");
    }
}

}  // namespace

// Load: 1,000 helper calls of mixed methods, 50 helper processes at all times,
// against one real service. Every reply must be right, and the service must end
// with the descriptors and threads it began with.
//
// Runs inside a private network namespace made by its ctest command; outside one
// the magic packets are left out of the mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <thread>

#include "ProcessUtil.h"

namespace {

using namespace std::chrono_literals;
using testutil::TempDir;

const std::string kHelper = HELPER_BIN;
const std::string kService = SERVICE_BIN;

constexpr int kCalls = 1000;
constexpr int kInFlight = 50;
constexpr int kCancelFiles = 10;

struct Call {
    std::vector<std::string> argv;
    std::string line;  // the expected output
};

class Load : public ::testing::Test {
protected:
    void SetUp() override {
        service = testutil::Start({kService}, {"OBRENTA_SERVICE_SOCKET=" + sock});
        ASSERT_TRUE(testutil::WaitForListener(sock, 10s));
        testutil::WriteFile(existing, "x");
        for (int k = 0; k < kCancelFiles; ++k) testutil::WriteFile(cancelFile(k), "");
    }
    void TearDown() override {
        ::kill(service.pid, SIGTERM);
        const testutil::Finished f = testutil::Finish(service);
        EXPECT_EQ(f.err.find("Sanitizer"), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("runtime error"), std::string::npos) << f.err;
    }

    std::string cancelFile(int k) const { return dir / ("cancel-" + std::to_string(k)); }

    // The i-th call of the mix.
    Call call(int i, bool packets) const {
        const int kinds = packets ? 7 : 6;
        switch (i % kinds) {
            case 0:
                return {{"IsFilePathWritable_XPC", existing}, "IsFilePathWritable_XPC=TRUE\n"};
            case 1:
                return {{"IsFilePathWritable_XPC", dir / "none/x"},
                        "IsFilePathWritable_XPC=FALSE\n"};
            case 2:
                return {{"WriteDictionaryToPlistFile_XPC",
                         "file://" + dir / ("p-" + std::to_string(i) + ".plist"),
                         "<plist>" + std::to_string(i) + "</plist>"},
                        "WriteDictionaryToPlistFile_XPC=TRUE\n"};
            case 3:
                return {{"CancelFileWrite_XPC", cancelFile(i % kCancelFiles)},
                        "CancelFileWrite_XPC=TRUE\n"};
            case 4:
                return {{"SendEchoAndRecvReply_XPC", "", "100"},
                        "SendEchoAndRecvReply_XPC=FALSE\n"};
            case 5:
                return {{"PdeSnmpGet_XPC", "2", "NULL", dir / "snmp.cancel", "0", "0", "0"},
                        "PdeSnmpGet_XPC=FALSE:rtn_ExitValue=-50\n"};
            default:
                return {{"SendMagicPacket_XPC", "127.0.0.1", "00:1a:2b:3c:4d:5e", "NULL", "ON"},
                        "SendMagicPacket_XPC=0\n"};
        }
    }

    TempDir dir;
    std::string sock = dir / "svc.sock";
    std::string existing = dir / "existing";
    testutil::Child service;
};

TEST_F(Load, ThousandCallsFiftyAtOnce) {
    const char* netns = std::getenv("OBRENTA_TEST_NETNS");
    const bool packets = netns && std::strcmp(netns, "1") == 0;
    const std::vector<std::string> env = {"OBRENTA_SERVICE_SOCKET=" + sock};

    // One call of each kind first, so that whatever the service sets up once
    // (the log connection, the SNMP library) is in place before counting.
    for (int i = 0; i < (packets ? 7 : 6); ++i) {
        Call c = call(i, packets);
        c.argv.insert(c.argv.begin(), kHelper);
        ASSERT_EQ(testutil::Run(c.argv, env).out, c.line);
    }
    const std::string proc = "/proc/" + std::to_string(service.pid);
    const int fdsBefore = testutil::CountEntries(proc + "/fd");
    const int tasksBefore = testutil::CountEntries(proc + "/task");
    for (int k = 0; k < kCancelFiles; ++k) testutil::WriteFile(cancelFile(k), "");

    struct Running {
        int index;
        testutil::Child child;
    };
    std::deque<Running> running;
    int next = 0, wrong = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (next < kCalls || !running.empty()) {
        while (next < kCalls && static_cast<int>(running.size()) < kInFlight) {
            Call c = call(next, packets);
            c.argv.insert(c.argv.begin(), kHelper);
            running.push_back({next, testutil::Start(c.argv, env)});
            ++next;
        }
        Running r = running.front();
        running.pop_front();
        const testutil::Finished f = testutil::Finish(r.child);
        const Call expected = call(r.index, packets);
        if (f.out != expected.line || f.status != 0 || !f.err.empty()) {
            if (++wrong <= 5)
                ADD_FAILURE() << "call " << r.index << ": got \"" << f.out << "\" expected \""
                              << expected.line << "\" status " << f.status << " err " << f.err;
        }
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(wrong, 0);
    std::printf("%d calls in %.2f s\n", kCalls, std::chrono::duration<double>(took).count());

    // Nothing lost: every write landed where it was meant to.
    int cancelBytes = 0;
    for (int k = 0; k < kCancelFiles; ++k)
        cancelBytes += static_cast<int>(testutil::ReadFile(cancelFile(k)).size());
    int expectedCancels = 0, plists = 0;
    for (int i = 0; i < kCalls; ++i) {
        const Call c = call(i, packets);
        if (c.argv[0] == "CancelFileWrite_XPC") ++expectedCancels;
        if (c.argv[0] == "WriteDictionaryToPlistFile_XPC") {
            ++plists;
            EXPECT_EQ(testutil::ReadFile(dir / ("p-" + std::to_string(i) + ".plist")),
                      "<plist>" + std::to_string(i) + "</plist>");
        }
    }
    EXPECT_EQ(cancelBytes, expectedCancels);
    EXPECT_GT(plists, 100);

    // Connection threads end just after their helpers: allow them a moment (a loaded
    // machine may take a few seconds to schedule them).
    int fdsAfter = -1, tasksAfter = -1;
    for (int i = 0; i < 1000; ++i) {
        fdsAfter = testutil::CountEntries(proc + "/fd");
        tasksAfter = testutil::CountEntries(proc + "/task");
        if (fdsAfter == fdsBefore && tasksAfter == tasksBefore) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(fdsAfter, fdsBefore);
    EXPECT_EQ(tasksAfter, tasksBefore);
}

}  // namespace

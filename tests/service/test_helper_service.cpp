// 790Helper against the real ZovServiceXPC: every method's reply line from a real
// call, starting the service on first use, the bounded wait, socket activation.
//
// Runs inside a private network namespace made by its ctest command (loopback
// only); the tests that send packets skip themselves anywhere else.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "ProcessUtil.h"

namespace {

using namespace std::chrono_literals;
using testutil::Finished;
using testutil::TempDir;

const std::string kHelper = HELPER_BIN;
const std::string kService = SERVICE_BIN;

bool inPrivateNetwork() {
    const char* v = std::getenv("OBRENTA_TEST_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

#define REQUIRE_PRIVATE_NETWORK()                                                            \
    do {                                                                                     \
        if (!inPrivateNetwork()) GTEST_SKIP() << "sends packets: run through ctest (netns)"; \
    } while (0)

int listenAt(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return -1;
    }
    ::chmod(path.c_str(), 0600);
    return s;
}

// A service process of the test's own, stopped by its pid.
class ServiceProcess {
public:
    ServiceProcess(const std::string& socketPath, int fd3 = -1,
                   const std::vector<std::string>& argv = {kService}) {
        child_ = testutil::Start(argv, {"OBRENTA_SERVICE_SOCKET=" + socketPath}, fd3);
    }
    ~ServiceProcess() { Stop(); }
    pid_t pid() const { return child_.pid; }
    Finished Stop() {
        if (child_.pid < 0) return {};
        ::kill(child_.pid, SIGTERM);
        Finished f = testutil::Finish(child_);
        child_.pid = -1;
        return f;
    }

private:
    testutil::Child child_;
};

class HelperClient : public ::testing::Test {
protected:
    Finished helper(std::vector<std::string> args, const std::string& helperPath = kHelper) {
        args.insert(args.begin(), helperPath);
        return testutil::Run(args, {"OBRENTA_SERVICE_SOCKET=" + sock});
    }
    // The helper printed exactly `line` (and nothing on standard error) and exited 0.
    void expectLine(const std::vector<std::string>& args, const std::string& line) {
        const Finished f = helper(args);
        EXPECT_EQ(f.status, 0) << args[0];
        EXPECT_EQ(f.out, line) << args[0];
        EXPECT_EQ(f.err, "") << args[0];
    }

    TempDir dir;
    std::string sock = dir / "svc.sock";
};

class WithService : public HelperClient {
protected:
    void SetUp() override {
        service = std::make_unique<ServiceProcess>(sock);
        ASSERT_TRUE(testutil::WaitForListener(sock, 10s));
    }
    void TearDown() override {
        const Finished f = service->Stop();
        EXPECT_EQ(f.out, "");  // the service writes nothing to its standard output
        // Its standard error carries the SNMP library's reports; no sanitizer's.
        EXPECT_EQ(f.err.find("Sanitizer"), std::string::npos) << f.err;
        EXPECT_EQ(f.err.find("runtime error"), std::string::npos) << f.err;
    }
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(WithService, FileMethods) {
    const std::string existing = dir / "existing";
    const std::string cancel = dir / "cancel";
    const std::string plist = dir / "out.plist";
    testutil::WriteFile(existing, "x");
    testutil::WriteFile(cancel, "");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"IsFilePathWritable_XPC", existing}, "IsFilePathWritable_XPC=TRUE\n"},
        {{"IsFilePathWritable_XPC", dir / "no/such"}, "IsFilePathWritable_XPC=FALSE\n"},
        {{"IsFilePathWritable_XPC", ""}, "IsFilePathWritable_XPC=FALSE\n"},
        {{"WriteDictionaryToPlistFile_XPC", "file://" + plist, "<plist version=\"1.0\"/>\n"},
         "WriteDictionaryToPlistFile_XPC=TRUE\n"},
        {{"WriteDictionaryToPlistFile_XPC", "ftp://host/x", "<plist/>"},
         "WriteDictionaryToPlistFile_XPC=FALSE\n"},
        {{"CancelFileWrite_XPC", cancel}, "CancelFileWrite_XPC=TRUE\n"},
        {{"CancelFileWrite_XPC", dir / "no-cancel"}, "CancelFileWrite_XPC=FALSE\n"},
    };
    for (const Case& c : cases) expectLine(c.args, c.line);
    EXPECT_EQ(testutil::ReadFile(plist), "<plist version=\"1.0\"/>\n");
    EXPECT_EQ(testutil::ReadFile(cancel), "\x01");
    struct stat st {};
    EXPECT_NE(::stat((dir / "no-cancel").c_str(), &st), 0);
}

TEST_F(WithService, CommandLinesThatMakeNoCall) {
    // clang-format off
    const std::vector<std::vector<std::string>> cases = {
        {}, {"pdeSnmpGet_XPC", "2", "NULL", dir / "c", "0", "0", "0"}, {"Unknown_XPC", "x"},
        {"IsFilePathWritable_XPC"}, {"SendMagicPacket_XPC", "NULL", "00:11:22:33:44:55", "NULL"}};
    // clang-format on
    for (const auto& args : cases) {
        const Finished f = helper(args);
        EXPECT_EQ(f.status, 0);
        EXPECT_EQ(f.out, "") << (args.empty() ? "(no arguments)" : args[0]);
        EXPECT_EQ(f.err, "");
    }
}

// A UDP socket on port 9 of every address: where the magic packet arrives.
int wolReceiver() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    timeval tv{3, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

TEST_F(WithService, MagicPacket) {
    REQUIRE_PRIVATE_NETWORK();
    const int rx = wolReceiver();
    ASSERT_GE(rx, 0);
    struct Case {
        const char* flag;
        const char* line;
    } cases[] = {
        {"OFF", ""},  // the print filter's call: nothing on its output
        {"off", "SendMagicPacket_XPC=0\n"},
        {"Off", "SendMagicPacket_XPC=0\n"},
        {"ON", "SendMagicPacket_XPC=0\n"},
    };
    for (const Case& c : cases) {
        expectLine({"SendMagicPacket_XPC", "NULL", "00:1a:2b:3c:4d:5e", "NULL", c.flag}, c.line);
        unsigned char packet[200];
        const ssize_t n = ::recv(rx, packet, sizeof packet, 0);
        ASSERT_EQ(n, 108) << c.flag;
        EXPECT_EQ(packet[6], 0x00);
        EXPECT_EQ(packet[11], 0x5e);
        EXPECT_EQ(packet[107], 0x00);
    }
    ::close(rx);
}

TEST_F(WithService, Echo) {
    REQUIRE_PRIVATE_NETWORK();
    expectLine({"SendEchoAndRecvReply_XPC", "127.0.0.1", "2000"},
               "SendEchoAndRecvReply_XPC=TRUE\n");
    expectLine({"SendEchoAndRecvReply_XPC", "", "2000"}, "SendEchoAndRecvReply_XPC=FALSE\n");
    // No route in the namespace: the send fails and the full timeout passes.
    const Finished f = helper({"SendEchoAndRecvReply_XPC", "10.255.0.1", "300"});
    EXPECT_EQ(f.out, "SendEchoAndRecvReply_XPC=FALSE\n");
    EXPECT_GE(f.elapsed, 250ms);
}

// What a hostile agent answers for kControlOid: a string whose line feed would make
// a second result line, with an escape sequence, a backslash and DEL.
const char kControlOid[] = "1.3.6.1.4.1.99999.9.1";
const std::string kControlValue =
    "printer\nPdeSnmpGet_XPC=TRUE:uResult.integer=1\x1b[2J\\\x7f\xc3\xa9";

std::string hexBytes(const std::string& bytes) {
    std::string hex;
    char b[4];
    for (const unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        hex += b;
    }
    return hex;
}

// A private snmpd on loopback, stopped by its pid; kControlOid comes from a pass
// script (type "octet": the value's bytes in hexadecimal).
class Snmpd {
public:
    Snmpd(const TempDir& dir, int port) : port_(port) {
        const std::string conf = dir / "snmpd.conf";
        const std::string control = dir / "control.sh";
        testutil::WriteFile(control, std::string("[ \"$1\" = -g ] && [ \"$2\" = .") + kControlOid +
                                         " ] && printf '%s\\noctet\\n%s\\n' \"$2\" '" +
                                         hexBytes(kControlValue) + "'\n");
        testutil::WriteFile(conf, "agentAddress udp:127.0.0.1:" + std::to_string(port) +
                                      "\nrocommunity public 127.0.0.1\nsysservices 72\n"
                                      "syscontact test-contact\n"
                                      "pass .1.3.6.1.4.1.99999.9 /bin/sh " +
                                      control + "\n");
        child_ = testutil::Start({"/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c", conf},
                                 {"SNMP_PERSISTENT_DIR=" + dir.path(), "MIBS="});
    }
    ~Snmpd() {
        ::kill(child_.pid, SIGTERM);
        testutil::Finish(child_);
    }
    std::string agent() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    int port_;
    testutil::Child child_;
};

TEST_F(WithService, SnmpGetReplies) {
    REQUIRE_PRIVATE_NETWORK();
    Snmpd snmpd(dir, 16161);
    const std::string cancel = dir / "snmp.cancel";
    auto query = [&](const char* type, const std::string& oid) {
        return helper({"PdeSnmpGet_XPC", type, "NULL", cancel, "0", "0", "0", "snmpget", "-v1",
                       "-c", "public", "-t", "0.5", "-r", "1", snmpd.agent(), oid});
    };
    // The agent needs a moment before it answers.
    Finished f;
    for (int i = 0; i < 50; ++i) {
        f = query("2", "1.3.6.1.2.1.1.7.0");
        if (f.out == "PdeSnmpGet_XPC=TRUE:uResult.integer=72\n") break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(f.out, "PdeSnmpGet_XPC=TRUE:uResult.integer=72\n");
    EXPECT_EQ(query("4", "1.3.6.1.2.1.1.4.0").out,
              "PdeSnmpGet_XPC=TRUE:uResult.string=test-contact\n");
    // Regression: the agent's line feed made two result lines, and its escape sequence
    // reached the terminal. Control bytes and the backslash come out as escapes.
    EXPECT_EQ(query("4", kControlOid).out,
              "PdeSnmpGet_XPC=TRUE:uResult.string=printer\\x0aPdeSnmpGet_XPC=TRUE:uResult."
              "integer=1\\x1b[2J\\\\\\x7f\xc3\xa9\n");
    expectLine({"PdeSnmpGet_XPC", "2", "NULL", cancel, "0", "0", "0"},
               "PdeSnmpGet_XPC=FALSE:rtn_ExitValue=-50\n");
    expectLine({"PdeSnmpGet_XPC", "2", "NULL", dir / "no/such/cancel", "0", "0", "0", "snmpget",
                "-v1", "-c", "public", snmpd.agent(), "1.3.6.1.2.1.1.7.0"},
               "PdeSnmpGet_XPC=FALSE\n");
}

TEST_F(WithService, CancelFromAnotherHelperEndsARunningQuery) {
    REQUIRE_PRIVATE_NETWORK();
    // Nothing answers on this port: the query would wait its whole 5 s timeout.
    const std::string cancel = dir / "query.cancel";
    testutil::Child query = testutil::Start(
        {kHelper, "PdeSnmpGet_XPC", "2", "0", cancel, "0", "0", "0", "snmpget", "-v1", "-c",
         "public", "-t", "5", "-r", "0", "127.0.0.1:16199", "1.3.6.1.2.1.1.7.0"},
        {"OBRENTA_SERVICE_SOCKET=" + sock});
    struct stat st {};
    for (int i = 0; i < 300 && ::stat(cancel.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(10ms);  // the query creates its cancel file first
    std::this_thread::sleep_for(100ms);
    expectLine({"CancelFileWrite_XPC", cancel}, "CancelFileWrite_XPC=TRUE\n");
    const Finished f = testutil::Finish(query);
    // Cancelled, not timed out (-9780).
    EXPECT_EQ(f.out, "PdeSnmpGet_XPC=FALSE:rtn_ExitValue=-30870\n");
}

TEST_F(HelperClient, StartsTheServiceOnFirstUseAndLeavesOurOutputAlone) {
    // The helper's standard output is a pipe here, as under the print filter: the
    // helper's run ends only when nothing holds that pipe open any more.
    testutil::Child child = testutil::Start({kHelper, "IsFilePathWritable_XPC", dir.path()},
                                            {"OBRENTA_SERVICE_SOCKET=" + sock});
    const Finished f = testutil::Finish(child, 10s);
    EXPECT_EQ(f.status, 0) << "-2: the output pipe stayed open after the helper ended";
    EXPECT_EQ(f.out, "IsFilePathWritable_XPC=FALSE\n");

    const pid_t pid = testutil::ServicePidAt(sock);
    ASSERT_GT(pid, 0);
    char exe[4096] = {};
    ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1),
              0);
    char expected[4096] = {};
    ASSERT_NE(::realpath(kService.c_str(), expected), nullptr);
    EXPECT_STREQ(exe, expected);
    for (int fd : {0, 1, 2}) {
        char target[256] = {};
        ::readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target,
                   sizeof target - 1);
        EXPECT_STREQ(target, "/dev/null") << "descriptor " << fd;
    }
    // Nothing of ours inherited: no pipe at all among its descriptors.
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(fdDir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = ::readdir(d)) {
        char target[256] = {};
        if (::readlink((fdDir + "/" + e->d_name).c_str(), target, sizeof target - 1) > 0) {
            EXPECT_NE(std::string(target).rfind("pipe:", 0), 0u) << "descriptor " << e->d_name;
        }
    }
    ::closedir(d);

    // Stopped, it leaves a stale socket behind; the next call starts a new service.
    testutil::StopProcess(pid);
    EXPECT_EQ(helper({"IsFilePathWritable_XPC", dir.path()}).out, "IsFilePathWritable_XPC=FALSE\n");
    const pid_t again = testutil::ServicePidAt(sock);
    EXPECT_GT(again, 0);
    EXPECT_NE(again, pid);
    testutil::StopProcess(again);
}

TEST_F(HelperClient, RacingClientsStartOneService) {
    // A copy of the helper beside a service wrapper that counts its starts.
    const std::string bin = dir / "bin";
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    const std::string copy = bin + "/790Helper";
    ASSERT_EQ(std::system(("cp '" + kHelper + "' '" + copy + "'").c_str()), 0);
    const std::string starts = dir / "starts";
    testutil::WriteFile(bin + "/ZovServiceXPC",
                        "#!/bin/sh\necho started >> '" + starts + "'\nexec '" + kService + "'\n");
    ASSERT_EQ(::chmod((bin + "/ZovServiceXPC").c_str(), 0755), 0);

    constexpr int kClients = 12;
    std::vector<testutil::Child> children;
    for (int i = 0; i < kClients; ++i)
        children.push_back(testutil::Start({copy, "IsFilePathWritable_XPC", dir.path()},
                                           {"OBRENTA_SERVICE_SOCKET=" + sock}));
    for (testutil::Child& c : children) {
        const Finished f = testutil::Finish(c);
        EXPECT_EQ(f.out, "IsFilePathWritable_XPC=FALSE\n");
    }
    EXPECT_EQ(testutil::ReadFile(starts), "started\n");
    testutil::StopProcess(testutil::ServicePidAt(sock));
}

TEST_F(HelperClient, GivesUpOnASilentServiceAndPrintsNothing) {
    // Connections queue on this socket but nobody ever answers them.
    const int s = listenAt(sock);
    ASSERT_GE(s, 0);
    const Finished f = helper({"SendMagicPacket_XPC", "NULL", "00:11:22:33:44:55", "NULL", "ON"});
    ::close(s);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "");
    EXPECT_GE(f.elapsed, 4500ms);
    EXPECT_LT(f.elapsed, 9s);
}

TEST_F(HelperClient, ServesASocketHandedOverByActivation) {
    const int s = listenAt(sock);
    ASSERT_GE(s, 0);
    struct stat before {};
    ASSERT_EQ(::stat(sock.c_str(), &before), 0);
    // sh's $$ is the pid that exec makes the service's.
    ServiceProcess activated(dir / "unused.sock", s,
                             {"/bin/sh", "-c", "LISTEN_PID=$$ LISTEN_FDS=1 exec \"$0\"", kService});
    ::close(s);
    // Nothing else accepts on this socket now: a reply can only come from the service.
    expectLine({"IsFilePathWritable_XPC", dir.path()}, "IsFilePathWritable_XPC=FALSE\n");
    struct stat after {};
    ASSERT_EQ(::stat(sock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // served, not replaced
    EXPECT_NE(::access((dir / "unused.sock").c_str(), F_OK), 0);
}

// Started on demand, the service ends once nobody has been connected for its idle
// time, removing its socket; while a client stays connected it stays. The next
// helper call starts it again.
TEST_F(HelperClient, EndsAfterAQuietWhileAndRemovesItsSocket) {
    testutil::Child child = testutil::Start(
        {kService}, {"OBRENTA_SERVICE_SOCKET=" + sock, "OBRENTA_SERVICE_IDLE_SECONDS=1"});
    ASSERT_TRUE(testutil::WaitForListener(sock, 10s));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(::waitpid(child.pid, nullptr, WNOHANG), 0) << "ended while a client was connected";
    ::close(client);
    const Finished f = testutil::Finish(child, 10s);
    EXPECT_EQ(f.status, 0);
    EXPECT_LT(f.elapsed, 6s);
    EXPECT_NE(::access(sock.c_str(), F_OK), 0) << "socket left behind";

    // The helper finds nobody and starts a service of its own, which answers.
    expectLine({"IsFilePathWritable_XPC", dir.path()}, "IsFilePathWritable_XPC=FALSE\n");
    const pid_t started = testutil::ServicePidAt(sock);
    ASSERT_GT(started, 0);
    testutil::StopProcess(started);
}

}  // namespace

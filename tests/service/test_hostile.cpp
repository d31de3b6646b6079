// Hostile input against the real service: malformed frames, huge lengths, thousands
// of SNMP words, paths with "..", links, FIFOs, devices, many connections at once and
// a barrage of mutated calls. Afterwards the service is still up, answers a good
// call, and has the descriptors and threads it had before.
//
// Runs inside a private network namespace made by its ctest command. The service
// works in the test's own directory, and no mutation can write a "/" or a ".": every
// file a mutated call may create stays in that directory.
// OBRENTA_HOSTILE_CALLS sets the number of mutated calls (300 unless given).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "ProcessUtil.h"
#include "xpc/Client.h"
#include "xpc/Frame.h"

namespace {

using namespace std::chrono_literals;
using testutil::TempDir;
using xpc::Clock;

const std::string kService = SERVICE_BIN;

bool inPrivateNetwork() {
    const char* v = std::getenv("OBRENTA_TEST_NETNS");
    return v && std::strcmp(v, "1") == 0;
}

std::string be32(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

int rawConnect(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return -1;
    }
    timeval tv{3, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// Sends `bytes` on a connection of its own and returns everything that comes back
// before the service closes it or 3 s pass.
std::string sendAndCollect(const std::string& path, const std::string& bytes) {
    const int s = rawConnect(path);
    if (s < 0) return "(no connection)";
    ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(s, SHUT_WR);
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(s);
    return all;
}

long statusKiB(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return -1;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!inPrivateNetwork()) GTEST_SKIP() << "sends packets: run through ctest (netns)";
        // In our directory, its standard error in a file: a flood of library messages
        // cannot fill a pipe nobody reads.
        service =
            testutil::Start({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" 2>\"$1/service.err\"", "sh",
                             dir.path(), kService},
                            {"OBRENTA_SERVICE_SOCKET=" + sock, "SNMP_PERSISTENT_DIR=" + dir.path(),
                             "SNMPCONFPATH=" + dir.path(), "MIBS="});
        ASSERT_TRUE(testutil::WaitForListener(sock, 10s));
        pid = testutil::ServicePidAt(sock);
        ASSERT_GT(pid, 0);
        testutil::WriteFile(dir / "cancel", "");
        // One call of each kind first, so that what lives for the whole service (the
        // cancel watcher's thread) is there before the counts are taken.
        ASSERT_EQ(call("pdeSnmpGet_XPC", snmp("0", dir / "warm.cancel", {"snmpget", "-V"})),
                  "FALSE");
        ASSERT_EQ(call("sendEchoAndRecvReply_XPC", "127.0.0.1:sIpAddr:END100"), "TRUE");
        settle();
        fds = testutil::CountEntries(procDir() + "/fd");
        tasks = testutil::CountEntries(procDir() + "/task");
    }

    void TearDown() override {
        if (pid <= 0) return;
        EXPECT_EQ(::kill(pid, 0), 0) << "the service is still running";
        EXPECT_EQ(call("isFilePathWritable_XPC", dir / "cancel"), "TRUE")
            << "a good call afterwards";
        int fdsAfter = 0, tasksAfter = 0;
        for (int i = 0; i < 300; ++i) {  // threads of closed connections end just after
            fdsAfter = testutil::CountEntries(procDir() + "/fd");
            tasksAfter = testutil::CountEntries(procDir() + "/task");
            if (fdsAfter == fds && tasksAfter == tasks) break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(fdsAfter, fds) << "descriptors";
        EXPECT_EQ(tasksAfter, tasks) << "threads";
        testutil::StopProcess(service.pid);
        testutil::Finish(service);
        const std::string err = testutil::ReadFile(dir / "service.err");
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err.substr(0, 4000);
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err.substr(0, 4000);
    }

    std::string procDir() const { return "/proc/" + std::to_string(pid); }
    void settle() { std::this_thread::sleep_for(200ms); }

    // One call on a connection of its own; "(none)" when no reply came in time.
    std::string call(const std::string& method, const std::string& argument,
                     std::chrono::milliseconds limit = 5s) {
        auto c = xpc::ClientConnection::OpenPath(sock, "", Clock::now() + limit);
        if (!c) return "(no connection)";
        return c->CallAndWait(method, argument).value_or("(none)");
    }

    static std::string snmp(const std::string& cancelFlag, const std::string& cancelFile,
                            const std::vector<std::string>& words, const std::string& timeout = "0",
                            const std::string& retries = "0") {
        std::string a = std::to_string(words.size()) + ":argCount:2:iType:" + cancelFlag +
                        ":cancelFlag:" + cancelFile + ":CancelFileName:" + timeout +
                        ":gSnmpTimeout:" + retries + ":gSnmpRetries:0:rtnCharFlag:";
        for (const std::string& w : words) a += w + ":arg:";
        return a;
    }

    TempDir dir;
    std::string sock = dir / "svc.sock";
    testutil::Child service;
    pid_t pid = -1;
    int fds = 0;
    int tasks = 0;
};

TEST_F(Hostile, MalformedFramesAndHugeLengths) {
    const struct {
        const char* what;
        std::string bytes;
    } frames[] = {
        {"empty method name", be32(0) + be32(0)},
        {"method name of 256 bytes", be32(256) + std::string(256, 'm') + be32(0)},
        {"argument beyond 4 MiB",
         be32(22) + "isFilePathWritable_XPC" + be32(xpc::kMaxPayloadBytes + 1)},
        {"length of 4 GiB", be32(22) + "isFilePathWritable_XPC" + be32(0xFFFFFFFFu)},
        {"cut inside the argument", be32(22) + "isFilePathWritable_XPC" + be32(100) + "abc"},
        {"cut inside a length", std::string("\0\0", 2)},
        {"method outside the protocol", xpc::EncodeCall("cancelFileReadThread", "x")},
        {"method in the wrong case", xpc::EncodeCall("IsFilePathWritable_XPC", "/")},
        {"zero bytes in the method name", xpc::EncodeCall(std::string("pdeSnmpGet_XPC\0", 15), "")},
        {"noise", std::string("\xff\x00\x13\x37garbage\n", 12)},
    };
    for (const auto& f : frames) EXPECT_EQ(sendAndCollect(sock, f.bytes), "") << f.what;

    // Many connections each declaring 4 MiB and sending 3 bytes of it: what they
    // hold is what they sent, and those beyond the cap are refused.
    const long before = statusKiB(pid, "VmRSS:");
    std::vector<int> open;
    const std::string header =
        be32(22) + "isFilePathWritable_XPC" + be32(xpc::kMaxPayloadBytes) + "abc";
    for (int i = 0; i < 200; ++i) {
        const int s = rawConnect(sock);
        if (s < 0) continue;
        ::send(s, header.data(), header.size(), MSG_NOSIGNAL);
        open.push_back(s);
    }
    std::this_thread::sleep_for(500ms);
    const long grown = statusKiB(pid, "VmRSS:") - before;
    for (int s : open) ::close(s);
    EXPECT_LT(grown, 64 * 1024) << "KiB for 200 declared 4 MiB arguments";

    // A whole 4 MiB argument is served (and answered FALSE: no such path).
    EXPECT_EQ(call("isFilePathWritable_XPC", std::string(xpc::kMaxPayloadBytes, 'p')), "FALSE");
}

TEST_F(Hostile, HostileArguments) {
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink((dir / "fifo").c_str(), (dir / "to-fifo").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir / "to-zero").c_str()), 0);
    // A FIFO whose pipe is full.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(writer, 0);
    char block[4096] = {};
    while (::write(writer, block, sizeof block) > 0) {
    }
    std::vector<std::string> thousands(5000, "1.3.6.1.2.1.1.7.0");
    thousands[0] = "snmpget";
    std::vector<std::string> manyOids = {"snmpget", "-v1", "-c", "public", "127.0.0.1:16199"};
    manyOids.insert(manyOids.end(), 300, "1.3.6.1.2.1.1.7.0");
    const std::string plist = ":AddURL:END<plist/>";

    const struct {
        const char* method;
        std::string argument;
        std::string reply;
    } cases[] = {
        {"isFilePathWritable_XPC", dir / "sub/../probe", "TRUE"},
        {"isFilePathWritable_XPC", dir / "fifo", "TRUE"},  // opened without blocking
        {"isFilePathWritable_XPC", std::string(300, '/'), "FALSE"},
        {"writeDictionaryToPlistFile_XPC", "file://" + dir / "sub/../written.plist" + plist,
         "TRUE"},
        {"writeDictionaryToPlistFile_XPC", "file://" + dir / "fifo" + plist, "FALSE"},
        {"writeDictionaryToPlistFile_XPC", "file://" + dir / "to-fifo" + plist, "FALSE"},
        {"writeDictionaryToPlistFile_XPC", "file://" + dir / "to-zero" + plist, "FALSE"},
        {"writeDictionaryToPlistFile_XPC", "file:///dev/zero" + plist, "FALSE"},
        {"writeDictionaryToPlistFile_XPC", "file://" + dir / "sub" + plist, "FALSE"},
        {"writeDictionaryToPlistFile_XPC", "file://" + dir / "a%00b" + plist, "FALSE"},
        {"cancelFileWrite_XPC", dir / "fifo:CancelFileName:", "FALSE"},
        {"cancelFileWrite_XPC", dir / "to-fifo:CancelFileName:", "FALSE"},
        {"cancelFileWrite_XPC", "/dev/zero:CancelFileName:", "FALSE"},
        {"cancelFileWrite_XPC", dir / "sub/../cancel:CancelFileName:", "TRUE"},
        {"pdeSnmpGet_XPC", snmp("NULL", dir / "c1", thousands), "FALSE:rtn_ExitValue=-50"},
        {"pdeSnmpGet_XPC", snmp("NULL", dir / "c1", manyOids), "FALSE:rtn_ExitValue=-50"},
        {"pdeSnmpGet_XPC", snmp("0", dir / "fifo", {"snmpget", "-V"}), "FALSE"},
        {"pdeSnmpGet_XPC", snmp("NULL", dir / "c1", {"snmpget", "-Lf", dir / "fifo", "-V"}),
         "FALSE:rtn_ExitValue=-50"},
        {"pdeSnmpGet_XPC", snmp("0", "/dev/zero", {"snmpget", "-V"}), "FALSE"},
        {"pdeSnmpGet_XPC", snmp("NULL", dir / "c1", {"snmpget", "-V"}, "99999999999"),
         "FALSE:rtn_ExitValue=-50"},
        {"pdeSnmpGet_XPC",
         snmp("NULL", dir / "c1", {"snmpget", "-t", "3600", "127.0.0.1:16199", "1.3"}),
         "FALSE:rtn_ExitValue=-50"},
        {"pdeSnmpGet_XPC",
         snmp("NULL", dir / "c1", {"snmpget", "-r", "1000", "127.0.0.1:16199", "1.3"}),
         "FALSE:rtn_ExitValue=-50"},
        {"pdeSnmpGet_XPC", "NULL:cancelFlag::rtnCharFlag::arg::arg:", "FALSE"},
        {"sendEchoAndRecvReply_XPC", "10.255.0.1:sIpAddr:END9223372036854775807", "FALSE"},
        {"sendEchoAndRecvReply_XPC", "10.255.0.1:sIpAddr:END60001", "FALSE"},
        {"sendMagicPacket_XPC", std::string(100000, ':') + ":ARGmacAddressStr:", "0"},
    };
    for (const auto& c : cases) {
        const auto t0 = Clock::now();
        EXPECT_EQ(call(c.method, c.argument), c.reply)
            << c.method << " " << c.argument.substr(0, 120);
        EXPECT_LT(Clock::now() - t0, 2s) << c.method << " " << c.argument.substr(0, 120);
    }
    EXPECT_EQ(testutil::ReadFile(dir / "written.plist"), "<plist/>");
    EXPECT_EQ(testutil::ReadFile(dir / "cancel"), "\x01");
    struct stat st {};
    EXPECT_NE(::lstat((dir / "probe").c_str(), &st), 0) << "the probe leaves nothing";
    ::close(reader);
    ::close(writer);
}

// Valid calls of every method, mutated: the frame's lengths, the method name and the
// text of the argument around its path, never the path itself.
struct Seed {
    std::string method;
    std::string before;  // argument text before the path
    std::string path;    // kept whole
    std::string after;
};

std::string mutated(const Seed& seed, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n == 0 ? 1 : n)); };
    // Any byte but the two that could lead a path out of the directory.
    auto byte = [&] {
        char c;
        do c = static_cast<char>(rng() & 0xFF);
        while (c == '/' || c == '.');
        return c;
    };
    std::string method = seed.method, before = seed.before, after = seed.after;
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
        std::string& part = pick(5) == 0 ? method : (pick(2) == 0 ? before : after);
        switch (pick(5)) {
            case 0:  // flip a byte
                if (!part.empty()) part[pick(part.size())] = byte();
                break;
            case 1:  // drop a run
                if (!part.empty()) {
                    const std::size_t at = pick(part.size());
                    part.erase(at, 1 + pick(8));
                }
                break;
            case 2: {  // insert noise
                std::string noise;
                for (std::size_t i = 1 + pick(16); i > 0; --i) noise.push_back(byte());
                part.insert(pick(part.size() + 1), noise);
                break;
            }
            case 3: {  // repeat a marker-sized run
                if (part.size() > 4) {
                    const std::size_t at = pick(part.size() - 4);
                    part.insert(pick(part.size() + 1), part.substr(at, 4 + pick(16)));
                }
                break;
            }
            default:  // cut the end
                part.resize(pick(part.size() + 1));
                break;
        }
    }
    const std::string argument = before + seed.path + after;
    std::string frame = xpc::EncodeCall(method, argument);
    switch (pick(8)) {  // and now and then the lengths themselves
        case 0:
            frame.replace(0, 4, be32(static_cast<std::uint32_t>(rng())));
            break;
        case 1:
            frame.replace(4 + method.size(), 4,
                          be32(static_cast<std::uint32_t>(argument.size() + pick(64))));
            break;
        case 2:
            frame.resize(pick(frame.size() + 1));
            break;
        default:
            break;
    }
    return frame;
}

TEST_F(Hostile, ManyConnectionsAndMutatedCalls) {
    // More connections at once than one user may hold: some are refused, none hangs.
    std::atomic<int> answered{0};
    std::vector<std::thread> crowd;
    for (int i = 0; i < 150; ++i)
        crowd.emplace_back([&] {
            if (sendAndCollect(sock, xpc::EncodeCall("sendEchoAndRecvReply_XPC",
                                                     "127.0.0.1:sIpAddr:END300")) ==
                xpc::EncodeReply("TRUE"))
                ++answered;
        });
    for (std::thread& t : crowd) t.join();
    EXPECT_GT(answered.load(), 0);

    const std::string d = dir.path();
    // clang-format off
    const Seed seeds[] = {
        {"isFilePathWritable_XPC", "", d + "/probe", ""},
        {"writeDictionaryToPlistFile_XPC", "file://", d + "/m.plist", ":AddURL:END<plist><dict/></plist>"},
        {"cancelFileWrite_XPC", "", d + "/cancel", ":CancelFileName:"},
        {"sendMagicPacket_XPC", "", "", "127.0.0.1:ARGipAddressStr:00:1a:2b:3c:4d:5e:ARGmacAddressStr:pw:ARGpasswordStr:"},
        {"sendEchoAndRecvReply_XPC", "", "", "127.0.0.1:sIpAddr:END200"},
        {"pdeSnmpGet_XPC", "7:argCount:2:iType:0:cancelFlag:", d + "/snmp.cancel",
         ":CancelFileName:200000:gSnmpTimeout:1:gSnmpRetries:0:rtnCharFlag:snmpget:arg:-v1:arg:-c:arg:"
         "public:arg:127.0.0.1:16199:arg:1.3.6.1.2.1.1.7.0:arg:"},
    };
    // clang-format on
    const char* env = std::getenv("OBRENTA_HOSTILE_CALLS");
    const int calls = env ? std::atoi(env) : 300;
    // Eight clients at a time, each giving up after 3 s as a helper would. Call i is
    // the same mutation on every run.
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < 8; ++k)
        clients.emplace_back([&] {
            for (int i = next++; i < calls; i = next++) {
                std::mt19937 rng(static_cast<unsigned>(i));
                sendAndCollect(sock,
                               mutated(seeds[static_cast<std::size_t>(i) % std::size(seeds)], rng));
            }
        });
    for (std::thread& t : clients) t.join();
}

}  // namespace

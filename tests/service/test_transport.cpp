// The transport on its own: an in-process listener with a test object, real
// sockets, raw frames where a client of ours would not send them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "ProcessUtil.h"
#include "xpc/Client.h"
#include "xpc/Endpoint.h"
#include "xpc/Frame.h"
#include "xpc/Listener.h"

namespace {

using namespace std::chrono_literals;
using testutil::TempDir;
using xpc::Clock;

const xpc::Interface kTestInterface("TestProtocol", {"echo", "slow", "hang", "silent", "watch"});

// Counts calls running at once, per exported object and over all of them.
struct Counters {
    std::atomic<int> running{0};
    std::atomic<int> hanging{0};  // "hang" calls waiting for the gate
    std::atomic<int> maxRunning{0};
    std::atomic<int> maxPerObject{0};
    std::atomic<int> accepted{0};
    std::atomic<int> sawGone{0};
    std::mutex gateMutex;
    std::condition_variable gate;
    bool open = false;

    void release() {
        std::lock_guard<std::mutex> l(gateMutex);
        open = true;
        gate.notify_all();
    }
};

void raiseTo(std::atomic<int>& max, int v) {
    int m = max.load();
    while (v > m && !max.compare_exchange_weak(m, v)) {
    }
}

class TestObject : public xpc::ExportedObject {
public:
    explicit TestObject(Counters& c) : c_(c) {}
    void Deliver(std::string_view method, const std::string& argument,
                 const xpc::ReplyFn& reply) override {
        raiseTo(c_.maxPerObject, ++mine_);
        raiseTo(c_.maxRunning, ++c_.running);
        if (method == "echo") {
            reply(argument);
        } else if (method == "slow") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(argument)));
            reply("slow " + argument);
        } else if (method == "hang") {
            std::unique_lock<std::mutex> l(c_.gateMutex);
            ++c_.hanging;
            c_.gate.wait(l, [this] { return c_.open; });
            --c_.hanging;
            reply("late");
        } else if (method == "watch") {
            // Whether the client goes away within the milliseconds of the argument.
            const auto until = Clock::now() + std::chrono::milliseconds(std::stoi(argument));
            bool gone = false;
            while (!(gone = xpc::CallerGone()) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (gone) ++c_.sawGone;
            reply(gone ? "gone" : "here");
        }  // "silent" never replies
        --c_.running;
        --mine_;
    }

private:
    Counters& c_;
    int mine_ = 0;
};

class TestDelegate : public xpc::ListenerDelegate {
public:
    explicit TestDelegate(Counters& c) : c_(c) {}
    bool ShouldAcceptNewConnection(xpc::Listener&, xpc::Connection& connection) override {
        ++c_.accepted;
        connection.SetExportedInterface(&kTestInterface);
        connection.SetExportedObject(std::make_unique<TestObject>(c_));
        connection.Resume();
        return true;
    }

private:
    Counters& c_;
};

int rawConnect(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

// Everything the other end sends until it closes (or 5 s pass).
std::string readToEnd(int s) {
    std::string all;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    return all;
}

std::string be32(std::uint32_t n) {
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
            static_cast<char>(n)};
}

// Whether the other end closes `s` within `limit` (an end of file or a reset, after
// whatever it still sent).
bool closedWithin(int s, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    char buf[4096];
    while (Clock::now() < until) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(s, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

// Resident memory of this process, in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class Transport : public ::testing::Test {
protected:
    virtual xpc::Limits limits() const { return {}; }
    void SetUp() override {
        listener = xpc::Listener::ListenAt(path);
        ASSERT_TRUE(listener);
        listener->SetDelegate(&delegate);
        listener->SetLimits(limits());
        server = std::thread([this] { listener->Resume(); });
    }
    void TearDown() override {
        counters.release();
        if (listener) listener->Stop();
        if (server.joinable()) server.join();
        listener.reset();
    }
    std::unique_ptr<xpc::ClientConnection> connect(std::chrono::milliseconds limit = 5000ms) {
        return xpc::ClientConnection::OpenPath(path, "", Clock::now() + limit);
    }

    TempDir dir;
    std::string path = dir / "t.sock";
    Counters counters;
    TestDelegate delegate{counters};
    std::unique_ptr<xpc::Listener> listener;
    std::thread server;
};

TEST_F(Transport, RoundTripCarriesAnyByte) {
    auto c = connect();
    ASSERT_TRUE(c);
    std::string binary("a\0b\xff\n:arg:", 10);
    std::string big(300000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    for (const std::string& arg : {std::string(), binary, big}) {
        const auto reply = c->CallAndWait("echo", arg);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, arg);
    }
}

TEST_F(Transport, SocketIsPrivate) {
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Transport, CallsOfOneConnectionRunInTurnConnectionsAtOnce) {
    constexpr int kConnections = 4, kCalls = 3;
    std::vector<std::thread> clients;
    std::vector<std::string> got(kConnections);
    for (int i = 0; i < kConnections; ++i) {
        clients.emplace_back([&, i] {
            const int s = rawConnect(path);
            std::string frames;
            for (int k = 0; k < kCalls; ++k)
                frames += xpc::EncodeCall("slow", std::to_string(60 + k));
            // All calls at once: the service must still run them one after the other.
            ::send(s, frames.data(), frames.size(), MSG_NOSIGNAL);
            ::shutdown(s, SHUT_WR);
            got[static_cast<std::size_t>(i)] = readToEnd(s);
            ::close(s);
        });
    }
    for (std::thread& t : clients) t.join();
    std::string expected;
    for (int k = 0; k < kCalls; ++k) expected += xpc::EncodeReply("slow " + std::to_string(60 + k));
    for (const std::string& g : got) EXPECT_EQ(g, expected);
    EXPECT_EQ(counters.maxPerObject.load(), 1);
    EXPECT_GE(counters.maxRunning.load(), 2);
}

TEST_F(Transport, BadFramesCloseOnlyTheirConnection) {
    auto healthy = connect();
    ASSERT_TRUE(healthy);
    ASSERT_EQ(healthy->CallAndWait("echo", "before"), "before");
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty method name", be32(0) + be32(0)},
        {"method name too long", be32(256) + std::string(256, 'm') + be32(0)},
        {"argument too long", be32(4) + "echo" + be32(xpc::kMaxPayloadBytes + 1)},
        {"length of 4 GiB", be32(4) + "echo" + be32(0xFFFFFFFFu)},
        {"cut inside the argument", be32(4) + "echo" + be32(10) + "abc"},
        {"cut inside a length", std::string("\0\0", 2)},
        {"method outside the interface", xpc::EncodeCall("nosuch", "x")},
        {"call left unanswered", xpc::EncodeCall("silent", "x")},
        {"answered call, then garbage", xpc::EncodeCall("echo", "ok") + be32(0)},
    };
    for (const Case& c : cases) {
        const int s = rawConnect(path);
        ASSERT_GE(s, 0);
        ::send(s, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        ::shutdown(s, SHUT_WR);
        const std::string answer = readToEnd(s);  // returns once the service closes
        ::close(s);
        EXPECT_EQ(answer,
                  std::string(c.what).rfind("answered", 0) == 0 ? xpc::EncodeReply("ok") : "")
            << c.what;
        EXPECT_EQ(healthy->CallAndWait("echo", c.what), c.what) << "after " << c.what;
    }
    auto fresh = connect();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->CallAndWait("echo", "after"), "after");
}

// Regression: a frame header declaring 4 MiB made the service reserve and zero the
// whole length before any byte of it came: 35 bytes cost 4 MiB, per connection.
TEST_F(Transport, DeclaredLengthsCostNothingUntilTheirBytesArrive) {
    constexpr int kConnections = 50;
    const long before = residentKiB();
    std::vector<int> sockets;
    const std::string header = be32(4) + "echo" + be32(xpc::kMaxPayloadBytes) + "abc";
    for (int i = 0; i < kConnections; ++i) {
        const int s = rawConnect(path);
        ASSERT_GE(s, 0);
        ::send(s, header.data(), header.size(), MSG_NOSIGNAL);
        sockets.push_back(s);
    }
    for (int i = 0; i < 300 && counters.accepted.load() < kConnections; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // every connection has read its header
    const long grown = residentKiB() - before;
    for (int s : sockets) ::close(s);
    EXPECT_EQ(counters.accepted.load(), kConnections);
    EXPECT_LT(grown, 40 * 1024) << "KiB for " << kConnections << " headers of 4 MiB";
}

// Bounds small enough to be reached in a test.
class TightTransport : public Transport {
protected:
    xpc::Limits limits() const override {
        xpc::Limits l;
        l.connectionsPerUser = 3;
        l.callDeadline = 300ms;
        l.replyDeadline = 300ms;
        return l;
    }
};

// Regression: connections were not capped, and each held a thread and a descriptor.
TEST_F(TightTransport, ConnectionsBeyondTheCapTakeTheLongestIdlePlaceOrAreRefused) {
    int a = rawConnect(path), b = rawConnect(path), c = rawConnect(path);
    for (int i = 0; i < 300 && counters.accepted.load() < 3; ++i) std::this_thread::sleep_for(5ms);
    // b has served a call since: a is now the longest idle.
    const std::string echo = xpc::EncodeCall("echo", "b");
    ::send(b, echo.data(), echo.size(), MSG_NOSIGNAL);
    char buf[16];
    ASSERT_EQ(::recv(b, buf, 5, MSG_WAITALL), 5);

    auto d = connect();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->CallAndWait("echo", "d"), "d");
    EXPECT_TRUE(closedWithin(a, 2s)) << "the longest-idle connection made room";
    ::close(a);

    // b, c and d all busy: a fourth is closed unanswered, and the busy ones go on.
    const std::string hang = xpc::EncodeCall("hang", "");
    ::send(b, hang.data(), hang.size(), MSG_NOSIGNAL);
    ::send(c, hang.data(), hang.size(), MSG_NOSIGNAL);
    std::string lateD;
    std::thread dWaits([&] { lateD = d->CallAndWait("hang", "").value_or("none"); });
    for (int i = 0; i < 300 && counters.hanging.load() < 3; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(counters.hanging.load(), 3);
    const int e = rawConnect(path);
    ::send(e, echo.data(), echo.size(), MSG_NOSIGNAL);
    EXPECT_EQ(readToEnd(e), "") << "refused";
    ::close(e);

    counters.release();
    dWaits.join();
    EXPECT_EQ(lateD, "late");
    for (int s : {b, c}) {
        ASSERT_EQ(::recv(s, buf, 8, MSG_WAITALL), 8);
        EXPECT_EQ(std::string(buf, 8), xpc::EncodeReply("late"));
        ::close(s);
    }
    EXPECT_EQ(counters.accepted.load(), 4);
}

// Regression: a started frame could take for ever, so a client that stopped sending
// in the middle of a call held its connection, thread and buffer for good.
TEST_F(TightTransport, AStartedCallMustArriveWithinItsDeadline) {
    const int idle = rawConnect(path);
    const int stalled = rawConnect(path);
    ASSERT_GE(idle, 0);
    ASSERT_GE(stalled, 0);
    const std::string part = be32(4) + "echo" + be32(10) + "abc";
    ::send(stalled, part.data(), part.size(), MSG_NOSIGNAL);
    const auto t0 = Clock::now();
    EXPECT_TRUE(closedWithin(stalled, 3s));
    EXPECT_GE(Clock::now() - t0, limits().callDeadline - 50ms);
    ::close(stalled);

    // Between calls there is no deadline: the idle connection, older than the
    // deadline, still serves.
    const std::string call = xpc::EncodeCall("echo", "still here");
    ::send(idle, call.data(), call.size(), MSG_NOSIGNAL);
    std::string reply(xpc::EncodeReply("still here").size(), '\0');
    EXPECT_EQ(::recv(idle, reply.data(), reply.size(), MSG_WAITALL),
              static_cast<ssize_t>(reply.size()));
    EXPECT_EQ(reply, xpc::EncodeReply("still here"));
    ::close(idle);
}

// Regression: a client that did not take its reply held the connection's thread in
// the write for ever.
TEST_F(TightTransport, AReplyNotTakenEndsTheConnectionAtItsDeadline) {
    const int s = rawConnect(path);
    ASSERT_GE(s, 0);
    const std::string big(2 * 1024 * 1024, 'r');
    const std::string call = xpc::EncodeCall("echo", big);
    ASSERT_EQ(::send(s, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
    std::this_thread::sleep_for(1500ms);  // well past the reply deadline, reading nothing
    const std::string got = readToEnd(s);
    ::close(s);
    EXPECT_LT(got.size(), big.size()) << "the service gave up writing";
    auto c = connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->CallAndWait("echo", "next"), "next");
}

TEST_F(Transport, CallerGoneTellsAClosedClientFromOneThatOnlyStoppedSending) {
    const std::string briefWatch = xpc::EncodeCall("watch", "300");
    const std::string watch = xpc::EncodeCall("watch", "3000");
    const int halfClosed = rawConnect(path);
    ::send(halfClosed, briefWatch.data(), briefWatch.size(), MSG_NOSIGNAL);
    ::shutdown(halfClosed, SHUT_WR);
    EXPECT_EQ(readToEnd(halfClosed), xpc::EncodeReply("here"));
    ::close(halfClosed);
    EXPECT_EQ(counters.sawGone.load(), 0);

    const int gone = rawConnect(path);
    ::send(gone, watch.data(), watch.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(100ms);
    ::close(gone);
    for (int i = 0; i < 100 && counters.sawGone.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(counters.sawGone.load(), 1);
    EXPECT_FALSE(xpc::CallerGone()) << "not a thread delivering a call";
}

TEST_F(Transport, ClientGivesUpAtItsDeadline) {
    auto c = connect(300ms);
    ASSERT_TRUE(c);
    const auto t0 = Clock::now();
    EXPECT_EQ(c->CallAndWait("hang", ""), std::nullopt);
    const auto waited = Clock::now() - t0;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 3s);

    // The asynchronous call: no handler after the deadline, and releasing the
    // connection does not wait for the service.
    auto d = connect(200ms);
    ASSERT_TRUE(d);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(d->Call("hang", "", [&](std::string_view) { ran = true; }));
    std::this_thread::sleep_for(400ms);
    const auto t1 = Clock::now();
    d.reset();
    EXPECT_LT(Clock::now() - t1, 1s);
    counters.release();
    EXPECT_FALSE(ran.load());
}

TEST_F(Transport, ClientRefusesWhatTheInterfaceLacksAndOversizedCalls) {
    auto c = connect();
    ASSERT_TRUE(c);
    c->SetRemoteInterface(&kTestInterface);
    EXPECT_EQ(c->CallAndWait("nosuch", "x"), std::nullopt);
    EXPECT_EQ(c->CallAndWait("echo", std::string(xpc::kMaxPayloadBytes + 1, 'a')), std::nullopt);
    EXPECT_EQ(c->CallAndWait("echo", "still fine"), "still fine");
    EXPECT_EQ(counters.accepted.load(), 1);
}

TEST_F(Transport, NoDescriptorOrThreadLeftAfterManyConnections) {
    auto warm = connect();
    ASSERT_EQ(warm->CallAndWait("echo", "w"), "w");
    warm.reset();
    std::this_thread::sleep_for(50ms);
    const int fds = testutil::CountEntries("/proc/self/fd");
    const int tasks = testutil::CountEntries("/proc/self/task");
    std::vector<std::thread> clients;
    for (int i = 0; i < 20; ++i)
        clients.emplace_back([this] {
            for (int k = 0; k < 10; ++k) {
                auto c = connect();
                if (c) (void)c->CallAndWait("echo", "x");
            }
        });
    for (std::thread& t : clients) t.join();
    int fdsAfter = 0, tasksAfter = 0;
    for (int i = 0; i < 200; ++i) {  // connection threads end just after their peers
        fdsAfter = testutil::CountEntries("/proc/self/fd");
        tasksAfter = testutil::CountEntries("/proc/self/task");
        if (fdsAfter == fds && tasksAfter == tasks) break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(fdsAfter, fds);
    EXPECT_EQ(tasksAfter, tasks);
    EXPECT_EQ(counters.accepted.load(), 201);
}

// Runs `body` in a child process as user nobody; its exit status.
template <typename F>
int asNobody(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST_F(Transport, PeerOfAnotherUserGetsNoReply) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Open the file system's door, so that only the credential check stands in the way.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    // The child of this threaded process makes system calls only.
    const std::string p = path;
    const std::string call = xpc::EncodeCall("echo", "hello");
    const int outcome = asNobody([&p, &call] {
        const int s = rawConnect(p);
        if (s < 0) return 2;
        ::send(s, call.data(), call.size(), MSG_NOSIGNAL);
        char b[16];
        const ssize_t n = ::recv(s, b, sizeof b, 0);
        // Closed unread, the connection may end in a reset rather than an end of file.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return 0;
        return n > 0 ? 1 : 3;
    });
    EXPECT_EQ(outcome, 0) << "1: answered, 2: could not connect, 3: left open";
    EXPECT_EQ(counters.accepted.load(), 0);
    auto c = connect();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->CallAndWait("echo", "root"), "root");
}

TEST(TransportClient, RefusesAServiceOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "foreign.sock";
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0)
            ::_exit(91);
        ::chmod(path.c_str(), 0666);
        char b = 1;
        if (::write(ready[1], &b, 1) != 1) ::_exit(92);
        if (::read(done[0], &b, 1) < 0) ::_exit(93);  // until the parent is through
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char b = 0;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(xpc::ClientConnection::OpenPath(path, "", Clock::now() + 1s), nullptr);
    ::close(done[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(TransportListener, ClaimsThePathOnlyWhenItIsFree) {
    TempDir dir;
    const std::string path = dir / "s.sock";

    // A regular file at the path is never removed.
    testutil::WriteFile(path, "keep");
    EXPECT_EQ(xpc::Listener::ListenAt(path), nullptr);
    EXPECT_EQ(testutil::ReadFile(path), "keep");
    ::unlink(path.c_str());

    // A stale socket (nothing listens) is replaced.
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }
    auto first = xpc::Listener::ListenAt(path);
    ASSERT_TRUE(first);

    // A second instance finds the path taken and leaves it alone.
    EXPECT_EQ(xpc::Listener::ListenAt(path), nullptr);
    EXPECT_GT(testutil::ServicePidAt(path), 0);

    // Gone with its listener.
    first.reset();
    struct stat st {};
    EXPECT_NE(::lstat(path.c_str(), &st), 0);

    // Too long for a Unix socket address.
    EXPECT_EQ(xpc::Listener::ListenAt(dir.path() + "/" + std::string(120, 'l')), nullptr);
}

// The socket's place in /tmp when no runtime directory serves: a directory of the
// user's own. Here a sticky world-writable directory stands for /tmp.
class PrivateSocketPath : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::chmod(tmp.path().c_str(), 01777), 0); }
    std::string get() const { return xpc::PrivateSocketPath(tmp.path(), "obrenta.790"); }
    std::string stem() const { return "obrenta.790-" + std::to_string(::geteuid()); }
    std::string plain() const { return tmp / stem(); }
    static bool isPrivate(const std::string& dir) {
        struct stat st {};
        return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 07777) == 0700;
    }
    TempDir tmp;
};

TEST_F(PrivateSocketPath, IsMadeOnceWithMode0700WhateverTheMask) {
    const mode_t saved = ::umask(0277);  // would leave the owner no write permission
    const std::string path = get();
    ::umask(saved);
    EXPECT_EQ(path, plain() + "/obrenta.790.sock");
    EXPECT_TRUE(isPrivate(plain()));
    EXPECT_EQ(get(), path) << "found again";
    // The service can listen there, its locks beside the socket.
    auto listener = xpc::Listener::ListenAt(path);
    EXPECT_TRUE(listener);
}

// Regression: the fallback was a name in /tmp itself, with its locks beside it, and
// whoever created one of those names first kept the user's service from starting.
// Whatever stands at the directory's name now, a private directory of a name nobody
// can guess serves instead, and later calls find it again; what stands there is left
// alone, and a link is never followed.
TEST_F(PrivateSocketPath, WhatStandsAtTheNameIsPassedOverForAPrivateDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
    constexpr uid_t kOther = 65534;
    const std::string mine = tmp / "mine";  // a directory of ours a link may aim at
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    struct Case {
        const char* why;
        std::function<int(const std::string&)> plant;
    };
    // clang-format off
    const Case cases[] = {
        {"another user's directory", [&](const std::string& p) {
             return ::mkdir(p.c_str(), 0777) | ::chown(p.c_str(), kOther, kOther) |
                    ::chmod(p.c_str(), 0777); }},
        {"another user's private directory", [&](const std::string& p) {
             return ::mkdir(p.c_str(), 0700) | ::chown(p.c_str(), kOther, kOther); }},
        {"another user's file", [&](const std::string& p) {
             testutil::WriteFile(p, "");
             return ::chown(p.c_str(), kOther, kOther); }},
        {"another user's link to a directory of ours", [&](const std::string& p) {
             return ::symlink(mine.c_str(), p.c_str()) | ::lchown(p.c_str(), kOther, kOther); }},
        {"a dangling link", [&](const std::string& p) {
             return ::symlink((tmp / "nowhere").c_str(), p.c_str()); }},
        {"a directory of ours that others may enter", [&](const std::string& p) {
             return ::mkdir(p.c_str(), 0700) | ::chmod(p.c_str(), 0755); }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(c.plant(plain()), 0);
        struct stat planted {};
        ASSERT_EQ(::lstat(plain().c_str(), &planted), 0);

        const std::string path = get();
        const std::string dir = path.substr(0, path.rfind('/'));
        EXPECT_EQ(path.substr(dir.size()), "/obrenta.790.sock");
        EXPECT_EQ(dir.rfind(plain() + ".", 0), 0u) << dir;
        EXPECT_EQ(dir.size(), plain().size() + 7) << dir;
        EXPECT_TRUE(isPrivate(dir)) << dir;
        EXPECT_EQ(get(), path) << "found again";

        struct stat after {};
        ASSERT_EQ(::lstat(plain().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, planted.st_ino);
        EXPECT_EQ(after.st_mode, planted.st_mode);
        EXPECT_EQ(after.st_uid, planted.st_uid);
        EXPECT_TRUE(std::filesystem::is_empty(mine)) << "nothing made through the link";
        EXPECT_FALSE(std::filesystem::exists(tmp / "nowhere"));

        std::filesystem::remove_all(plain());
        std::filesystem::remove_all(dir);
    }
}

TEST_F(PrivateSocketPath, TheAlternativeIsTheFirstDirectoryOfOursThatIsPrivate) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files another owner";
    testutil::WriteFile(plain(), "");
    ASSERT_EQ(::chown(plain().c_str(), 65534, 65534), 0);
    const std::string prefix = plain() + ".";
    // Before ours by name: another user's, one others may enter, and a link.
    ASSERT_EQ(::mkdir((prefix + "000000").c_str(), 0700), 0);
    ASSERT_EQ(::chown((prefix + "000000").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkdir((prefix + "000001").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((prefix + "000001").c_str(), 0750), 0);
    ASSERT_EQ(::mkdir((tmp / "elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (prefix + "000002").c_str()), 0);
    for (const char* ours : {"bbbbbb", "aaaaaa", "aaaaaa0"})
        ASSERT_EQ(::mkdir((prefix + ours).c_str(), 0700), 0);
    EXPECT_EQ(get(), prefix + "aaaaaa/obrenta.790.sock");
}

}  // namespace

// The transport on its own: an in-process listener with a test object, real
// sockets, raw frames where a client of ours would not send them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "ProcessUtil.h"
#include "xpc/Client.h"
#include "xpc/Frame.h"
#include "xpc/Listener.h"

namespace {

using namespace std::chrono_literals;
using testutil::TempDir;
using xpc::Clock;

const xpc::Interface kTestInterface("TestProtocol", {"echo", "slow", "hang", "silent"});

// Counts calls running at once, per exported object and over all of them.
struct Counters {
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> maxPerObject{0};
    std::atomic<int> accepted{0};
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
            c_.gate.wait(l, [this] { return c_.open; });
            reply("late");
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

class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        listener = xpc::Listener::ListenAt(path);
        ASSERT_TRUE(listener);
        listener->SetDelegate(&delegate);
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
            for (int k = 0; k < kCalls; ++k) frames += xpc::EncodeCall("slow", std::to_string(60 + k));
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
        EXPECT_EQ(answer, std::string(c.what).rfind("answered", 0) == 0 ? xpc::EncodeReply("ok") : "")
            << c.what;
        EXPECT_EQ(healthy->CallAndWait("echo", c.what), c.what) << "after " << c.what;
    }
    auto fresh = connect();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->CallAndWait("echo", "after"), "after");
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

}  // namespace

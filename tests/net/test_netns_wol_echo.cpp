// Wake-on-LAN and ICMP echo on the wire, inside the private namespace: the magic
// packet captured on port 9, echoes to loopback over both kinds of ICMP socket.
#include "NetTestSupport.h"
#include "NetUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using nettest::Clock;
using nettest::ProcSetting;
using nettest::secondsSince;

namespace {

using Bytes = std::vector<unsigned char>;

// A socket on 0.0.0.0:9 that also reports each datagram's destination address.
class WolReceiver {
public:
    WolReceiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(9);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    ~WolReceiver() { close(fd_); }
    bool bound() const { return bound_; }

    // One datagram within `timeoutMs`; false when none came.
    bool receive(Bytes* data, std::string* destination, int timeoutMs = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        unsigned char buffer[2048];
        alignas(cmsghdr) unsigned char control[256];
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &msg, 0);
        if (n < 0) return false;
        data->assign(buffer, buffer + n);
        destination->clear();
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                char text[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                *destination = text;
            }
        }
        return true;
    }

private:
    int fd_ = -1;
    bool bound_ = false;
};

Bytes expectedPacket(const Bytes& mac, const Bytes& password) {
    Bytes p(6, 0xFF);
    for (int i = 0; i < 16; ++i) p.insert(p.end(), mac.begin(), mac.end());
    p.insert(p.end(), password.begin(), password.end());
    return p;
}

TEST(WakeOnLan, PacketsAsCaptured) {
    WolReceiver receiver;
    ASSERT_TRUE(receiver.bound());
    const Bytes mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const Bytes zero6(6, 0);
    struct Case {
        const char* name;
        const char* ip;
        const char* mac;
        const char* password;
        std::string destination;
        Bytes packet;
    };
    // clang-format off
    const Case cases[] = {
        {"the print filter's request", nullptr, "00:1a:2b:3c:4d:5e", nullptr, "255.255.255.255",
         expectedPacket(mac, zero6)},
        {"hyphens: one part", nullptr, "00-1a-2b-3c-4d-5e", nullptr, "255.255.255.255",
         expectedPacket(zero6, zero6)},
        {"seven parts", nullptr, "00:1a:2b:3c:4d:5e:6f", nullptr, "255.255.255.255",
         expectedPacket(zero6, zero6)},
        {"parts 1ff and zz", nullptr, "1ff:zz:2b:3c:4d:5e", nullptr, "255.255.255.255",
         expectedPacket({0xFF, 0x00, 0x2B, 0x3C, 0x4D, 0x5E}, zero6)},
        {"three-character password", nullptr, "00:1a:2b:3c:4d:5e", "abc", "255.255.255.255",
         expectedPacket(mac, {'a', 'b', 'c', 0, 0, 0})},
        {"seven-character password", nullptr, "00:1a:2b:3c:4d:5e", "abcdefg", "255.255.255.255",
         expectedPacket(mac, zero6)},
        {"not a dotted address", "printer.local", "00:1a:2b:3c:4d:5e", nullptr,
         "255.255.255.255", expectedPacket(mac, zero6)},
        {"unicast to loopback", "127.0.0.1", "00:1a:2b:3c:4d:5e", nullptr, "127.0.0.1",
         expectedPacket(mac, zero6)},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(SendMagicPacket(c.ip, c.mac, c.password), 0) << c.name;
        Bytes got;
        std::string destination;
        ASSERT_TRUE(receiver.receive(&got, &destination)) << c.name << ": nothing on port 9";
        EXPECT_EQ(got.size(), 108u) << c.name;
        EXPECT_EQ(got, c.packet) << c.name;
        EXPECT_EQ(destination, c.destination) << c.name;
    }
    Bytes extra;
    std::string destination;
    EXPECT_FALSE(receiver.receive(&extra, &destination, 100)) << "one packet per call";
}

// ---------------------------------------------------------------------------------
// Echo over the datagram socket and, where the namespace's ping_group_range refuses
// it, over a raw socket.

struct EchoMode {
    const char* name;
    const char* pingGroupRange;
    netutil::EchoSocket expected;
};

class Echo : public ::testing::TestWithParam<EchoMode> {
protected:
    ProcSetting range_{"/proc/sys/net/ipv4/ping_group_range", GetParam().pingGroupRange};
};

TEST_P(Echo, LoopbackAnswers) {
    ASSERT_TRUE(range_.ok());
    netutil::EchoSocket used = netutil::EchoSocket::None;
    EXPECT_TRUE(netutil::EchoAndReply("127.0.0.1", 2000, &used));
    EXPECT_EQ(used, GetParam().expected);
    EXPECT_TRUE(sendEchoAndRecvReply("127.0.0.1", 2000));
}

TEST_P(Echo, SilentHostTakesTheWholeTimeout) {
    ProcSetting ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
    ASSERT_TRUE(ignore.ok());
    auto start = Clock::now();
    EXPECT_FALSE(sendEchoAndRecvReply("127.0.0.1", 1300));
    double waited = secondsSince(start);
    EXPECT_GE(waited, 1.29);
    EXPECT_LT(waited, 3.0);
}

TEST_P(Echo, NegativeTimeoutDoesNotWait) {
    ProcSetting ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
    auto start = Clock::now();
    EXPECT_FALSE(sendEchoAndRecvReply("127.0.0.1", -5000));
    EXPECT_LT(secondsSince(start), 0.5);
}

TEST_P(Echo, UnsendableRequestStillTakesTheTimeout) {
    // Not dotted: sent to 255.255.255.255, which an ICMP socket without broadcast
    // permission refuses.
    auto start = Clock::now();
    EXPECT_FALSE(sendEchoAndRecvReply("printer.local", 300));
    EXPECT_GE(secondsSince(start), 0.29);
}

std::atomic<bool> gEchoAbandoned{false};
bool echoAbandoned() { return gEchoAbandoned.load(); }

// An echo whose client has gone stops, whether it waits for a reply or sleeps
// because it could not send.
TEST_P(Echo, AbandonedEchoEndsAtOnce) {
    ProcSetting ignore("/proc/sys/net/ipv4/icmp_echo_ignore_all", "1");
    ASSERT_TRUE(ignore.ok());
    for (const char* ip : {"127.0.0.1", "printer.local"}) {
        gEchoAbandoned = false;
        auto start = Clock::now();
        std::thread abandon([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            gEchoAbandoned = true;
        });
        netutil::EchoSocket used;
        EXPECT_FALSE(netutil::EchoAndReply(ip, 5000, &used, echoAbandoned)) << ip;
        abandon.join();
        EXPECT_LT(secondsSince(start), 0.6) << ip << ": not its 5 s";
    }
    gEchoAbandoned = false;
}

INSTANTIATE_TEST_SUITE_P(
    Sockets, Echo,
    ::testing::Values(EchoMode{"Datagram", "0 2147483647", netutil::EchoSocket::Datagram},
                      EchoMode{"RawFallback", "1 0", netutil::EchoSocket::Raw}),
    [](const ::testing::TestParamInfo<EchoMode>& p) { return std::string(p.param.name); });

// On the raw path every ICMP message of the host reaches the socket: the first one
// that arrives decides, so a destination-unreachable message ahead of a reply gives
// false. A helper thread plays the network: it waits for the request and answers with
// the given ICMP types in order.
class EchoRawInjected : public ::testing::Test {
protected:
    static Bytes icmpMessage(unsigned char type, unsigned char code, const Bytes& body) {
        Bytes m = {type, code, 0, 0, 0, 0, 0, 0};
        m.insert(m.end(), body.begin(), body.end());
        unsigned short sum = icmpChecksum(m.data(), m.size());
        std::memcpy(&m[2], &sum, 2);
        return m;
    }

    // Returns the result of the echo; `answers` are sent once the request is seen.
    bool echoWithAnswers(const std::vector<unsigned char>& answers, double* seconds,
                         const char* destination = "127.0.0.1", std::int64_t timeoutMs = 2500) {
        int listener = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        EXPECT_GE(listener, 0);
        std::atomic<bool> sawRequest{false};
        std::thread network([&] {
            unsigned char packet[2048];
            for (;;) {
                pollfd p{listener, POLLIN, 0};
                if (poll(&p, 1, 3000) != 1) return;
                ssize_t n = recv(listener, packet, sizeof packet, 0);
                if (n < 1) return;
                std::size_t ihl = 4U * (packet[0] & 0x0FU);
                if (static_cast<std::size_t>(n) > ihl && packet[ihl] == 8) break;
            }
            sawRequest = true;
            sockaddr_in loopback{};
            loopback.sin_family = AF_INET;
            loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The unreachable message quotes the request's IP header and first 8 bytes.
            Bytes quoted(packet, packet + 28);
            for (unsigned char type : answers) {
                Bytes m =
                    type == 3 ? icmpMessage(3, 1, quoted) : icmpMessage(type, 0, Bytes(20, 0));
                sendto(listener, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&loopback),
                       sizeof loopback);
            }
        });
        auto start = Clock::now();
        netutil::EchoSocket used = netutil::EchoSocket::None;
        bool result = netutil::EchoAndReply(destination, timeoutMs, &used);
        *seconds = secondsSince(start);
        network.join();
        close(listener);
        EXPECT_EQ(used, netutil::EchoSocket::Raw);
        EXPECT_TRUE(sawRequest.load());
        return result;
    }

    ProcSetting range_{"/proc/sys/net/ipv4/ping_group_range", "1 0"};
    ProcSetting ignore_{"/proc/sys/net/ipv4/icmp_echo_ignore_all", "1"};
};

TEST_F(EchoRawInjected, UnreachableFirstGivesFalseAtOnce) {
    double seconds = 0;
    EXPECT_FALSE(echoWithAnswers({3, 0}, &seconds));
    EXPECT_LT(seconds, 2.0) << "decided by the first message, not by the timeout";
}

TEST_F(EchoRawInjected, ReplyBehindTheIpHeaderIsRead) {
    double seconds = 0;
    EXPECT_TRUE(echoWithAnswers({0}, &seconds));
}

// Regression: the raw socket took any echo reply on the host (another call's, another
// program's ping) for the answer, so a silent host read as answering.
TEST_F(EchoRawInjected, RepliesFromOtherHostsAreNotTheAnswer) {
    // 10.9.9.55 is routed into the namespace's loopback, where nothing answers for it.
    ASSERT_EQ(std::system("ip route add 10.9.9.0/24 dev lo 2>/dev/null || true"), 0);
    double seconds = 0;
    EXPECT_FALSE(echoWithAnswers({0}, &seconds, "10.9.9.55", 800))
        << "the reply came from 127.0.0.1, not from the host asked";
    EXPECT_GE(seconds, 0.79) << "the wait goes on to its end";
}

}  // namespace

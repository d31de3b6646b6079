#include "NetUtil.h"

#include "xpc/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/icmp.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kDestinationBufferSize = 255;
constexpr std::size_t kMacPartBufferSize = 10;
constexpr std::size_t kPasswordMaxCharacters = 6;
constexpr std::size_t kEchoReceiveSize = 2000;
constexpr unsigned short kWakeOnLanPort = 9;

#ifdef __linux__
// Linux hands out the bare ICMP message on a datagram ICMP socket; the BSDs and
// macOS put the IPv4 header in front, as on a raw socket.
constexpr bool kDatagramCarriesIpHeader = false;
#else
constexpr bool kDatagramCarriesIpHeader = true;
#endif

// Longest piece of a wait between two looks at whether it is still wanted.
constexpr std::int64_t kAbandonLookMs = 100;

// Sleeps for `ms` milliseconds, resuming after signals; sooner when `abandoned`
// (may be null) says so.
void sleepMs(std::int64_t ms, bool (*abandoned)()) {
    while (ms > 0) {
        if (abandoned != nullptr && abandoned()) return;
        const std::int64_t piece =
            abandoned != nullptr && ms > kAbandonLookMs ? kAbandonLookMs : ms;
        timespec ts{static_cast<time_t>(piece / 1000), static_cast<long>((piece % 1000) * 1000000)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        ms -= piece;
    }
}

// IPv4 address of a dotted-decimal text the classic way: a text that does not
// convert gives INADDR_NONE, the limited broadcast address.
sockaddr_in ipv4Destination(const char* text, unsigned short port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = inet_addr(text);
    return addr;
}

// Length of a UTF-8 text in the platform's string characters (UTF-16 units: a
// character outside the basic plane counts two), or -1 when it is not valid UTF-8.
long utf16Length(const char* text) {
    long count = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++count) {
        unsigned char lead = *p++;
        int follow = 0;
        if (lead < 0x80)
            follow = 0;
        else if (lead >= 0xC2 && lead <= 0xDF)
            follow = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
            follow = 2;
        else if (lead >= 0xF0 && lead <= 0xF4)
            follow = 3;
        else
            return -1;
        for (; follow > 0; --follow, ++p) {
            if ((*p & 0xC0) != 0x80) return -1;
        }
        if (lead >= 0xF0) ++count;  // a surrogate pair
    }
    return count;
}

void parseHardwareAddress(const char* mac, unsigned char (&address)[6]) {
    std::memset(address, 0, sizeof address);
    if (mac == nullptr) return;
    std::size_t parts = 1;
    for (const char* p = mac; *p != 0; ++p) parts += *p == ':';
    if (parts != 6) return;
    const char* part = mac;
    for (unsigned char& byte : address) {
        std::size_t length = std::strcspn(part, ":");
        char buffer[kMacPartBufferSize] = {};
        if (length < sizeof buffer) std::memcpy(buffer, part, length);
        // The subject sequence of "%x" is that of strtoul with base 16; calling it
        // directly keeps an over-long number defined.
        byte = static_cast<unsigned char>(std::strtoul(buffer, nullptr, 16) & 0xFF);
        part += length;
        if (*part == ':') ++part;
    }
}

void parsePassword(const char* password, unsigned char (&bytes)[6]) {
    std::memset(bytes, 0, sizeof bytes);
    if (password == nullptr) return;
    long characters = utf16Length(password);
    if (characters < 1 || characters > static_cast<long>(kPasswordMaxCharacters)) return;
    // The first bytes of the UTF-8 form, one per character: for ASCII that is the
    // whole password.
    std::memcpy(bytes, password, static_cast<std::size_t>(characters));
}

// Opens the ICMP socket for one echo: the unprivileged datagram kind first, and the
// raw kind where the datagram kind is refused (ping_group_range excluding our group)
// and the process may open raw sockets, as iputils ping does.
xpc::UniqueFd openEchoSocket(netutil::EchoSocket* kind) {
    xpc::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (fd) {
        *kind = netutil::EchoSocket::Datagram;
        return fd;
    }
    fd.reset(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) {
        *kind = netutil::EchoSocket::None;
        return fd;
    }
#ifdef __linux__
    // A raw socket sees every ICMP message of the host, our own outgoing request
    // among them on loopback; keep to replies and the errors a datagram socket would
    // report.
    icmp_filter filter{};
    filter.data =
        ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_SOURCE_QUENCH) |
          (1U << ICMP_REDIRECT) | (1U << ICMP_TIME_EXCEEDED) | (1U << ICMP_PARAMETERPROB));
    if (setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
        fd.reset();
        *kind = netutil::EchoSocket::None;
        return fd;
    }
#endif
    *kind = netutil::EchoSocket::Raw;
    return fd;
}

std::int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits until `fd` is readable or `timeoutMs` has passed (signals do not extend the
// wait), or `abandoned` (may be null) says true. True when readable.
bool waitReadable(int fd, std::int64_t timeoutMs, bool (*abandoned)()) {
    const std::int64_t start = steadyNowMs();
    const std::int64_t deadline = timeoutMs > INT64_MAX - start ? INT64_MAX : start + timeoutMs;
    std::int64_t left = timeoutMs;
    for (;;) {
        if (abandoned != nullptr && abandoned()) return false;
        const bool lastPiece = abandoned == nullptr || left <= kAbandonLookMs;
        const std::int64_t piece = lastPiece ? left : kAbandonLookMs;
        timespec ts{static_cast<time_t>(piece / 1000), static_cast<long>((piece % 1000) * 1000000)};
        pollfd p{fd, POLLIN, 0};
        int ready = ppoll(&p, 1, &ts, nullptr);
        if (ready > 0) return (p.revents & POLLIN) != 0;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && lastPiece) return false;
        left = deadline - steadyNowMs();
        if (left < 0) left = 0;
    }
}

}  // namespace

namespace netutil {

void BuildMagicPacket(const char* mac, const char* password,
                      unsigned char (&packet)[kMagicPacketSize]) {
    unsigned char address[6];
    unsigned char secret[6];
    parseHardwareAddress(mac, address);
    parsePassword(password, secret);
    std::memset(packet, 0xFF, 6);
    for (std::size_t i = 0; i < 16; ++i) std::memcpy(packet + 6 + 6 * i, address, 6);
    std::memcpy(packet + 102, secret, 6);
}

int IcmpTypeOfDatagram(const unsigned char* data, std::size_t length, bool ipHeaderIncluded) {
    if (data == nullptr || length == 0) return -1;
    std::size_t offset = ipHeaderIncluded ? 4U * (data[0] & 0x0FU) : 0U;
    if (offset >= length) return -1;
    return data[offset];
}

bool EchoAndReply(const char* ip, std::int64_t timeoutMs, EchoSocket* used, bool (*abandoned)()) {
    *used = EchoSocket::None;
    if (ip == nullptr || *ip == 0) return false;
    if (timeoutMs < 0) timeoutMs = 0;

    sockaddr_in destination = ipv4Destination(ip, 0);
    EchoSocket kind = EchoSocket::None;
    xpc::UniqueFd fd = openEchoSocket(&kind);
    *used = kind;
    if (!fd) {
        sleepMs(timeoutMs, abandoned);
        return false;
    }

    unsigned char request[kEchoRequestSize] = {};
    request[0] = 8;  // echo request; code, identifier, sequence and data stay zero
    unsigned short checksum = icmpChecksum(request, sizeof request);
    std::memcpy(request + 2, &checksum, sizeof checksum);
    ssize_t sent = sendto(fd.get(), request, sizeof request, 0,
                          reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent < 1) {
        sleepMs(timeoutMs, abandoned);
        return false;
    }

    unsigned char reply[kEchoReceiveSize];
    if (kind != EchoSocket::Raw) {
        // The kernel hands a datagram socket only the answers to its own request.
        // Only the first message that arrives counts, and only its type.
        if (!waitReadable(fd.get(), timeoutMs, abandoned)) return false;
        ssize_t got = recv(fd.get(), reply, sizeof reply, MSG_DONTWAIT);
        if (got < 1) return false;
        return IcmpTypeOfDatagram(reply, static_cast<std::size_t>(got), kDatagramCarriesIpHeader) ==
               0;
    }
    // A raw socket sees every echo reply and error that reaches the host, answers to
    // other calls and other programs' pings included: only a reply from the
    // destination, or an error about a datagram sent to it, is the answer.
    const std::int64_t now = steadyNowMs();
    const std::int64_t deadline = timeoutMs > INT64_MAX - now ? INT64_MAX : now + timeoutMs;
    for (;;) {
        std::int64_t left = deadline - steadyNowMs();
        if (!waitReadable(fd.get(), left < 0 ? 0 : left, abandoned)) return false;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        ssize_t got = recvfrom(fd.get(), reply, sizeof reply, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 1) continue;
        const std::size_t length = static_cast<std::size_t>(got);
        const int type = IcmpTypeOfDatagram(reply, length, true);
        if (type == 0) {
            if (from.sin_addr.s_addr == destination.sin_addr.s_addr) return true;
            continue;
        }
        // An error quotes the IPv4 header of the datagram it is about.
        const std::size_t outer = 4U * (reply[0] & 0x0FU);
        const std::size_t quotedDestination = outer + 8 + 16;
        if (type > 0 && length >= quotedDestination + 4 &&
            std::memcmp(reply + quotedDestination, &destination.sin_addr.s_addr, 4) == 0)
            return false;
    }
}

}  // namespace netutil

int SendMagicPacket(const char* ip, const char* mac, const char* password) {
    char destinationText[kDestinationBufferSize] = {};
    const char* text = ip != nullptr ? ip : "255.255.255.255";
    std::size_t textLength = std::strlen(text);
    if (textLength < sizeof destinationText) std::memcpy(destinationText, text, textLength);

    unsigned char packet[netutil::kMagicPacketSize];
    netutil::BuildMagicPacket(mac, password, packet);

    xpc::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) return -1;
    sockaddr_in destination = ipv4Destination(destinationText, kWakeOnLanPort);
    int on = 1;
    if (setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return -1;
    // The outcome of the send is deliberately not examined: the packet is fire and
    // forget, and a sleeping device never answers anyway.
    (void)sendto(fd.get(), packet, sizeof packet, 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    return 0;
}

unsigned short icmpChecksum(const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (p == nullptr) length = 0;
    std::uint64_t sum = 0;
    for (; length > 1; p += 2, length -= 2) {
        std::uint16_t word;
        std::memcpy(&word, p, sizeof word);
        sum += word;
    }
    if (length == 1) {
        const unsigned char last[2] = {*p, 0};
        std::uint16_t word;
        std::memcpy(&word, last, sizeof word);
        sum += word;
    }
    // A wide sum can carry more than twice; fold until it fits.
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<unsigned short>(~sum & 0xFFFF);
}

bool sendEchoAndRecvReply(const char* ip, std::int64_t timeoutMs) {
    netutil::EchoSocket used;
    return netutil::EchoAndReply(ip, timeoutMs, &used);
}

// Wake-on-LAN magic packet and a single ICMP echo.
//
// Both run on the caller's thread, keep no state between calls and open their own
// socket per call, so calls may run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>

// Sends one 108-byte magic packet (6 x 0xFF, the hardware address 16 times, the
// 6-byte password) by UDP to port 9 of `ip`, with broadcasting enabled on the
// socket. Every argument may be null (absent): no ip means 255.255.255.255, and so
// does an ip that is not a dotted IPv4 address. A hardware address that does not
// split into exactly six ":"-separated parts is sent as six zero bytes; each part is
// read as hexadecimal and its low 8 bits kept. A password of 1 to 6 characters fills
// the first bytes (one UTF-8 byte per character); any other password, and one that
// is not valid UTF-8, leaves all six zero.
// Returns 0 once the packet was handed to the socket (the send itself is not
// checked), -1 when the socket could not be created or refused broadcasting.
int SendMagicPacket(const char* ip, const char* mac, const char* password);

// RFC 1071 Internet checksum over `length` bytes, summed as 16-bit words in memory
// order (a trailing odd byte padded with a zero byte). Stored back in memory order
// it is correct on the wire on any processor.
unsigned short icmpChecksum(const void* data, std::size_t length);

// Sends one ICMP echo request to `ip` (dotted IPv4; anything else means
// 255.255.255.255) and waits up to `timeoutMs` milliseconds for the first ICMP
// message on the socket; true when that message is an echo reply. A null or empty
// ip returns false at once. When no socket can be opened or the request cannot be
// sent, the call still takes the whole timeout before it returns false. A negative
// timeout counts as 0: the socket is checked once without waiting.
bool sendEchoAndRecvReply(const char* ip, std::int64_t timeoutMs);

namespace netutil {

constexpr std::size_t kMagicPacketSize = 108;
constexpr std::size_t kEchoRequestSize = 28;

// The magic packet that SendMagicPacket sends for `mac` and `password` (both may be
// null), written to `packet`.
void BuildMagicPacket(const char* mac, const char* password,
                      unsigned char (&packet)[kMagicPacketSize]);

// The kind of ICMP socket an echo went out on.
enum class EchoSocket {
    None,      // no socket could be opened
    Datagram,  // unprivileged ICMP datagram socket
    Raw,       // raw ICMP socket (needs CAP_NET_RAW)
};

// sendEchoAndRecvReply, also telling which kind of socket it used. `abandoned`, when
// given, is asked at least every 0.1 s while the echo waits or sleeps; once it says
// true (the caller's client has gone), the echo ends at once with false.
bool EchoAndReply(const char* ip, std::int64_t timeoutMs, EchoSocket* used,
                  bool (*abandoned)() = nullptr);

// ICMP type of a received datagram, or -1 when the datagram is too short to hold
// it. `ipHeaderIncluded`: the datagram starts with the IPv4 header (raw sockets, and
// datagram sockets on platforms that deliver it), whose length is 4 x IHL.
int IcmpTypeOfDatagram(const unsigned char* data, std::size_t length, bool ipHeaderIncluded);

}  // namespace netutil

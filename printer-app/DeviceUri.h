// The device URIs of a network printer: the plain `socket://HOST[:PORT]` and our own
// `obrenta-socket://HOST[:PORT]/[?mac=AA:BB:CC:DD:EE:FF][&wait=SECONDS]`, whose device
// wakes the printer by Wake-on-LAN before it connects. Nothing here knows PAPPL, so
// that the URIs can be checked without a server.
#pragma once

#include <string>

namespace papp {

extern const char kWakeScheme[];  // "obrenta-socket"

constexpr int kRawPrintPort = 9100;
// How long a job waits for a printer that does not accept the connection, by default
// and at most (a sleeping printer needs some tens of seconds to wake).
constexpr int kDefaultWakeWaitSeconds = 120;
constexpr int kMaxWakeWaitSeconds = 3600;

struct WakeDeviceAddress {
    std::string host;  // a host name or an IPv4 address; an IPv6 address without brackets
    int port = kRawPrintPort;
    std::string mac;  // "00:1A:2B:3C:4D:5E", or "" when the printer is not woken
    int waitSeconds = kDefaultWakeWaitSeconds;
};

// Whether a device URI names our scheme ("obrenta-socket:...").
bool bIsWakeDeviceUri(const char* uri);

// Reads an obrenta-socket URI (the settings follow a '/': CUPS's URI parser, which
// PAPPL uses too, refuses a query right after the port). False, with `*error` saying why, for
// another scheme, a missing or malformed host, a port outside 1..65535, a hardware address that is
// not six hexadecimal bytes (separated by ':' or '-'), a wait outside 1..kMaxWakeWaitSeconds, or a
// query key it does not know (a misspelt "mac" would otherwise leave the printer asleep without a
// word).
bool ParseWakeDeviceUri(const char* uri, WakeDeviceAddress* address, std::string* error);

// The printer's host in a socket:// or obrenta-socket:// URI, for status queries; ""
// for any other device (file:, usb:) and for a URI that does not parse.
std::string NetworkHostOf(const char* uri);

// The SNMP agent address of a host: "udp6:[ADDR]" for an IPv6 address, else the host.
std::string SnmpAgentOf(const std::string& host);

}  // namespace papp

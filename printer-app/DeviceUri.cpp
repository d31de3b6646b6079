/*
 * Takes printer device URIs apart and checks the pieces before other code connects to or queries
 * the host. ParseWakeDeviceUri and NetworkHostOf both go through bSplit, which leaves the
 * splitting to CUPS, and then bIsPlainHost; the first goes on to the port, path and query
 * settings, while the second needs no more than the host. SnmpAgentOf takes a bare host, the form
 * NetworkHostOf returns, not a URI.
 */
#include "DeviceUri.h"

#include <cups/cups.h>

#include <cstdlib>
#include <cstring>

namespace papp {

const char kWakeScheme[] = "obrenta-socket";

namespace {

bool bIsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A host as it may reach the resolver and the SNMP library: letters, digits, '.', '-'
// and '_' for names and IPv4, hexadecimal digits, ':' and '.' for IPv6. Anything else
// (a transport prefix such as "tcp:", spaces) is refused.
bool bIsPlainHost(const std::string& host) {
    if (host.empty()) return false;
    // One colon selects the IPv6 character set for the whole host. That is how "tcp:printer" is
    // refused: it is tested as IPv6 and fails at the 't'.
    const bool ipv6 = host.find(':') != std::string::npos;
    for (char c : host) {
        const bool ok = ipv6 ? (bIsHex(c) || c == ':' || c == '.')
                             : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                                (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_');
        if (!ok) return false;
    }
    return true;
}

// Six bytes of one or two hexadecimal digits, all separated by ':' or all by '-',
// written back as "00:1A:2B:3C:4D:5E".
bool bNormalizeMac(const std::string& text, std::string* mac) {
    if (text.empty()) return false;
    // A single '-' anywhere makes '-' the separator, so mixed text fails: in "00:1A-2B:3C:4D:5E"
    // the first part is "00:1A", five characters long.
    const char separator = text.find('-') != std::string::npos ? '-' : ':';
    std::string out;
    std::size_t start = 0;
    for (int part = 0; part < 6; ++part) {
        // The sixth part runs to the end of the text, so a seventh byte is refused by the length
        // check: "5E:6F" is longer than two characters.
        const std::size_t end = part < 5 ? text.find(separator, start) : text.size();
        if (end == std::string::npos) return false;
        const std::size_t length = end - start;
        if (length < 1 || length > 2) return false;
        char digits[3] = {'0', '0', '\0'};
        for (std::size_t i = 0; i < length; ++i) {
            const char c = text[start + i];
            if (!bIsHex(c)) return false;
            // Digits are placed from the right over the two zeros: a lone "a" lands in digits[1]
            // and gives "0A".
            digits[2 - length + i] = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
        }
        if (part > 0) out += ':';
        out += digits;
        start = end + 1;
    }
    *mac = out;
    return true;
}

bool bParseNumber(const std::string& text, int low, int high, int* value) {
    // Nine digits at most fit an int, so atoi cannot overflow. Signs and blanks are refused below;
    // leading zeros pass.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int n = std::atoi(text.c_str());
    if (n < low || n > high) return false;
    *value = n;
    return true;
}

struct SplitUri {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string resource;
};

bool bSplit(const char* uri, SplitUri* out) {
    if (uri == nullptr) return false;
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    // CUPS numbers its errors below HTTP_URI_STATUS_OK and its warnings, such as a missing
    // resource, above it. Comparing with '<' keeps the URIs that merely draw a warning; a part too
    // long for its buffer is an error.
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, userpass, sizeof userpass,
                        host, sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return false;
    out->scheme = scheme;
    out->host = host;
    out->port = port;
    out->resource = resource;
    // CUPS keeps the brackets of an IPv6 address literal.
    if (out->host.size() > 2 && out->host.front() == '[' && out->host.back() == ']')
        out->host = out->host.substr(1, out->host.size() - 2);
    return true;
}

}  // namespace

bool bIsWakeDeviceUri(const char* uri) {
    const std::size_t n = std::strlen(kWakeScheme);
    // The ':' check keeps out longer schemes that merely start with ours. Reading uri[n] stays
    // within the string because the n characters before it have matched.
    return uri != nullptr && std::strncmp(uri, kWakeScheme, n) == 0 && uri[n] == ':';
}

// Values are collected in `result` and copied to `*address` at the very end, so a refused URI
// leaves the caller's address as it was.
bool ParseWakeDeviceUri(const char* uri, WakeDeviceAddress* address, std::string* error) {
    SplitUri split;
    if (!bSplit(uri, &split)) {
        *error = "malformed URI (write obrenta-socket://HOST[:PORT]/?mac=...)";
        return false;
    }
    if (split.scheme != kWakeScheme) {
        *error = "not an obrenta-socket:// URI";
        return false;
    }
    if (!bIsPlainHost(split.host)) {
        *error = "bad printer host '" + split.host + "'";
        return false;
    }
    WakeDeviceAddress result;
    result.host = split.host;
    // CUPS gives no port as 0, or as the scheme's default for schemes it knows.
    result.port = split.port > 0 ? split.port : kRawPrintPort;
    if (result.port > 65535) {
        *error = "bad port";
        return false;
    }
    const std::string& resource = split.resource;
    const std::size_t question = resource.find('?');
    const std::string path = resource.substr(0, question);
    if (!path.empty() && path != "/") {
        *error = "unexpected path '" + path + "'";
        return false;
    }
    if (question != std::string::npos) {
        const std::string query = resource.substr(question + 1);
        std::size_t start = 0;
        // The loop runs while start <= size, and the last pair sets start to size + 1. For
        // "wait=60&" the second round begins at 8, finds an empty pair, skips it and leaves start
        // at 9.
        while (start <= query.size()) {
            std::size_t end = query.find('&', start);
            if (end == std::string::npos) end = query.size();
            const std::string pair = query.substr(start, end - start);
            start = end + 1;
            if (pair.empty()) continue;
            const std::size_t equals = pair.find('=');
            const std::string key = pair.substr(0, equals);
            // A key without '=' gets an empty value, which both settings refuse. When a key is
            // repeated, the last value stands.
            const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
            if (key == "mac") {
                if (!bNormalizeMac(value, &result.mac)) {
                    *error = "bad hardware address '" + value + "'";
                    return false;
                }
            } else if (key == "wait") {
                if (!bParseNumber(value, 1, kMaxWakeWaitSeconds, &result.waitSeconds)) {
                    *error = "bad wait '" + value + "' (1 to " +
                             std::to_string(kMaxWakeWaitSeconds) + " seconds)";
                    return false;
                }
            } else {
                *error = "unknown setting '" + key + "'";
                return false;
            }
        }
    }
    *address = result;
    return true;
}

std::string NetworkHostOf(const char* uri) {
    SplitUri split;
    if (!bSplit(uri, &split)) return "";
    // Port, path and query are not looked at here, so a wake URI with a bad "mac" still yields its
    // host.
    if (split.scheme != "socket" && split.scheme != kWakeScheme) return "";
    return bIsPlainHost(split.host) ? split.host : "";
}

std::string SnmpAgentOf(const std::string& host) {
    // The brackets keep the address's own colons apart from a port separator: "fe80::1" becomes
    // "udp6:[fe80::1]".
    if (host.find(':') != std::string::npos) return "udp6:[" + host + "]";
    return host;
}

}  // namespace papp

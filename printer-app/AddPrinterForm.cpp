/*
 * Builds a device URI from the fields of an add-printer form, or gives "" and a message in *error.
 * Both schemes pass through bAuthority, which checks the host and always writes the port out; the
 * wake scheme then adds a query and lets ParseWakeDeviceUri judge the finished URI. Fields are
 * appended without escaping, so the character check of each has to come before it is used.
 */
#include "AddPrinterForm.h"

#include "DeviceUri.h"

#include <cstdlib>

namespace papp {

namespace {

bool bIsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool bIsHostChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '.';
}
// True for an empty text, so a caller that needs content must test for that itself. DeviceUriOf
// relies on it to let mac and wait stay blank.
bool bAll(const std::string& text, bool (*ok)(char)) {
    for (const char c : text) {
        if (!ok(c)) return false;
    }
    return true;
}

// A host name (labels of letters, digits and '-') or an IPv4 address.
bool bIsPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || !bAll(host, bIsHostChar)) return false;
    return host.front() != '-' && host.front() != '.' && host.find("..") == std::string::npos;
}

bool bIsIpv6(const std::string& address) {
    if (address.find(':') == std::string::npos) return false;
    return bAll(address, [](char c) { return bIsHex(c) || c == ':' || c == '.'; });
}

// Splits "HOST[:PORT]" or "[IPV6][:PORT]" into the URI's authority part.
bool bAuthority(const std::string& text, std::string* authority, std::string* error) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || !bIsIpv6(text.substr(1, close - 1))) {
            *error = "Bad IPv6 address.";
            return false;
        }
        host = text.substr(0, close + 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') {
                *error = "Bad host name or address.";
                return false;
            }
            port = text.substr(close + 2);
        }
    } else {
        // An IPv6 address without brackets fails further down: "fe80::1" splits into host "fe80"
        // and port ":1", which is no number.
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
        if (!bIsPlainHost(host)) {
            *error = "Please enter a host name or IP address for the printer.";
            return false;
        }
    }
    long number = kRawPrintPort;
    // A trailing colon is a blank port, not a request for the default: "host:" fails where "host"
    // gets kRawPrintPort. back() is valid because an empty text has already failed the host check.
    if (!port.empty() || text.back() == ':') {
        char* end = nullptr;
        // strtol alone would accept " 80" or "+80", hence the digit check below. A number too big
        // for long comes back as LONG_MAX and fails the range test.
        number = port.empty() ? 0 : std::strtol(port.c_str(), &end, 10);
        if (port.empty() || *end != '\0' ||
            !bAll(port, [](char c) { return c >= '0' && c <= '9'; }) || number < 1 ||
            number > 65535) {
            *error = "Bad port number.";
            return false;
        }
    }
    *authority = host + ':' + std::to_string(number);
    return true;
}

}  // namespace

bool bIsPrinterName(const std::string& name) {
    if (name.empty() || name.size() > 127) return false;
    // Unsigned, because a UTF-8 byte of 0x80 or more could be negative as a plain char and be
    // refused as a control character.
    for (const unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string DeviceUriOf(const AddPrinterForm& form, std::string* error) {
    std::string authority;
    if (form.scheme != "socket" && form.scheme != kWakeScheme) {
        *error = "Unknown device.";
        return "";
    }
    if (!bAuthority(form.host, &authority, error)) return "";
    // A plain socket printer ends here, so whatever mac and wait hold is neither checked nor
    // reported.
    if (form.scheme == "socket") return "socket://" + authority;

    if (!bAll(form.mac, [](char c) { return bIsHex(c) || c == ':' || c == '-'; }) ||
        !bAll(form.wait, [](char c) { return c >= '0' && c <= '9'; })) {
        *error = "Bad hardware address or wait.";
        return "";
    }
    std::string query;
    if (!form.mac.empty()) query += "mac=" + form.mac;
    if (!form.wait.empty()) query += (query.empty() ? "wait=" : "&wait=") + form.wait;
    std::string uri = std::string(kWakeScheme) + "://" + authority + '/';
    if (!query.empty()) uri += '?' + query;
    WakeDeviceAddress address;
    if (!ParseWakeDeviceUri(uri.c_str(), &address, error)) return "";
    return uri;
}

}  // namespace papp

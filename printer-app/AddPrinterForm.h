// What the Add Printer page's form asks for and the device URI it makes: a network
// printer given by its host name or address, on `socket://` or on our
// `obrenta-socket://` with Wake-on-LAN. Nothing here knows PAPPL, so that the URIs
// can be checked without a server.
#pragma once

#include <string>

namespace papp {

struct AddPrinterForm {
    std::string name;    // the printer's name
    std::string scheme;  // "socket" or "obrenta-socket"
    std::string host;    // "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT"
    std::string mac;     // obrenta-socket only: "" or six hexadecimal bytes
    std::string wait;    // obrenta-socket only: "" or seconds
};

// The device URI the form names, or "" with `*error` saying what is wrong. Every
// field is checked before it becomes part of the URI: a host is a host name, an IPv4
// address or a bracketed IPv6 address, so that no '/', '?', '@' or '#' of a field
// can change what the URI names.
std::string DeviceUriOf(const AddPrinterForm& form, std::string* error);

// Whether `name` can name a printer: 1 to 127 bytes, no control character.
bool bIsPrinterName(const std::string& name);

}  // namespace papp

// The service's field locator on arbitrary argument strings: the markers of every
// method, the number reader, the decoders of the echo, Wake-on-LAN and SNMP
// arguments, and the file URL of the property-list write. Each result is checked
// against what the locating rule says (a field ends at the first occurrence of its
// marker, after the previous one), the number reader against strtoll, and a file
// path against the URL made from it again.
// fuzz-link: servicecore
// fuzz-seeds: fuzz/corpus/fuzz_fields
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "FileOps.h"
#include "ServiceContract.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// clang-format off
constexpr std::string_view kMarkers[] = {
    svc::kIpMarker,          svc::kMacMarker,          svc::kPasswordMarker,
    svc::kEchoMarker,        svc::kAddURLMarker,       svc::kCancelFileNameMarker,
    svc::kArgCountMarker,    svc::kITypeMarker,        svc::kCancelFlagMarker,
    svc::kSnmpTimeoutMarker, svc::kSnmpRetriesMarker,  svc::kRtnCharFlagMarker,
    svc::kWordMarker,
};
// clang-format on

// A located field: a piece of `arg` that begins right after the first occurrence of
// `previous` (or at the start) and ends where `marker` first occurs.
void checkField(std::string_view arg, std::string_view previous, std::string_view marker) {
    const auto field = svc::LocateField(arg, previous, marker);
    const std::size_t m = arg.find(marker);
    const std::size_t p = previous.empty() ? 0 : arg.find(previous);
    const std::size_t begin = previous.empty() ? 0 : p + previous.size();
    const bool expected = m != std::string_view::npos && p != std::string_view::npos && m >= begin;
    require(field.has_value() == expected);
    if (!field) return;
    require(field->data() == arg.data() + begin);
    require(field->size() == m - begin);

    const auto after = svc::TextAfter(arg, marker);
    require(after && after->data() == arg.data() + m + marker.size() &&
            after->data() + after->size() == arg.data() + arg.size());
}

// The number reader is strtoll's, saturated at the range's ends, on the text up to
// its first zero byte.
void checkNumbers(std::string_view text) {
    const std::string copy(text.substr(0, text.find('\0')));
    errno = 0;
    const long long reference = std::strtoll(copy.c_str(), nullptr, 10);
    require(svc::ParseDecimal64(text) == reference);
    const long long clamped = reference < std::numeric_limits<std::int32_t>::min()
                                  ? std::numeric_limits<std::int32_t>::min()
                              : reference > std::numeric_limits<std::int32_t>::max()
                                  ? std::numeric_limits<std::int32_t>::max()
                                  : reference;
    require(svc::ParseDecimal32(text) == clamped);
}

void checkDecoders(std::string_view arg) {
    const svc::MagicPacketFields magic = svc::DecodeMagicPacketArgument(arg);
    const auto ip = svc::LocateField(arg, "", svc::kIpMarker);
    require(magic.ip.has_value() == (ip && *ip != "NULL"));
    if (magic.ip) require(*magic.ip == *ip);

    const svc::EchoFields echo = svc::DecodeEchoArgument(arg);
    require(echo.ip.has_value() == (arg.find(svc::kEchoMarker) != std::string_view::npos));
    if (!echo.ip) require(echo.timeoutMs == 0);

    const svc::SnmpGetFields snmp = svc::DecodeSnmpGetArgument(arg);
    const auto words = svc::TextAfter(arg, svc::kRtnCharFlagMarker);
    if (!words) {
        require(snmp.words.empty());
    } else {
        // The words and their markers, in order, are where the text begins.
        std::size_t at = 0;
        for (std::string_view w : snmp.words) {
            require(words->substr(at, w.size()) == w);
            at += w.size();
            require(words->substr(at, svc::kWordMarker.size()) == svc::kWordMarker);
            at += svc::kWordMarker.size();
        }
        require(snmp.words.size() <= static_cast<std::size_t>(svc::kSnmpMaxWords) + 1);
        if (snmp.words.size() <= static_cast<std::size_t>(svc::kSnmpMaxWords))
            require(words->substr(at).find(svc::kWordMarker) == std::string_view::npos);
    }
}

std::string percentEncoded(std::string_view path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

void checkFileUrl(std::string_view url) {
    const auto path = svc::FilePathFromURL(url);
    if (!path) return;
    require(!path->empty() && (*path)[0] == '/');
    require(path->find('\0') == std::string::npos);
    // The URL of that path leads back to it.
    const auto again = svc::FilePathFromURL("file://" + percentEncoded(*path));
    require(again && *again == *path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view arg(reinterpret_cast<const char*>(data), size);
    for (std::string_view marker : kMarkers) {
        checkField(arg, "", marker);
        for (std::string_view previous : kMarkers) checkField(arg, previous, marker);
    }
    // A marker of the input's own: its first line.
    const std::size_t newline = arg.find('\n');
    if (newline != std::string_view::npos && newline > 0) {
        const std::string_view own = arg.substr(0, newline);
        checkField(arg.substr(newline + 1), "", own);
        checkField(arg.substr(newline + 1), own, svc::kWordMarker);
    }
    checkNumbers(arg);
    checkDecoders(arg);
    checkFileUrl(arg);
    if (const auto url = svc::LocateField(arg, "", svc::kAddURLMarker)) checkFileUrl(*url);
    return 0;
}

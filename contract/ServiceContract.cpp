#include "ServiceContract.h"

#include <limits>

namespace svc {

const xpc::Interface& XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50() {
    static const xpc::Interface protocol(
        "XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50",
        {kIsFilePathWritable, kWriteDictionaryToPlistFile, kSendMagicPacket, kSendEchoAndRecvReply,
         kPdeSnmpGet, kCancelFileWrite});
    return protocol;
}

std::optional<std::string_view> LocateField(std::string_view arg, std::string_view previousMarker,
                                            std::string_view marker) {
    std::size_t begin = 0;
    if (!previousMarker.empty()) {
        std::size_t p = arg.find(previousMarker);
        if (p == std::string_view::npos) return std::nullopt;
        begin = p + previousMarker.size();
    }
    std::size_t m = arg.find(marker);
    if (m == std::string_view::npos || m < begin) return std::nullopt;
    return arg.substr(begin, m - begin);
}

std::optional<std::string_view> TextAfter(std::string_view arg, std::string_view marker) {
    std::size_t m = arg.find(marker);
    if (m == std::string_view::npos) return std::nullopt;
    return arg.substr(m + marker.size());
}

namespace {

template <typename T>
T parseDecimal(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Accumulate toward the sign so that the minimum value is reachable.
    T value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        T digit = static_cast<T>(s[i] - '0');
        if (negative) {
            if (value < (std::numeric_limits<T>::min() + digit) / 10)
                return std::numeric_limits<T>::min();
            value = static_cast<T>(value * 10 - digit);
        } else {
            if (value > (std::numeric_limits<T>::max() - digit) / 10)
                return std::numeric_limits<T>::max();
            value = static_cast<T>(value * 10 + digit);
        }
    }
    return value;
}

std::optional<std::string> valueUnlessNull(std::optional<std::string_view> field) {
    if (!field || *field == "NULL") return std::nullopt;
    return std::string(*field);
}

// A field: its value followed by its marker.
std::string& appendField(std::string& text, std::string_view value, std::string_view marker) {
    return text.append(value).append(marker);
}

}  // namespace

std::int32_t ParseDecimal32(std::string_view text) { return parseDecimal<std::int32_t>(text); }
std::int64_t ParseDecimal64(std::string_view text) { return parseDecimal<std::int64_t>(text); }

std::string EncodeWriteDictionaryArgument(std::string_view url, std::string_view content) {
    std::string text;
    appendField(text, url, kAddURLMarker).append(content);
    return text;
}

WriteDictionaryFields DecodeWriteDictionaryArgument(std::string_view argument) {
    WriteDictionaryFields f;
    f.url = LocateField(argument, "", kAddURLMarker);
    if (f.url) f.content = TextAfter(argument, kAddURLMarker).value_or("");
    return f;
}

std::string EncodeMagicPacketArgument(std::string_view ip, std::string_view mac,
                                      std::string_view password) {
    std::string text;
    appendField(text, ip, kIpMarker);
    appendField(text, mac, kMacMarker);
    appendField(text, password, kPasswordMarker);
    return text;
}

MagicPacketFields DecodeMagicPacketArgument(std::string_view argument) {
    MagicPacketFields f;
    f.ip = valueUnlessNull(LocateField(argument, "", kIpMarker));
    f.mac = valueUnlessNull(LocateField(argument, kIpMarker, kMacMarker));
    f.password = valueUnlessNull(LocateField(argument, kMacMarker, kPasswordMarker));
    return f;
}

std::string EncodeEchoArgument(std::string_view ip, std::string_view timeoutText) {
    std::string text;
    appendField(text, ip, kEchoMarker).append(timeoutText);
    return text;
}

EchoFields DecodeEchoArgument(std::string_view argument) {
    EchoFields f;
    if (const auto ip = LocateField(argument, "", kEchoMarker)) f.ip = std::string(*ip);
    if (const auto rest = TextAfter(argument, kEchoMarker)) f.timeoutMs = ParseDecimal64(*rest);
    return f;
}

std::string EncodeSnmpGetArgument(const SnmpGetValues& values,
                                  const std::vector<std::string_view>& words) {
    std::string text;
    appendField(text, std::to_string(6 + words.size()), kArgCountMarker);
    appendField(text, values.iType, kITypeMarker);
    appendField(text, values.cancelFlag, kCancelFlagMarker);
    appendField(text, values.cancelFileName, kCancelFileNameMarker);
    appendField(text, values.timeout, kSnmpTimeoutMarker);
    appendField(text, values.retries, kSnmpRetriesMarker);
    appendField(text, values.rtnCharFlag, kRtnCharFlagMarker);
    for (std::string_view word : words) appendField(text, word, kWordMarker);
    return text;
}

SnmpGetFields DecodeSnmpGetArgument(std::string_view argument) {
    SnmpGetFields f;
    f.iType = LocateField(argument, kArgCountMarker, kITypeMarker);
    f.cancelFlag = LocateField(argument, kITypeMarker, kCancelFlagMarker);
    f.cancelFileName = LocateField(argument, kCancelFlagMarker, kCancelFileNameMarker);
    f.timeout = LocateField(argument, kCancelFileNameMarker, kSnmpTimeoutMarker);
    f.retries = LocateField(argument, kSnmpTimeoutMarker, kSnmpRetriesMarker);
    f.rtnCharFlag = LocateField(argument, kSnmpRetriesMarker, kRtnCharFlagMarker);
    std::optional<std::string_view> text = TextAfter(argument, kRtnCharFlagMarker);
    if (!text) return f;
    for (std::size_t at = text->find(kWordMarker);
         at != std::string_view::npos && f.words.size() <= static_cast<std::size_t>(kSnmpMaxWords);
         at = text->find(kWordMarker)) {
        f.words.push_back(text->substr(0, at));
        text->remove_prefix(at + kWordMarker.size());
    }
    return f;
}

std::string EncodeCancelFileArgument(std::string_view cancelFileName) {
    std::string text;
    return appendField(text, cancelFileName, kCancelFileNameMarker);
}

std::optional<std::string_view> DecodeCancelFileArgument(std::string_view argument) {
    return LocateField(argument, "", kCancelFileNameMarker);
}

}  // namespace svc

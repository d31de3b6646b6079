// What the device service and its clients agree on, and nothing else: the service's
// name, its protocol's methods, the argument string of each method with its markers
// and limits, and how an argument string is written and read back. The helper builds
// its calls with the encoders below and the service reads them with the decoders, so
// that a marker or a limit is written down once.
//
// An argument string is field values each followed by a fixed marker. A field runs
// from the end of the previous marker (or the start of the string) to the first
// occurrence of its own marker anywhere in the string. Values are passed as given,
// without escaping: a value that holds a marker is cut there when it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xpc/Interface.h"

namespace svc {

inline constexpr const char kServiceName[] = "obrenta.790";

inline constexpr const char kIsFilePathWritable[] = "isFilePathWritable_XPC";
inline constexpr const char kWriteDictionaryToPlistFile[] = "writeDictionaryToPlistFile_XPC";
inline constexpr const char kSendMagicPacket[] = "sendMagicPacket_XPC";
inline constexpr const char kSendEchoAndRecvReply[] = "sendEchoAndRecvReply_XPC";
inline constexpr const char kPdeSnmpGet[] = "pdeSnmpGet_XPC";
inline constexpr const char kCancelFileWrite[] = "cancelFileWrite_XPC";

// Interface description of the protocol: its six methods, in their order. Every
// method takes one argument string and answers one reply string.
const xpc::Interface& XPC_ProtocolC1F2FF99_B7BB_4FF5_972F_A35297039F50();

// ---- The argument strings ----
//
// isFilePathWritable_XPC: the path itself, without a marker.

// writeDictionaryToPlistFile_XPC: url ":AddURL:END" content. The content is
// everything after the first marker, so it may hold any bytes, markers included.
inline constexpr std::string_view kAddURLMarker = ":AddURL:END";
std::string EncodeWriteDictionaryArgument(std::string_view url, std::string_view content);
struct WriteDictionaryFields {
    std::optional<std::string_view> url;  // absent without the marker
    std::string_view content;             // empty without the marker
};
WriteDictionaryFields DecodeWriteDictionaryArgument(std::string_view argument);

// sendMagicPacket_XPC: ip ":ARGipAddressStr:" mac ":ARGmacAddressStr:" password
// ":ARGpasswordStr:". A field is absent when its marker (or the one before it) is
// missing or when its value is exactly "NULL", which is how a client leaves one out.
inline constexpr std::string_view kIpMarker = ":ARGipAddressStr:";
inline constexpr std::string_view kMacMarker = ":ARGmacAddressStr:";
inline constexpr std::string_view kPasswordMarker = ":ARGpasswordStr:";
std::string EncodeMagicPacketArgument(std::string_view ip, std::string_view mac,
                                      std::string_view password);
struct MagicPacketFields {
    std::optional<std::string> ip;
    std::optional<std::string> mac;
    std::optional<std::string> password;
};
MagicPacketFields DecodeMagicPacketArgument(std::string_view argument);

// sendEchoAndRecvReply_XPC: ip ":sIpAddr:END" timeout, the timeout in milliseconds
// as decimal text. Without the marker ip is absent and timeout is 0. A timeout above
// kMaxEchoTimeoutMs is out of range: the method answers "FALSE" at once and sends
// nothing, as for a missing address. (A negative one counts as 0.)
inline constexpr std::string_view kEchoMarker = ":sIpAddr:END";
inline constexpr std::int64_t kMaxEchoTimeoutMs = 60000;
std::string EncodeEchoArgument(std::string_view ip, std::string_view timeoutText);
struct EchoFields {
    std::optional<std::string> ip;
    std::int64_t timeoutMs = 0;
};
EchoFields DecodeEchoArgument(std::string_view argument);

// pdeSnmpGet_XPC: argCount ":argCount:" iType ":iType:" cancelFlag ":cancelFlag:"
// cancelFileName ":CancelFileName:" timeout ":gSnmpTimeout:" retries ":gSnmpRetries:"
// rtnCharFlag ":rtnCharFlag:", then snmpget-style words each ended by ":arg:" (the
// text after the last one is no word). argCount is the six values plus the words;
// it is written for the service's log and not read back.
inline constexpr std::string_view kArgCountMarker = ":argCount:";
inline constexpr std::string_view kITypeMarker = ":iType:";
inline constexpr std::string_view kCancelFlagMarker = ":cancelFlag:";
inline constexpr std::string_view kCancelFileNameMarker = ":CancelFileName:";
inline constexpr std::string_view kSnmpTimeoutMarker = ":gSnmpTimeout:";
inline constexpr std::string_view kSnmpRetriesMarker = ":gSnmpRetries:";
inline constexpr std::string_view kRtnCharFlagMarker = ":rtnCharFlag:";
inline constexpr std::string_view kWordMarker = ":arg:";

// The code of a failed query, answered as "FALSE:rtn_ExitValue=" and the code in
// decimal. kSuccess is never answered that way: a query that succeeds answers its
// value ("TRUE:uResult.integer=%d", "TRUE:uResult.string=%s"), or "FALSE" when the
// option parser ended it without a request (-V, -H).
enum class SnmpResult : int {
    kSuccess = 0,
    // The words are not a valid command line, no object identifier follows the agent,
    // a bound below is exceeded, or the value is not of the wanted type (or of none
    // of INTEGER, OCTET STRING and OBJECT IDENTIFIER).
    kUsage = -50,
    // The session did not open, or no response came within the query's time.
    kNoResponse = -9780,
    // Sending or receiving failed, or the query was cancelled (its cancel file, or
    // its client gone).
    kFailed = -30870,
    // An object identifier did not parse, or the response carried an error status
    // other than noSuchName.
    kErrorStatus = -30887,
    // The response carried the error status noSuchName.
    kNoSuchName = -30896,
};

// More words than this make the query a usage error before anything is sent, as do
// more object identifiers after the agent than kSnmpMaxOids.
inline constexpr int kSnmpMaxWords = 512;
inline constexpr int kSnmpMaxOids = 128;
// The longest a query may wait for one response: a session timeout (from the timeout
// field, in microseconds, or -t) above 30 s, or a retry count (from the retries field
// or -r) above 9, makes it a usage error and changes no default. So one query
// waits at most 300 s (SNMPv3 engine discovery, a request of its own, may take as
// long again).
inline constexpr std::int64_t kSnmpMaxTimeout = 30 * 1000 * 1000;
inline constexpr int kSnmpMaxRetries = 9;
struct SnmpGetValues {
    std::string_view iType;
    std::string_view cancelFlag;  // "NULL": the query cannot be cancelled
    std::string_view cancelFileName;
    std::string_view timeout;
    std::string_view retries;
    std::string_view rtnCharFlag;
};
std::string EncodeSnmpGetArgument(const SnmpGetValues& values,
                                  const std::vector<std::string_view>& words);
// The views point into the argument. The words stop one past kSnmpMaxWords: that
// many already make the query a usage error.
struct SnmpGetFields {
    std::optional<std::string_view> iType;
    std::optional<std::string_view> cancelFlag;
    std::optional<std::string_view> cancelFileName;
    std::optional<std::string_view> timeout;
    std::optional<std::string_view> retries;
    std::optional<std::string_view> rtnCharFlag;
    std::vector<std::string_view> words;
};
SnmpGetFields DecodeSnmpGetArgument(std::string_view argument);

// cancelFileWrite_XPC: cancelFileName ":CancelFileName:".
std::string EncodeCancelFileArgument(std::string_view cancelFileName);
std::optional<std::string_view> DecodeCancelFileArgument(std::string_view argument);

// ---- Reading fields ----

// The text before the first occurrence of `marker` in `arg`, beginning right after
// the first occurrence of `previousMarker` (or at the start when `previousMarker`
// is empty). Absent when `marker` does not occur, when `previousMarker` is given but
// does not occur, or when `marker` occurs only before the end of `previousMarker`.
std::optional<std::string_view> LocateField(std::string_view arg, std::string_view previousMarker,
                                            std::string_view marker);

// The text after the first occurrence of `marker` (absent when it does not occur).
std::optional<std::string_view> TextAfter(std::string_view arg, std::string_view marker);

// How the service reads a number field: leading decimal integer, white space
// skipped, optional sign, digits; the rest is ignored; no digits give 0; values
// beyond the range saturate at its end.
std::int32_t ParseDecimal32(std::string_view text);
std::int64_t ParseDecimal64(std::string_view text);

}  // namespace svc

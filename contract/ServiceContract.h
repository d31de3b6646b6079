// What the device service and its clients agree on, and nothing else: the service's
// name, its protocol's methods, the argument string of each method with its markers
// and limits, how an argument string is written and read back, and the SNMP query's
// result codes and the time it takes at most. The helper builds its calls with the
// encoders below and derives its wait from those times, and the service reads the
// calls with the decoders and keeps to the times, so that a marker, a limit or a
// bound is written down once.
//
// An argument string is field values each followed by a fixed marker. A field runs
// from the end of the previous marker (or the start of the string) to the first
// occurrence of its own marker anywhere in the string. Values are passed as given,
// without escaping: a value that holds a marker is cut there when it is read.
#pragma once

#include <chrono>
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
    // a bound below is exceeded, a word names a FIFO, a socket or a device, or the
    // value is not of the wanted type (or of none of INTEGER, OCTET STRING and OBJECT
    // IDENTIFIER).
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

// ---- How long an SNMP query takes at most ----
//
// A session timeout (from the timeout field, in microseconds, or -t) above
// kSnmpMaxTimeout, or a retry count (from the retries field or -r) above
// kSnmpMaxRetries, makes the query a usage error and changes no default. The
// service-wide defaults only ever take values within these bounds, so every session
// a query opens keeps within them.
inline constexpr std::int64_t kSnmpMaxTimeout = 30 * 1000 * 1000;  // 30 s
inline constexpr int kSnmpMaxRetries = 9;

// One exchange with the agent: a request and its retries, each try waiting the
// session timeout (a negative figure counts as 0).
constexpr std::chrono::microseconds SnmpExchangeTime(std::chrono::microseconds timeout,
                                                     int retries) {
    return (timeout.count() < 0 ? std::chrono::microseconds(0) : timeout) *
           (retries < 0 ? 1 : retries + 1);
}

// Once its session starts to open, a query makes at most two exchanges: the engine
// discovery of SNMPv3 (a request of its own), then its request. A request answered
// with an error status is asked again without the variable at fault within the same
// time. Every wait of the query ends by its deadline, this long after the session
// starts to open; past it the query answers kNoResponse. The margin lets the
// library's own timers, which fire a little late, end an exchange first.
inline constexpr std::chrono::milliseconds kSnmpExchangeMargin{1000};
constexpr std::chrono::microseconds SnmpRunTime(std::chrono::microseconds timeout, int retries) {
    return 2 * (SnmpExchangeTime(timeout, retries) + kSnmpExchangeMargin);
}

// Queries from all connections run one after the other. A query waits for the ones
// before it at most this long; then it answers kNoResponse without sending anything.
inline constexpr std::chrono::seconds kSnmpMaxQueueWait{60};

// The worst case of a query with this timeout and retry count, from its arrival at
// the service to its reply: its wait for its turn and its run. Reading the words,
// and any MIB files they name, before the session opens is not counted.
constexpr std::chrono::microseconds SnmpQueryWorstCase(std::chrono::microseconds timeout,
                                                       int retries) {
    return kSnmpMaxQueueWait + SnmpRunTime(timeout, retries);
}
// The same for any query the service accepts: 60 s + 2 x (30 s x 10 + 1 s) = 662 s.
inline constexpr std::chrono::microseconds kSnmpMaxQueryTime =
    SnmpQueryWorstCase(std::chrono::microseconds(kSnmpMaxTimeout), kSnmpMaxRetries);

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

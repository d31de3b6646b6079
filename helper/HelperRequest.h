// 790Helper: one service call from a command line.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ServiceContract.h"

namespace helper {

// How long the helper waits for its reply, counted from its start (connecting and,
// on first use, starting the service included). It never waits without limit, so
// that the print filter, which waits for the helper, cannot stall.
inline constexpr std::chrono::milliseconds kBaseWait{5000};
// The echo waits kBaseWait plus its own timeout, up to the service's bound for it.
// An SNMP query waits kBaseWait plus the longest the service takes over any query it
// accepts, since its timeouts and retries come from its words and from the service's
// lasting defaults, which the helper cannot see.
inline constexpr std::chrono::milliseconds kSnmpWait =
    std::chrono::ceil<std::chrono::milliseconds>(svc::kSnmpMaxQueryTime);

// One call built from the command line.
struct Request {
    std::string_view commandName;     // argv[1], printed before "="
    std::string_view protocolMethod;  // the method called on the service
    std::string argument;             // the argument string
    bool printLine = true;            // false for "SendMagicPacket_XPC" with flag "OFF"
    std::chrono::milliseconds wait{kBaseWait};
};

// The call for argv (argv[0] is the program). Empty, and so no call and no output,
// when argv[1] is missing or not one of the six command names (exact case), when
// fewer values follow than the method takes (1, 2, 4, 2, 6 and 1 in the order of
// the names), or when the argument string would exceed the transport's limit.
// Values beyond those a method takes are ignored, except the words of
// "PdeSnmpGet_XPC".
std::optional<Request> BuildRequest(int argc, const char* const* argv);

// The line printed for `reply`: commandName, "=", the reply and a newline. Each
// control byte of the reply (below 0x20, and 0x7F) is written as "\x" and two
// lower-case hexadecimal digits, and a backslash as "\\", so that whatever the
// service or an SNMP agent behind it sent, the output is exactly one line, holds no
// terminal control and can be read back unambiguously. Every other byte is written
// as it is.
std::string OutputLine(std::string_view commandName, std::string_view reply);

// The whole program; always returns 0.
int Run(int argc, const char* const* argv);

}  // namespace helper

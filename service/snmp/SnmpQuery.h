// SNMP GET of the device service: one value read from an agent with net-snmp and
// answered as text, with service-wide timeout and retry defaults and cancellation
// through a cancel file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ServiceContract.h"

struct variable_list;  // net-snmp's netsnmp_variable_list

// The query library's process-wide state, in one object: SnmpState(). The net-snmp
// library keeps its sessions and settings for the whole process, so one query at a
// time owns them, and with them what is here: queries from different connections
// run one after the other, each holding queryLock from the moment it changes a
// default until its reply is made. Who else writes a member is said at the member.
struct SnmpQueryState {
    // Session timeout used when the words set none, in the library's unit
    // (microseconds). Starts at 250 ms; a query's timeout field above 0 (and within
    // svc::kSnmpMaxTimeout) replaces it, for later queries too.
    std::int64_t gSnmpTimeout = 250000;
    // Retry count used when the words set none. Starts at 3; a query's retries field
    // above 0 (and within svc::kSnmpMaxRetries) replaces it, for later queries too.
    std::int32_t gSnmpRetries = 3;
    // 1 stops the running cancellable query. Set to a query's starting value when it
    // begins, and to 1 by the cancel watcher, from its own thread (hence the atomic),
    // when that query's cancel file gets content.
    std::atomic<std::int32_t> gCancelFlag{0};
    // ASN.1 type of the value the last query extracted: 2, 4, 6, or 0 for none.
    std::uint8_t gtype = 0;

    std::timed_mutex queryLock;
    // The running query, for the waits that run inside the library's own calls (the
    // engine discovery): whether its client has gone (null: not told), its cancel
    // flag (null: it cannot be cancelled), and whether its engine discovery timed out.
    bool (*runningCallerGone)() = nullptr;
    std::atomic<std::int32_t>* runningCancelFlag = nullptr;
    bool discoveryTimedOut = false;
    // When every wait of the running query ends: svc::SnmpRunTime after its session
    // starts to open.
    std::chrono::steady_clock::time_point runningDeadline =
        std::chrono::steady_clock::time_point::max();

    // How long a query waits for the ones before it (svc::kSnmpMaxQueueWait; tests
    // shorten it); read by every query that waits.
    std::atomic<long long> queueWaitLimitMs{
        std::chrono::milliseconds(svc::kSnmpMaxQueueWait).count()};

    // How long a cancel file stays watched once no query uses it (tests shorten it
    // with SetCancelWatchIdleGrace); read by the cancel watcher's thread.
    std::atomic<long long> cancelIdleGraceMs{10000};
};

// The one instance, made on first use and never destroyed (the cancel watcher's
// thread, which writes gCancelFlag, runs for the life of the process).
SnmpQueryState& SnmpState();

constexpr std::size_t kSnmpResultSize = 256;

// The method: locates the fields of `argument` (argCount, iType, cancelFlag,
// cancelFileName, timeout, retries, rtnCharFlag, then words each ended by ":arg:"),
// creates the cancel file if needed, runs the query and returns the reply:
// "TRUE:uResult.integer=%d", "TRUE:uResult.string=%s", "FALSE:rtn_ExitValue=%d" (a
// svc::SnmpResult), or "FALSE" (cancel file unusable, or no value extracted). Blocks
// for the whole query, at most svc::SnmpQueryWorstCase of its session's timeout and
// retries; waits while other connections' queries run, at most the queue limit (then
// kNoResponse). `callerGone`, when given, tells whether the client has gone away: a
// query still waiting for its turn then gives up without running, and a running one
// stops at its next look (within 0.1 s), both with kFailed.
std::string pdeSnmpGet_XPC(const std::string& argument, bool (*callerGone)() = nullptr);

// One GET from an snmpget-style command line (`argv[0]` the program name, then
// options, the agent and the object identifiers; the option -C takes letters for
// optProc). `result` must hold kSnmpResultSize zeroed bytes; it receives a 32-bit
// integer in its first four bytes or the value as text. `cancelFlag`, when not null,
// is checked at least every 0.02 s while waiting; the value 1 ends the wait.
// Sets gtype on extraction. The caller must hold the query lock (pdeSnmpGet_XPC
// does). The words may be permuted by the option parser.
svc::SnmpResult PdeSnmpGet(int argc, char** argv, unsigned char* result, int iType,
                           std::atomic<std::int32_t>* cancelFlag, int rtnCharFlag);

// Option callback for the library's parser: every "f" in the argument of -C toggles
// NETSNMP_DS_APP_DONT_FIX_PDUS for the rest of the process; other letters are ignored.
void optProc(int argc, char* const* argv, int opt);

// Copies the value of `var` into `result` (kSnmpResultSize zeroed bytes) when its type
// is `wantedType` and one of INTEGER (2), OCTET STRING (4) and OBJECT IDENTIFIER (6),
// and sets gtype; otherwise kUsage. An OCTET STRING is cut to 255 bytes; with
// `rtnCharFlag` its first six bytes are written as a hardware address (missing bytes
// as 00). An OBJECT IDENTIFIER whose text needs more than 255 bytes gives kUsage.
svc::SnmpResult iExtractSnmpValue(const variable_list* var, int wantedType, int rtnCharFlag,
                                  unsigned char* result);

// Number of cancel-file paths the watcher is polling (diagnostics and tests).
std::size_t WatchedCancelFileCount();
// How long a cancel file stays watched once no query uses it (10 s unless changed).
void SetCancelWatchIdleGrace(std::chrono::milliseconds grace);

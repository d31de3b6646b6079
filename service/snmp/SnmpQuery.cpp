#include "SnmpQuery.h"

// The library's own order: its configuration first, then its interface.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/library/large_fd_set.h>
#include <net-snmp/library/snmp_secmod.h>
#include <net-snmp/library/snmpusm.h>
#include <net-snmp/net-snmp-includes.h>

#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

// The net-snmp applications define their own store slots; this is snmpget's.
#ifndef NETSNMP_DS_APP_DONT_FIX_PDUS
#define NETSNMP_DS_APP_DONT_FIX_PDUS 0
#endif

using svc::SnmpResult;

SnmpQueryState& SnmpState() {
    static SnmpQueryState* state = new SnmpQueryState;
    return *state;
}

namespace {

// ---------------------------------------------------------------------------------
// Small owners of net-snmp handles.

struct SessionCloser {
    void operator()(netsnmp_session* s) const { snmp_close(s); }
};
using SessionPtr = std::unique_ptr<netsnmp_session, SessionCloser>;

struct PduFreer {
    void operator()(netsnmp_pdu* p) const { snmp_free_pdu(p); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduFreer>;

class LargeFdSet {
public:
    LargeFdSet() { netsnmp_large_fd_set_init(&set_, FD_SETSIZE); }
    ~LargeFdSet() { netsnmp_large_fd_set_cleanup(&set_); }
    LargeFdSet(const LargeFdSet&) = delete;
    LargeFdSet& operator=(const LargeFdSet&) = delete;
    netsnmp_large_fd_set* get() { return &set_; }

private:
    netsnmp_large_fd_set set_;
};

// What the option parser allocates into the caller's session: the community given
// with -c and the engine identifiers of -e and -E. snmp_open copies them, so they are
// freed after every parse. (Pass phrases given without -a or -x make the parser
// duplicate the default protocol identifiers too; those are indistinguishable from
// the library's static ones and stay.)
struct ParsedSessionCleanup {
    netsnmp_session* session;
    ~ParsedSessionCleanup() {
        const char* configured =
            netsnmp_ds_get_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_COMMUNITY);
        if (reinterpret_cast<const char*>(session->community) != configured)
            std::free(session->community);
        std::free(session->securityEngineID);
        std::free(session->contextEngineID);
        session->community = nullptr;
        session->securityEngineID = nullptr;
        session->contextEngineID = nullptr;
    }
};

// How often a query waiting for its turn looks whether its client is still there.
constexpr auto kQueueLook = std::chrono::milliseconds(50);

// ---------------------------------------------------------------------------------
// Cancel watcher: one thread polls every cancel file named by a cancellable query.
//
// A path is watched from the first cancellable query that names it until its file
// gets content (the cancel fires and the file is deleted) or, once no query uses it
// any more, until the file is gone or has stayed idle for the grace period. The grace
// period lets a cancel that arrives just after its query ended be consumed instead of
// cancelling the next query on that file; past it, polling the file would only cost
// (a dialog that names a new cancel file for every query would otherwise pile up
// paths polled for the life of the service). A cancel cancels the queries of its own
// path only: the running one through gCancelFlag, and one still waiting for the
// query lock as soon as it starts.

constexpr float kCancelPollSeconds = 0.02f;
const auto kCancelPoll = std::chrono::duration<double>(static_cast<double>(kCancelPollSeconds));
using WatchClock = std::chrono::steady_clock;

struct CancelTicket {
    std::string path;
    bool fired = false;  // guarded by the watcher's mutex
};

class CancelWatcher {
public:
    static CancelWatcher& instance() {
        // Never destroyed: its thread runs for the life of the process.
        static CancelWatcher* watcher = new CancelWatcher;
        return *watcher;
    }

    // Starts watching for `ticket` and checks its file at once, so that a cancel
    // byte left from before fires before the query starts.
    void add(CancelTicket* ticket) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tickets_.push_back(ticket);
            paths_[ticket->path] = WatchClock::now();
            startThreadLocked();
        }
        wake_.notify_one();
        checkPath(ticket->path);
    }

    void remove(CancelTicket* ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        tickets_.erase(std::remove(tickets_.begin(), tickets_.end(), ticket), tickets_.end());
        if (running_ == ticket) running_ = nullptr;
        auto watched = paths_.find(ticket->path);
        if (watched != paths_.end()) watched->second = WatchClock::now();
    }

    // The query of `ticket` (null: a query that cannot be cancelled) is starting with
    // the cancel flag `startValue`.
    void beginQuery(CancelTicket* ticket, std::int32_t startValue) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = ticket;
        if (ticket == nullptr) return;
        SnmpState().gCancelFlag.store(ticket->fired ? 1 : startValue);
    }

    void endQuery() {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = nullptr;
    }

    std::size_t watchedPaths() {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_.size();
    }

    // The body of the watcher thread.
    void cancelFileReadThread() {
        std::vector<std::string> round;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return !paths_.empty(); });
                round.clear();
                for (const auto& watched : paths_) round.push_back(watched.first);
            }
            for (const std::string& path : round) checkPath(path);
            std::this_thread::sleep_for(kCancelPoll);
        }
    }

private:
    CancelWatcher() = default;

    void startThreadLocked() {
        if (started_) return;
        try {
            std::thread(&CancelWatcher::cancelFileReadThread, this).detach();
            started_ = true;
        } catch (const std::system_error&) {
            // Without the thread a cancel is still seen when the next query starts;
            // the next registration tries again.
            snmp_log(LOG_ERR, "cancel watcher thread could not be started\n");
        }
    }

    void checkPath(const std::string& path) {
        struct stat st;
        // The file's own attributes, not a link target's, as the cancel file is.
        // Only a plain file is a cancel file: a link or anything else never fires and
        // is never removed.
        bool regular = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (regular && st.st_size != 0) {
            fire(path);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        bool used = std::any_of(tickets_.begin(), tickets_.end(),
                                [&](const CancelTicket* t) { return t->path == path; });
        if (used) return;
        auto watched = paths_.find(path);
        if (watched == paths_.end()) return;
        auto idle = WatchClock::now() - watched->second;
        if (!regular || idle >= std::chrono::milliseconds(SnmpState().cancelIdleGraceMs.load()))
            paths_.erase(watched);
    }

    void fire(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.erase(path);
            for (CancelTicket* t : tickets_) {
                if (t->path == path) t->fired = true;
            }
            if (running_ != nullptr && running_->path == path) SnmpState().gCancelFlag.store(1);
        }
        (void)unlink(path.c_str());  // errors are of no consequence
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, WatchClock::time_point> paths_;  // path -> last use
    std::vector<CancelTicket*> tickets_;
    CancelTicket* running_ = nullptr;
    bool started_ = false;
};

// Registration of one cancellable query with the watcher, for its whole life.
class CancelRegistration {
public:
    explicit CancelRegistration(std::string path) {
        ticket_.path = std::move(path);
        CancelWatcher::instance().add(&ticket_);
    }
    ~CancelRegistration() { CancelWatcher::instance().remove(&ticket_); }
    CancelRegistration(const CancelRegistration&) = delete;
    CancelRegistration& operator=(const CancelRegistration&) = delete;
    CancelTicket* ticket() { return &ticket_; }

private:
    CancelTicket ticket_;
};

// ---------------------------------------------------------------------------------
// The wait for one response.

enum class Outcome { Success, Error, Timeout };

struct WaitState {
    int reqid = 0;
    bool waiting = false;
    Outcome outcome = Outcome::Error;
    netsnmp_pdu* response = nullptr;  // owned copy of the response
};

// Session callback for the events of the request in WaitState.
int waitCallback(int op, netsnmp_session* session, int reqid, netsnmp_pdu* pdu, void* magic) {
    auto* state = static_cast<WaitState*>(magic);
    // Notices that a request was sent again or a connection made: no outcome yet.
    if (op == NETSNMP_CALLBACK_OP_RESEND || op == NETSNMP_CALLBACK_OP_CONNECT) return 1;
    if (reqid != state->reqid && pdu != nullptr && pdu->command != SNMP_MSG_REPORT) return 0;
    state->waiting = false;
    state->outcome = Outcome::Error;
    if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr) {
        if (pdu->command == SNMP_MSG_REPORT) {
            int reportType = snmpv3_get_report_type(pdu);
            // Outside the agent's time window the library resynchronises and the
            // request goes on.
            if (reportType == SNMPERR_NOT_IN_TIME_WINDOW) state->waiting = true;
            session->s_snmp_errno = reportType;
            SET_SNMP_ERROR(reportType);
        } else if (pdu->command == SNMP_MSG_RESPONSE) {
            state->response = snmp_clone_pdu(pdu);
            if (state->response != nullptr) {
                state->outcome = Outcome::Success;
                session->s_snmp_errno = SNMPERR_SUCCESS;
            } else {
                session->s_snmp_errno = SNMPERR_MALLOC;
            }
        } else {
            session->s_snmp_errno = SNMPERR_PROTOCOL;
            SET_SNMP_ERROR(SNMPERR_PROTOCOL);
        }
    } else if (op == NETSNMP_CALLBACK_OP_TIMED_OUT) {
        state->outcome = Outcome::Timeout;
        session->s_snmp_errno = SNMPERR_TIMEOUT;
        SET_SNMP_ERROR(SNMPERR_TIMEOUT);
    } else {
        session->s_snmp_errno = SNMPERR_ABORT;
        SET_SNMP_ERROR(SNMPERR_ABORT);
    }
    return 1;
}

// Longest single wait of a cancellable query, so that a cancel is seen promptly even
// while the library's next timer is seconds away; and of a query whose client may go
// away meanwhile.
constexpr long kCancelCheckMicroseconds = 20000;
constexpr long kCallerCheckMicroseconds = 100000;

// Waits for the outcome of the request in `state` under the library's timers and
// retries, looking at the cancel flag and the client between waits. It ends at the
// running query's deadline with a timeout whatever the library's timers say: an agent
// can keep a query going past them, with error statuses that are asked again without
// end, or with time-window reports, after whose last resend the library keeps no
// timer for the request. `single` is the one session to serve (an engine discovery
// runs before the library lists its session), or null for every open session. Errors
// are recorded on `ss`.
Outcome waitForOutcome(void* single, netsnmp_session* ss, std::atomic<std::int32_t>* cancelFlag,
                       WaitState* state) {
    const std::chrono::steady_clock::time_point deadline = SnmpState().runningDeadline;
    LargeFdSet fds;
    while (state->waiting) {
        int numfds = 0;
        int block = NETSNMP_SNMPBLOCK;
        timeval libraryWait{0, 0};
        NETSNMP_LARGE_FD_ZERO(fds.get());
        if (single != nullptr)
            snmp_sess_select_info2(single, &numfds, fds.get(), &libraryWait, &block);
        else
            snmp_select_info2(&numfds, fds.get(), &libraryWait, &block);
        if (cancelFlag != nullptr && cancelFlag->load() == 1) {
            ss->s_snmp_errno = SNMPERR_ABORT;
            snmp_set_detail("cancelled");
            return Outcome::Error;
        }
        bool (*const callerGone)() = SnmpState().runningCallerGone;
        if (callerGone != nullptr && callerGone()) {
            ss->s_snmp_errno = SNMPERR_ABORT;
            snmp_set_detail("client gone");
            return Outcome::Error;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            ss->s_snmp_errno = SNMPERR_TIMEOUT;
            SET_SNMP_ERROR(SNMPERR_TIMEOUT);
            return Outcome::Timeout;
        }
        timeval wait = libraryWait;
        timeval* waitFor = block == 1 ? nullptr : &wait;
        bool timerDue = true;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
            timeval cap{static_cast<time_t>(left.count() / 1000000),
                        static_cast<suseconds_t>(left.count() % 1000000)};
            if (waitFor == nullptr || timercmp(&wait, &cap, >)) {
                wait = cap;
                waitFor = &wait;
                timerDue = false;
            }
        }
        if (cancelFlag != nullptr || callerGone != nullptr) {
            timeval cap{
                0, cancelFlag != nullptr ? kCancelCheckMicroseconds : kCallerCheckMicroseconds};
            if (waitFor == nullptr || timercmp(&wait, &cap, >)) {
                wait = cap;
                waitFor = &wait;
                timerDue = false;
            }
        }
        int count = netsnmp_large_fd_set_select(numfds, fds.get(), nullptr, nullptr, waitFor);
        if (count > 0) {
            if (single != nullptr)
                snmp_sess_read2(single, fds.get());
            else
                snmp_read2(fds.get());
        } else if (count == 0) {
            if (timerDue) {
                if (single != nullptr)
                    snmp_sess_timeout(single);
                else
                    snmp_timeout();
            }
        } else if (errno != EINTR) {
            snmp_errno = SNMPERR_GENERR;
            ss->s_snmp_errno = SNMPERR_GENERR;
            snmp_set_detail(std::strerror(errno));
            return Outcome::Error;
        }
    }
    return state->outcome;
}

// Sends `request` (ownership passes to the library, or it is freed here when the send
// fails) on `ss` and waits for its outcome.
Outcome sendAndWait(netsnmp_session* ss, netsnmp_pdu* request,
                    std::atomic<std::int32_t>* cancelFlag, WaitState* state) {
    *state = WaitState{};
    int reqid = snmp_send(ss, request);
    if (reqid == 0) {
        snmp_free_pdu(request);
        return Outcome::Error;
    }
    state->reqid = reqid;
    state->waiting = true;
    return waitForOutcome(nullptr, ss, cancelFlag, state);
}

// ---------------------------------------------------------------------------------
// SNMPv3 engine discovery.
//
// Before a version 3 request the library asks the agent for its engine with a probe
// of its own, inside the session's opening or its first send, and waits for it with
// its own loop: up to the whole timeout and retries, blind to a cancel or a client
// that has gone, while the query lock holds every other query back. The user-based
// security model's probe is therefore replaced by the same probe waited for like any
// request. As the library's does, it reports success only when the agent's answer
// gave the session an engine identifier; the library then goes on as after its own
// probe.

// The probe: a GET without variables from the empty user, without authentication,
// which an agent answers with a report that carries its engine identifier.
netsnmp_pdu* createProbe() {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    if (pdu == nullptr) return nullptr;
    pdu->version = SNMP_VERSION_3;
    pdu->securityName = strdup("");
    pdu->securityNameLen = 0;
    pdu->securityLevel = SNMP_SEC_LEVEL_NOAUTH;
    pdu->securityModel = SNMP_SEC_MODEL_USM;
    if (pdu->securityName == nullptr) {
        snmp_free_pdu(pdu);
        return nullptr;
    }
    if (usm_get_user(nullptr, 0, pdu->securityName) == nullptr) {
        // A new user comes without authentication or privacy.
        usmUser* user = usm_create_user();
        if (user == nullptr) {
            snmp_free_pdu(pdu);
            return nullptr;
        }
        user->name = strdup("");
        user->secName = strdup("");
        if (user->name == nullptr || user->secName == nullptr || user->authProtocol == nullptr ||
            user->privProtocol == nullptr) {
            usm_free_user(user);
            snmp_free_pdu(pdu);
            return nullptr;
        }
        usm_add_user(user);
    }
    return pdu;
}

int probeEngineWatching(struct session_list* slp, netsnmp_session* session) {
    netsnmp_session* listed = snmp_sess_session(slp);
    SnmpQueryState& shared = SnmpState();
    shared.discoveryTimedOut = false;
    netsnmp_pdu* probe = createProbe();
    if (probe == nullptr || listed == nullptr) {
        if (probe != nullptr) snmp_free_pdu(probe);
        session->s_snmp_errno = SNMPERR_MALLOC;
        return SNMP_ERR_GENERR;
    }
    session->flags |= SNMP_FLAGS_DONT_PROBE;  // the probe itself is sent unprobed
    // Static: a probe given up on stays with the session, whose closing calls its
    // callback, after this function has returned.
    static WaitState state;
    state = WaitState{};
    state.reqid = snmp_sess_async_send(slp, probe, waitCallback, &state);
    if (state.reqid == 0) {
        snmp_free_pdu(probe);
        session->flags &= ~SNMP_FLAGS_DONT_PROBE;
        return SNMP_ERR_GENERR;
    }
    state.waiting = true;
    const Outcome outcome = waitForOutcome(slp, session, shared.runningCancelFlag, &state);
    shared.discoveryTimedOut = outcome == Outcome::Timeout;
    if (state.response != nullptr) snmp_free_pdu(std::exchange(state.response, nullptr));
    if (listed->securityEngineIDLen == 0) {
        // As after the library's own probe: the next request probes again.
        session->flags &= ~SNMP_FLAGS_DONT_PROBE;
        return SNMP_ERR_GENERR;
    }
    shared.discoveryTimedOut = false;
    session->s_snmp_errno = SNMPERR_SUCCESS;
    return SNMP_ERR_NOERROR;
}

// The library keeps the user it makes from a session's keys for the rest of the
// process, and a later session of that user at that engine takes the kept user, keys
// and all: a query would authenticate with the keys of the first query that named the
// user, right or wrong, rather than with its own. So a session that brought keys of
// its own takes its user away as it ends. (A user the library's configuration
// defines is used by sessions without keys, and stays.)
struct SessionUserCleanup {
    netsnmp_session* session;
    ~SessionUserCleanup() {
        if (session == nullptr || session->version != SNMP_VERSION_3) return;
        const bool ownKeys = session->securityAuthKeyLen != 0 || session->securityPrivKeyLen != 0 ||
                             session->securityAuthLocalKeyLen != 0 ||
                             session->securityPrivLocalKeyLen != 0;
        if (!ownKeys || session->securityEngineIDLen == 0 || session->securityName == nullptr)
            return;
        usmUser* user = usm_get_user(session->securityEngineID, session->securityEngineIDLen,
                                     session->securityName);
        if (user == nullptr) return;
        usm_remove_user(user);  // found in that list, so taken out of it
        usm_free_user(user);
    }
};

// Puts the watching probe in the library's place once its security models exist (the
// first parse of a command line initialises them).
void watchEngineDiscovery() {
    snmp_secmod_def* usm = find_sec_mod(SNMP_SEC_MODEL_USM);
    if (usm == nullptr || usm->probe_engineid == probeEngineWatching) return;
    usm->probe_engineid = probeEngineWatching;
}

// glibc's getopt keeps a position inside the last word it read; a parse that ended
// early would leave it pointing into the previous query's (freed) words.
void resetGetopt() {
    char name[] = "snmpget";
    char* words[] = {name, nullptr};
    optind = 0;
    opterr = 0;
    (void)getopt(1, words, "");
    opterr = 1;
    optind = 1;
}

// Whether `path` is something the library may open without being held: nothing,
// a plain file, /dev/null, or a directory of such (the library reads every file of a
// MIB directory). A FIFO, a socket or another device would hold the open, or the
// reading, for ever.
bool openableWithoutBlocking(const std::string& path, bool scanDirectory) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return true;
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISCHR(st.st_mode)) return path == "/dev/null";
    if (!S_ISDIR(st.st_mode)) return false;
    if (!scanDirectory) return true;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir) return true;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!openableWithoutBlocking(path + "/" + name, false)) return false;
    }
    return true;
}

// The words that open files (-Lf FILE, -LfFILE, -m +FILE:..., -M DIR:..., and the
// like) may name any path; rather than follow every option's syntax, every word, and
// each ":"-separated piece of it with an option letter pair or a "+" in front taken
// away, is looked at when it holds a "/" (so that a community or a MIB name such as
// "run" is never taken for a directory). None may lead the library to a FIFO, a
// socket or a device.
bool wordsNameNothingThatBlocks(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        std::vector<std::string> candidates = {word};
        if (word.size() > 2 && word[0] == '-') {
            candidates.push_back(word.substr(2));
            candidates.push_back(word.substr(3));
        }
        for (const std::string& candidate : candidates) {
            std::size_t begin = 0;
            for (;;) {
                const std::size_t end = std::min(candidate.find(':', begin), candidate.size());
                std::string piece = candidate.substr(begin, end - begin);
                if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) piece.erase(0, 1);
                if (piece.find('/') != std::string::npos && !openableWithoutBlocking(piece, true))
                    return false;
                if (end == candidate.size()) break;
                begin = end + 1;
            }
        }
    }
    return true;
}

// Creates the cancel file when it does not exist, with its mode 0664 whatever the
// process's mask, or checks that it can be opened. Non-blocking, so that neither a
// FIFO nor a device can hold the query here.
bool prepareCancelFile(const std::string& path) {
    const int flags = O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0664);
    if (fd >= 0) {
        (void)fchmod(fd, 0664);
    } else if (errno == EEXIST) {
        fd = open(path.c_str(), flags);
    }
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::string formatReply(SnmpResult code, const unsigned char* result) {
    char text[64];
    if (code != SnmpResult::kSuccess) {
        std::snprintf(text, sizeof text, "FALSE:rtn_ExitValue=%d", static_cast<int>(code));
        return text;
    }
    const std::uint8_t type = SnmpState().gtype;
    if (type == ASN_INTEGER) {
        std::int32_t value;
        std::memcpy(&value, result, sizeof value);
        std::snprintf(text, sizeof text, "TRUE:uResult.integer=%d", static_cast<int>(value));
        return text;
    }
    if (type == ASN_OCTET_STR || type == ASN_OBJECT_ID) {
        // The buffer always ends in a zero byte (values are cut to 255 bytes).
        return std::string("TRUE:uResult.string=") + reinterpret_cast<const char*>(result);
    }
    return "FALSE";
}

}  // namespace

void optProc(int /*argc*/, char* const* /*argv*/, int opt) {
    if (opt != 'C' || optarg == nullptr) return;
    for (const char* cp = optarg; *cp != 0; ++cp) {
        if (*cp == 'f')
            netsnmp_ds_toggle_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_APP_DONT_FIX_PDUS);
    }
}

SnmpResult iExtractSnmpValue(const variable_list* var, int wantedType, int rtnCharFlag,
                             unsigned char* result) {
    if (var == nullptr || var->type != wantedType) return SnmpResult::kUsage;
    const std::size_t room = kSnmpResultSize - 1;  // keeps the terminating zero
    switch (var->type) {
        case ASN_INTEGER: {
            if (var->val.integer == nullptr) return SnmpResult::kUsage;
            auto value = static_cast<std::int32_t>(*var->val.integer);
            std::memcpy(result, &value, sizeof value);
            SnmpState().gtype = ASN_INTEGER;
            return SnmpResult::kSuccess;
        }
        case ASN_OCTET_STR: {
            const unsigned char* bytes = var->val.string;
            std::size_t length = bytes != nullptr ? var->val_len : 0;
            if (rtnCharFlag != 0) {
                unsigned char mac[6] = {};
                if (length > 0) std::memcpy(mac, bytes, std::min(length, sizeof mac));
                std::snprintf(reinterpret_cast<char*>(result), kSnmpResultSize,
                              "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                              mac[4], mac[5]);
            } else if (length > 0) {
                std::memcpy(result, bytes, std::min(length, room));
            }
            SnmpState().gtype = ASN_OCTET_STR;
            return SnmpResult::kSuccess;
        }
        case ASN_OBJECT_ID: {
            std::size_t count = var->val.objid != nullptr ? var->val_len / sizeof(oid) : 0;
            char text[kSnmpResultSize] = {};
            std::size_t used = 0;
            for (std::size_t i = 0; i < count; ++i) {
                int n =
                    std::snprintf(text + used, sizeof text - used, i + 1 < count ? "%lu." : "%lu",
                                  static_cast<unsigned long>(var->val.objid[i]));
                if (n < 0 || static_cast<std::size_t>(n) >= sizeof text - used)
                    return SnmpResult::kUsage;
                used += static_cast<std::size_t>(n);
            }
            std::memcpy(result, text, used);
            SnmpState().gtype = ASN_OBJECT_ID;
            return SnmpResult::kSuccess;
        }
        default:
            return SnmpResult::kUsage;
    }
}

SnmpResult PdeSnmpGet(int argc, char** argv, unsigned char* result, int iType,
                      std::atomic<std::int32_t>* cancelFlag, int rtnCharFlag) {
    SnmpQueryState& shared = SnmpState();
    shared.gtype = 0;
    int failures = 0;
    if (argc < 1 || argv == nullptr || argc > svc::kSnmpMaxWords) return SnmpResult::kUsage;
    if (!wordsNameNothingThatBlocks(argc, argv)) {
        snmp_log(LOG_ERR, "snmpget: a word names a FIFO, socket or device\n");
        return SnmpResult::kUsage;
    }

    resetGetopt();
    netsnmp_session session{};
    // NOZERO: the parser need not blank secrets in the words; they are our own copies.
    int arg = netsnmp_parse_args(argc, argv, &session, "C:", optProc, NETSNMP_PARSE_ARGS_NOZERO);
    ParsedSessionCleanup cleanup{&session};
    if (arg == NETSNMP_PARSE_ARGS_SUCCESS_EXIT) return SnmpResult::kSuccess;
    if (arg < 0 || arg >= argc) return SnmpResult::kUsage;
    if (argc - arg > svc::kSnmpMaxOids) {
        snmp_log(LOG_ERR, "snmpget: more than %d object identifiers\n", svc::kSnmpMaxOids);
        return SnmpResult::kUsage;
    }

    if (session.timeout > svc::kSnmpMaxTimeout || session.retries > svc::kSnmpMaxRetries) {
        snmp_log(LOG_ERR, "snmpget: timeout above %d s or more than %d retries\n",
                 static_cast<int>(svc::kSnmpMaxTimeout / 1000000), svc::kSnmpMaxRetries);
        return SnmpResult::kUsage;
    }
    if (session.timeout == SNMP_DEFAULT_TIMEOUT)
        session.timeout = static_cast<long>(shared.gSnmpTimeout);
    if (session.retries == SNMP_DEFAULT_RETRIES) session.retries = shared.gSnmpRetries;
    // Declared before the session so that it outlives every callback of the session.
    WaitState state;
    session.callback = waitCallback;
    session.callback_magic = &state;
    // The discovery runs inside the session's opening or its first send.
    watchEngineDiscovery();
    shared.discoveryTimedOut = false;
    // What the waits inside the library's calls need, for the life of the session.
    struct RunningQueryScope {
        RunningQueryScope(std::atomic<std::int32_t>* flag, std::chrono::microseconds runTime) {
            SnmpState().runningCancelFlag = flag;
            SnmpState().runningDeadline = std::chrono::steady_clock::now() + runTime;
        }
        ~RunningQueryScope() {
            SnmpState().runningCancelFlag = nullptr;
            SnmpState().runningDeadline = std::chrono::steady_clock::time_point::max();
        }
    } runningQueryScope(
        cancelFlag, svc::SnmpRunTime(std::chrono::microseconds(session.timeout), session.retries));
    SessionPtr ss(snmp_open(&session));
    if (!ss) {
        snmp_sess_perror("snmpget", &session);
        return SnmpResult::kNoResponse;
    }
    const SessionUserCleanup userCleanup{ss.get()};  // runs before the session closes

    PduPtr request(snmp_pdu_create(SNMP_MSG_GET));
    if (!request) return SnmpResult::kFailed;
    for (int i = arg; i < argc; ++i) {
        oid name[MAX_OID_LEN];
        std::size_t nameLength = MAX_OID_LEN;
        if (snmp_parse_oid(argv[i], name, &nameLength) == nullptr) {
            snmp_perror(argv[i]);
            ++failures;
        } else {
            snmp_add_null_var(request.get(), name, nameLength);
        }
    }
    if (failures != 0) return SnmpResult::kErrorStatus;

    SnmpResult rtn = SnmpResult::kSuccess;
    for (;;) {
        Outcome outcome = sendAndWait(ss.get(), request.release(), cancelFlag, &state);
        PduPtr response(std::exchange(state.response, nullptr));
        // A session whose engine discovery timed out cannot send: that agent did not
        // answer, as for any request.
        if (outcome == Outcome::Error && shared.discoveryTimedOut) return SnmpResult::kNoResponse;
        if (outcome == Outcome::Timeout) return SnmpResult::kNoResponse;
        if (outcome == Outcome::Error) {
            snmp_sess_perror("snmpget", ss.get());
            return SnmpResult::kFailed;
        }
        if (response->errstat == SNMP_ERR_NOERROR) {
            const SnmpResult extracted =
                iExtractSnmpValue(response->variables, iType, rtnCharFlag, result);
            if (extracted != SnmpResult::kSuccess) rtn = extracted;
            return rtn;
        }
        rtn = response->errstat == SNMP_ERR_NOSUCHNAME ? SnmpResult::kNoSuchName
                                                       : SnmpResult::kErrorStatus;
        if (netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_APP_DONT_FIX_PDUS))
            return rtn;
        // Ask again without the variable at fault; the error code stays.
        request.reset(snmp_fix_pdu(response.get(), SNMP_MSG_GET));
        if (!request) return rtn;
    }
}

namespace {

// A timeout or retries field: absent or not above 0 keeps the default (nullopt),
// above `max` is out of range (-1).
std::optional<std::int32_t> newDefault(const std::optional<std::string_view>& field,
                                       std::int64_t max) {
    if (!field) return std::nullopt;
    const std::int32_t value = svc::ParseDecimal32(*field);
    if (value <= 0) return std::nullopt;
    return value > max ? -1 : value;
}

std::string runSnmpGetMethod(const std::string& argument, bool (*callerGone)()) {
    const svc::SnmpGetFields f = svc::DecodeSnmpGetArgument(argument);
    if (!f.cancelFileName || f.cancelFileName->find('\0') != std::string_view::npos) return "FALSE";
    std::string cancelPath(*f.cancelFileName);
    if (!prepareCancelFile(cancelPath)) return "FALSE";

    // Bounds first: a query refused for them neither waits for its turn nor
    // changes a default.
    const std::optional<std::int32_t> timeout = newDefault(f.timeout, svc::kSnmpMaxTimeout);
    const std::optional<std::int32_t> retries = newDefault(f.retries, svc::kSnmpMaxRetries);
    if (timeout == -1 || retries == -1) return formatReply(SnmpResult::kUsage, nullptr);

    bool cancellable = f.cancelFlag && *f.cancelFlag != "NULL";
    std::unique_ptr<CancelRegistration> registration;
    if (cancellable) registration = std::make_unique<CancelRegistration>(cancelPath);

    SnmpQueryState& shared = SnmpState();
    std::unique_lock<std::timed_mutex> lock(shared.queryLock, std::defer_lock);
    const auto queueEnd = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(shared.queueWaitLimitMs.load());
    for (;;) {
        const auto left = queueEnd - std::chrono::steady_clock::now();
        if (lock.try_lock_for(std::min<std::chrono::steady_clock::duration>(left, kQueueLook)))
            break;
        if (callerGone != nullptr && callerGone()) return formatReply(SnmpResult::kFailed, nullptr);
        if (std::chrono::steady_clock::now() >= queueEnd)
            return formatReply(SnmpResult::kNoResponse, nullptr);
    }
    if (timeout) shared.gSnmpTimeout = *timeout;
    if (retries) shared.gSnmpRetries = *retries;
    int charFlag = f.rtnCharFlag ? svc::ParseDecimal32(*f.rtnCharFlag) : 0;
    std::vector<std::string> words(f.words.begin(), f.words.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    CancelWatcher& watcher = CancelWatcher::instance();
    if (cancellable) {
        watcher.beginQuery(registration->ticket(), svc::ParseDecimal32(*f.cancelFlag));
    } else {
        watcher.beginQuery(nullptr, 0);
    }
    unsigned char result[kSnmpResultSize] = {};
    int wanted = f.iType ? svc::ParseDecimal32(*f.iType) : 0;
    int argc = words.size() > static_cast<std::size_t>(svc::kSnmpMaxWords)
                   ? svc::kSnmpMaxWords + 1
                   : static_cast<int>(words.size());
    shared.runningCallerGone = callerGone;
    const SnmpResult code = PdeSnmpGet(argc, argv.data(), result, wanted,
                                       cancellable ? &shared.gCancelFlag : nullptr, charFlag);
    shared.runningCallerGone = nullptr;
    watcher.endQuery();
    return formatReply(code, result);
}

}  // namespace

std::string pdeSnmpGet_XPC(const std::string& argument, bool (*callerGone)()) {
    try {
        return runSnmpGetMethod(argument, callerGone);
    } catch (...) {
        // Out of memory or threads: every lock and registration is released by now.
        return "FALSE";
    }
}

std::size_t WatchedCancelFileCount() { return CancelWatcher::instance().watchedPaths(); }

void SetCancelWatchIdleGrace(std::chrono::milliseconds grace) {
    SnmpState().cancelIdleGraceMs.store(static_cast<long long>(grace.count()));
}

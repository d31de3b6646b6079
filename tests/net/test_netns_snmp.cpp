// SNMP GET against a real snmpd inside the private namespace: typed values, error
// statuses, timeouts and the service-wide defaults, cancellation through cancel files,
// and queries from several connections at once.
#include "NetTestSupport.h"
#include "SnmpQuery.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

using nettest::appendCancelByte;
using nettest::Clock;
using nettest::exists;
using nettest::secondsSince;
using nettest::snmpArgument;
using nettest::TempDir;

namespace {

constexpr int kAgentPort = 16161;
// Nothing listens there: requests go unanswered.
const std::string kSilentAgent = "127.0.0.1:16199";
const std::string kBase = ".1.3.6.1.4.1.99999";

std::vector<std::string> getWords(const std::string& agent, const std::vector<std::string>& oids,
                                  const std::vector<std::string>& options = {"-t", "1", "-r", "0"},
                                  const std::string& version = "1") {
    std::vector<std::string> w = {"snmpget", "-v", version, "-c", "public"};
    w.insert(w.end(), options.begin(), options.end());
    w.push_back(agent);
    w.insert(w.end(), oids.begin(), oids.end());
    return w;
}

// An SNMPv3 GET as user "nauser" without authentication: before its request the
// library discovers the agent's engine with a request of its own.
std::vector<std::string> getV3Words(const std::string& agent, const std::vector<std::string>& oids,
                                    const std::vector<std::string>& options = {"-t", "1", "-r",
                                                                               "0"}) {
    std::vector<std::string> w = {"snmpget", "-v", "3", "-u", "nauser", "-l", "noAuthNoPriv"};
    w.insert(w.end(), options.begin(), options.end());
    w.push_back(agent);
    w.insert(w.end(), oids.begin(), oids.end());
    return w;
}

// ---------------------------------------------------------------------------------
// Fresh process: the initial defaults. Runs in a process of its own (see CMake).

// Regression: the initial timeout was 250 microseconds, so a query without -t gave up
// after about a millisecond. It is 250 ms, with 3 retries: four tries of 250 ms.
TEST(FreshProcess, InitialDefaultsAreQuarterSecondAndThreeRetries) {
    TempDir dir;
    auto start = Clock::now();
    std::string reply = pdeSnmpGet_XPC(
        snmpArgument("NULL", dir.file("c"), getWords(kSilentAgent, {kBase + ".1.1"}, {})));
    double seconds = secondsSince(start);
    EXPECT_EQ(reply, "FALSE:rtn_ExitValue=-9780");
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 3.0);
}

// ---------------------------------------------------------------------------------
// Against the agent

class Snmp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        agent_ = new nettest::SnmpAgent(kAgentPort);
        std::string error;
        if (!agent_->start(&error)) {
            startError_ = error;
            delete agent_;
            agent_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete agent_;  // stops snmpd by its pid
        agent_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(agent_, nullptr) << startError_; }

    std::string query(const std::vector<std::string>& words, int iType, int rtnCharFlag = 0,
                      const std::string& cancelFlag = "NULL") {
        return pdeSnmpGet_XPC(snmpArgument(cancelFlag, dir_.file("cancel"), words, "0", "0",
                                           std::to_string(iType), std::to_string(rtnCharFlag)));
    }
    std::string get(const std::string& oid, int iType, int rtnCharFlag = 0) {
        return query(getWords(agent_->address(), {oid}), iType, rtnCharFlag);
    }

    static nettest::SnmpAgent* agent_;
    static std::string startError_;
    TempDir dir_;
};

nettest::SnmpAgent* Snmp::agent_ = nullptr;
std::string Snmp::startError_;

TEST_F(Snmp, TypedValues) {
    struct Case {
        std::string oid;
        int iType;
        int rtnCharFlag;
        std::string reply;
    };
    const Case cases[] = {
        {kBase + ".1.1", 2, 0, "TRUE:uResult.integer=-42"},
        {kBase + ".1.2", 2, 0, "TRUE:uResult.integer=2147483647"},
        {kBase + ".2.1", 4, 0, "TRUE:uResult.string=hello world"},
        {kBase + ".2.2", 4, 1, "TRUE:uResult.string=00:1a:2b:3c:4d:5e"},
        {kBase + ".2.3", 4, 0, "TRUE:uResult.string=AB"},
        {kBase + ".2.4", 4, 0, "TRUE:uResult.string=" + std::string(255, 'x')},
        {kBase + ".2.5", 4, 1, "TRUE:uResult.string=0a:0b:00:00:00:00"},
        {kBase + ".3.1", 6, 0, "TRUE:uResult.string=1.3.6.1.4.1"},
        // Too long to answer whole: refused rather than cut.
        {kBase + ".3.2", 6, 0, "FALSE:rtn_ExitValue=-50"},
        // Wrong type asked for, and a type the service does not answer.
        {kBase + ".2.1", 2, 0, "FALSE:rtn_ExitValue=-50"},
        {kBase + ".1.1", 4, 0, "FALSE:rtn_ExitValue=-50"},
        {kBase + ".1.1", 66, 0, "FALSE:rtn_ExitValue=-50"},
        // Version 1 answers a missing object with noSuchName.
        {kBase + ".1.9", 2, 0, "FALSE:rtn_ExitValue=-30896"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(get(c.oid, c.iType, c.rtnCharFlag), c.reply) << c.oid << " type " << c.iType;
    }
}

TEST_F(Snmp, Version2cMissingObjectIsNoValueOfTheWantedType) {
    EXPECT_EQ(query(getWords(agent_->address(), {kBase + ".1.9"}, {"-t", "1", "-r", "0"}, "2c"), 2),
              "FALSE:rtn_ExitValue=-50");
    EXPECT_EQ(query(getWords(agent_->address(), {kBase + ".1.1"}, {"-t", "1", "-r", "0"}, "2c"), 2),
              "TRUE:uResult.integer=-42");
}

TEST_F(Snmp, Version3DiscoversTheEngineAndGets) {
    EXPECT_EQ(query(getV3Words(agent_->address(), {kBase + ".1.1"}), 2),
              "TRUE:uResult.integer=-42");
    EXPECT_EQ(query(getV3Words(agent_->address(), {kBase + ".2.1"}), 4),
              "TRUE:uResult.string=hello world");
    // With authentication: the keys are made from the discovered engine identifier.
    auto auth = [&](const std::string& passphrase) {
        return query(getWords(agent_->address(), {kBase + ".1.1"},
                              {"-u", "authuser", "-l", "authNoPriv", "-a", "SHA", "-A", passphrase,
                               "-t", "1", "-r", "0"},
                              "3"),
                     2);
    };
    // Each query with its own passphrase: a wrong one neither spoils a right one that
    // follows nor borrows the keys of one before.
    EXPECT_EQ(auth("wrongpass1234"), "FALSE:rtn_ExitValue=-30870");
    EXPECT_EQ(auth("authpass12345"), "TRUE:uResult.integer=-42");
    EXPECT_EQ(auth("wrongpass1234"), "FALSE:rtn_ExitValue=-30870");
    EXPECT_EQ(auth("authpass12345"), "TRUE:uResult.integer=-42");
    // An agent that does not answer: the discovery times out like a request.
    EXPECT_EQ(query(getV3Words(kSilentAgent, {kBase + ".1.1"}, {"-t", "0.2", "-r", "0"}), 2),
              "FALSE:rtn_ExitValue=-9780");
}

TEST_F(Snmp, OnlyTheFirstVariableIsAnswered) {
    EXPECT_EQ(query(getWords(agent_->address(), {kBase + ".1.1", kBase + ".2.1"}), 2),
              "TRUE:uResult.integer=-42");
    EXPECT_EQ(query(getWords(agent_->address(), {kBase + ".2.1", kBase + ".1.1"}), 2),
              "FALSE:rtn_ExitValue=-50");
}

// A response with an error status is asked again without the variable at fault; the
// value then comes, but the reply keeps the error. -Cf turns that retry off.
TEST_F(Snmp, RetryWithoutTheFaultyVariable) {
    auto run = [&](std::vector<std::string> words, std::int32_t* value) {
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        unsigned char result[kSnmpResultSize] = {};
        int code = static_cast<int>(
            PdeSnmpGet(static_cast<int>(words.size()), argv.data(), result, 2, nullptr, 0));
        std::memcpy(value, result, 4);
        return code;
    };
    const std::vector<std::string> oids = {kBase + ".1.9", kBase + ".1.1"};
    std::int32_t value = 0;
    EXPECT_EQ(run(getWords(agent_->address(), oids), &value), -30896);
    EXPECT_EQ(SnmpState().gtype, 2);
    EXPECT_EQ(value, -42);
    EXPECT_EQ(query(getWords(agent_->address(), oids), 2), "FALSE:rtn_ExitValue=-30896");

    EXPECT_EQ(run(getWords(agent_->address(), oids, {"-Cf", "-t", "1", "-r", "0"}), &value),
              -30896);
    EXPECT_EQ(SnmpState().gtype, 0) << "no second request with -Cf";
    // Still on for the next query without -Cf; a second -Cf turns it off again.
    EXPECT_EQ(run(getWords(agent_->address(), oids), &value), -30896);
    EXPECT_EQ(SnmpState().gtype, 0);
    EXPECT_EQ(
        query(getWords(agent_->address(), {kBase + ".1.1"}, {"-Cf", "-t", "1", "-r", "0"}), 2),
        "TRUE:uResult.integer=-42");
    EXPECT_EQ(run(getWords(agent_->address(), oids), &value), -30896);
    EXPECT_EQ(SnmpState().gtype, 2);
}

TEST_F(Snmp, BadIdentifierFailsOnlyItsOwnQuery) {
    EXPECT_EQ(query(getWords(agent_->address(), {kBase + ".1.1", "1.3..6"}), 2),
              "FALSE:rtn_ExitValue=-30887");
    EXPECT_EQ(get(kBase + ".1.1", 2), "TRUE:uResult.integer=-42");
}

TEST_F(Snmp, NonCancellableQueryIgnoresTheCancelFlag) {
    SnmpState().gCancelFlag = 1;
    EXPECT_EQ(get(kBase + ".1.1", 2), "TRUE:uResult.integer=-42");
    SnmpState().gCancelFlag = 0;
}

// ---------------------------------------------------------------------------------
// Timeouts and the defaults

TEST(SnmpTimeout, OwnTimeoutAndRetries) {
    TempDir dir;
    auto start = Clock::now();
    // Three tries of 0.2 s: a notice of a retransmission is no outcome.
    EXPECT_EQ(pdeSnmpGet_XPC(
                  snmpArgument("NULL", dir.file("c"),
                               getWords(kSilentAgent, {kBase + ".1.1"}, {"-t", "0.2", "-r", "2"}))),
              "FALSE:rtn_ExitValue=-9780");
    double seconds = secondsSince(start);
    EXPECT_GE(seconds, 0.58);
    EXPECT_LT(seconds, 2.5);
}

TEST(SnmpTimeout, DefaultsFromTheFieldsApplyWhenTheWordsSetNone) {
    TempDir dir;
    auto start = Clock::now();
    EXPECT_EQ(
        pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("c"),
                                    getWords(kSilentAgent, {kBase + ".1.1"}, {}), "150000", "2")),
        "FALSE:rtn_ExitValue=-9780");
    double seconds = secondsSince(start);
    EXPECT_GE(seconds, 0.44);
    EXPECT_LT(seconds, 2.5);
    // And they stay for the next query that brings none.
    start = Clock::now();
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("c"),
                                          getWords(kSilentAgent, {kBase + ".1.1"}, {}), "0", "-1")),
              "FALSE:rtn_ExitValue=-9780");
    seconds = secondsSince(start);
    EXPECT_GE(seconds, 0.44);
    EXPECT_LT(seconds, 2.5);
    pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("c"), {"snmpget", "-V"}, "250000", "3"));
}

// ---------------------------------------------------------------------------------
// Cancellation

std::vector<std::string> longSilentQuery() {
    return getWords(kSilentAgent, {kBase + ".1.1"}, {"-t", "5", "-r", "0"});
}

// The long waits a query may be in when it is cancelled or its client goes: a
// version 1 request, and the engine discovery a version 3 query makes before its
// request. (Regression: the discovery waited out its whole timeout, up to 300 s,
// blind to both, while every other query waited for it.)
std::vector<std::vector<std::string>> longSilentWaits() {
    return {longSilentQuery(), getV3Words(kSilentAgent, {kBase + ".1.1"}, {"-t", "5", "-r", "0"})};
}

TEST(SnmpCancel, CancelWrittenDuringTheWaitEndsTheQuery) {
    for (const std::vector<std::string>& words : longSilentWaits()) {
        SCOPED_TRACE(words[2] == "3" ? "engine discovery" : "request");
        TempDir dir;
        const std::string file = dir.file("cancel");
        auto start = Clock::now();
        auto reply = std::async(std::launch::async,
                                [&] { return pdeSnmpGet_XPC(snmpArgument("0", file, words)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(appendCancelByte(file)) << "the query creates its cancel file";
        auto written = Clock::now();
        EXPECT_EQ(reply.get(), "FALSE:rtn_ExitValue=-30870");
        EXPECT_LT(secondsSince(written), 0.5) << "not the library's 5 s timer";
        EXPECT_LT(secondsSince(start), 2.0);
        EXPECT_FALSE(exists(file)) << "the watcher deletes the cancel file";
    }
}

TEST(SnmpCancel, StartingValueOneStopsBeforeTheFirstWait) {
    TempDir dir;
    auto start = Clock::now();
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("1", dir.file("cancel"), longSilentQuery())),
              "FALSE:rtn_ExitValue=-30870");
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST(SnmpCancel, StaleCancelByteFiresAtOnce) {
    TempDir dir;
    const std::string file = dir.file("cancel");
    // A cancel byte written while only a query that cannot be cancelled used the file.
    pdeSnmpGet_XPC(snmpArgument("NULL", file, {"snmpget", "-V"}));
    ASSERT_TRUE(appendCancelByte(file));
    auto start = Clock::now();
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("0", file, longSilentQuery())),
              "FALSE:rtn_ExitValue=-30870");
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_FALSE(exists(file));
}

// Queries from different connections run one after the other; a cancel reaches the
// query of its own cancel file only, also one that is still waiting for its turn.
TEST(SnmpCancel, QueuedQueriesAreCancelledByTheirOwnFileOnly) {
    TempDir dir;
    const std::string fileA = dir.file("a");
    const std::string fileB = dir.file("b");
    const auto words = getWords(kSilentAgent, {kBase + ".1.1"}, {"-t", "1", "-r", "0"});
    auto start = Clock::now();
    auto a = std::async(std::launch::async, [&] {
        std::string r = pdeSnmpGet_XPC(snmpArgument("0", fileA, words));
        return std::make_pair(r, secondsSince(start));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    auto b = std::async(std::launch::async, [&] {
        std::string r = pdeSnmpGet_XPC(snmpArgument("0", fileB, words));
        return std::make_pair(r, secondsSince(start));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(appendCancelByte(fileB));
    auto [replyA, endA] = a.get();
    auto [replyB, endB] = b.get();
    EXPECT_EQ(replyA, "FALSE:rtn_ExitValue=-9780") << "A ran its whole timeout";
    EXPECT_GE(endA, 0.95);
    EXPECT_EQ(replyB, "FALSE:rtn_ExitValue=-30870");
    // (A's end is read after its lock is released, so B may end a moment before it.)
    EXPECT_GE(endB, 0.95) << "B waited for A";
    EXPECT_LT(endB - endA, 0.5) << "B stopped as soon as it started";
    EXPECT_FALSE(exists(fileB));
    EXPECT_TRUE(exists(fileA));
}

// Whether the client of a query has gone, as the transport would tell.
std::atomic<bool> gClientGone{false};
bool clientGone() { return gClientGone.load(); }

// Regression: a query waiting for the query lock waited however long the one before
// it took, and then ran for a client that had long given up.
TEST(SnmpSerial, QueuedQueryOfAGoneClientGivesUpWithoutRunning) {
    TempDir dir;
    gClientGone = false;
    auto start = Clock::now();
    auto a = std::async(std::launch::async, [&] {
        return pdeSnmpGet_XPC(
            snmpArgument("NULL", dir.file("a"),
                         getWords(kSilentAgent, {kBase + ".1.1"}, {"-t", "1.5", "-r", "0"})));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Run, it would answer "FALSE" (the version option) once A is done.
    auto b = std::async(std::launch::async, [&] {
        std::string r =
            pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("b"), {"snmpget", "-V"}), clientGone);
        return std::make_pair(r, secondsSince(start));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    gClientGone = true;
    auto [replyB, endB] = b.get();
    EXPECT_EQ(replyB, "FALSE:rtn_ExitValue=-30870");
    EXPECT_LT(endB, 1.0) << "B gave up while A still ran";
    EXPECT_EQ(a.get(), "FALSE:rtn_ExitValue=-9780");
    gClientGone = false;
}

TEST(SnmpSerial, RunningQueryOfAGoneClientStops) {
    for (const std::vector<std::string>& words : longSilentWaits()) {
        SCOPED_TRACE(words[2] == "3" ? "engine discovery" : "request");
        TempDir dir;
        gClientGone = false;
        auto start = Clock::now();
        auto a = std::async(std::launch::async, [&] {
            return pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("a"), words), clientGone);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        gClientGone = true;
        EXPECT_EQ(a.get(), "FALSE:rtn_ExitValue=-30870");
        EXPECT_LT(secondsSince(start), 1.0) << "not the 5 s of its timeout";
        gClientGone = false;
    }
}

TEST(SnmpSerial, QueriesOfDifferentConnectionsRunOneAfterTheOther) {
    TempDir dir;
    const auto words = getWords(kSilentAgent, {kBase + ".1.1"}, {"-t", "0.4", "-r", "0"});
    auto start = Clock::now();
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 3; ++i) {
        replies.push_back(std::async(std::launch::async, [&, i] {
            return pdeSnmpGet_XPC(snmpArgument("NULL", dir.file(std::to_string(i)), words));
        }));
    }
    for (auto& r : replies) EXPECT_EQ(r.get(), "FALSE:rtn_ExitValue=-9780");
    EXPECT_GE(secondsSince(start), 1.15);
}

// ---------------------------------------------------------------------------------
// The query's time

// A version 1 or 2c agent on 127.0.0.1:port that answers every GET with the error
// status genErr at index 1 and its first variable twice: the query asks again
// without the variable at fault and finds one variable still there, every time.
class ErrorStatusAgent {
public:
    explicit ErrorStatusAgent(int port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
        thread_ = std::thread([this] { serve(); });
    }
    ~ErrorStatusAgent() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ErrorStatusAgent(const ErrorStatusAgent&) = delete;
    ErrorStatusAgent& operator=(const ErrorStatusAgent&) = delete;
    bool listening() const { return thread_.joinable(); }
    int answered() const { return answered_.load(); }

private:
    using Bytes = std::vector<std::uint8_t>;

    // One BER element at `at`: its tag, and its contents as [begin, end). False when
    // it does not fit into [at, end).
    static bool element(const std::uint8_t*& at, const std::uint8_t* end, std::uint8_t* tag,
                        const std::uint8_t** begin, std::size_t* length) {
        if (end - at < 2) return false;
        *tag = at[0];
        std::size_t n = at[1];
        at += 2;
        if (n & 0x80) {
            const std::size_t bytes = n & 0x7F;
            if (bytes == 0 || bytes > 2 || static_cast<std::size_t>(end - at) < bytes) return false;
            n = 0;
            for (std::size_t i = 0; i < bytes; ++i) n = n << 8 | *at++;
        }
        if (static_cast<std::size_t>(end - at) < n) return false;
        *begin = at;
        *length = n;
        at += n;
        return true;
    }
    static Bytes encoded(std::uint8_t tag, const Bytes& contents) {
        Bytes out = {tag};
        if (contents.size() < 0x80) {
            out.push_back(static_cast<std::uint8_t>(contents.size()));
        } else {
            out.push_back(0x82);
            out.push_back(static_cast<std::uint8_t>(contents.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(contents.size()));
        }
        out.insert(out.end(), contents.begin(), contents.end());
        return out;
    }
    static void append(Bytes& to, const Bytes& more) {
        to.insert(to.end(), more.begin(), more.end());
    }

    // The response to the GET in [p, end), or empty for anything else.
    static Bytes response(const std::uint8_t* p, const std::uint8_t* end) {
        std::uint8_t tag;
        const std::uint8_t* c;
        std::size_t n;
        if (!element(p, end, &tag, &c, &n) || tag != 0x30) return {};
        const std::uint8_t* m = c;
        const std::uint8_t* mEnd = c + n;
        const std::uint8_t* version = m;
        if (!element(m, mEnd, &tag, &c, &n) || tag != 0x02) return {};
        const Bytes versionTlv(version, m);
        const std::uint8_t* community = m;
        if (!element(m, mEnd, &tag, &c, &n) || tag != 0x04) return {};
        const Bytes communityTlv(community, m);
        if (!element(m, mEnd, &tag, &c, &n) || tag != 0xA0) return {};
        const std::uint8_t* q = c;
        const std::uint8_t* qEnd = c + n;
        const std::uint8_t* reqid = q;
        if (!element(q, qEnd, &tag, &c, &n) || tag != 0x02) return {};
        const Bytes reqidTlv(reqid, q);
        for (int i = 0; i < 2; ++i)  // error status and index of the request
            if (!element(q, qEnd, &tag, &c, &n)) return {};
        if (!element(q, qEnd, &tag, &c, &n) || tag != 0x30) return {};
        const std::uint8_t* v = c;
        const std::uint8_t* first = v;
        if (!element(v, c + n, &tag, &c, &n) || tag != 0x30) return {};
        const Bytes firstVarbind(first, v);

        Bytes varbinds = firstVarbind;
        append(varbinds, firstVarbind);
        Bytes pdu = reqidTlv;
        append(pdu, {0x02, 0x01, 0x05});  // genErr
        append(pdu, {0x02, 0x01, 0x01});  // at the first variable
        append(pdu, encoded(0x30, varbinds));
        Bytes message = versionTlv;
        append(message, communityTlv);
        append(message, encoded(0xA2, pdu));
        return encoded(0x30, message);
    }

    void serve() {
        std::uint8_t packet[65536];
        while (!stop_) {
            pollfd pfd{fd_, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t got = ::recvfrom(fd_, packet, sizeof packet, 0,
                                           reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (got <= 0) continue;
            const Bytes reply = response(packet, packet + got);
            if (reply.empty()) continue;
            (void)::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           fromLength);
            ++answered_;
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

// Stands in for a client that gives up after a while, so that a query that would
// run for ever ends the test instead of hanging it.
std::atomic<Clock::rep> gClientGivesUpAt{0};
bool clientGaveUp() { return Clock::now().time_since_epoch().count() > gClientGivesUpAt.load(); }

// Regression: an agent that answered every request with an error status and one
// variable more than it was asked for kept the query asking again without the
// variable at fault for ever, with the query lock held; only a cancel or the client
// going away ended it. The query's requests now end within its time.
TEST(SnmpTime, RequestsAskedAgainEndWithinTheQuerysTime) {
    for (const char* version : {"1", "2c"}) {
        SCOPED_TRACE(std::string("version ") + version);
        ErrorStatusAgent agent(16171);
        ASSERT_TRUE(agent.listening());
        TempDir dir;
        gClientGivesUpAt = (Clock::now() + std::chrono::seconds(10)).time_since_epoch().count();
        const std::string reply = pdeSnmpGet_XPC(
            snmpArgument(
                "NULL", dir.file("c"),
                getWords("127.0.0.1:16171", {kBase + ".1.1"}, {"-t", "0.2", "-r", "0"}, version)),
            clientGaveUp);
        EXPECT_EQ(reply, "FALSE:rtn_ExitValue=-9780") << "not -30870: the client gave up first";
        EXPECT_GT(agent.answered(), 1) << "the query asked again";
    }
}

// A query waits for the queries before it at most the queue bound: then it answers
// as a query whose agent did not answer, sends nothing and changes no default.
TEST(SnmpTime, QueuedQueryGivesUpAfterTheQueueBound) {
    TempDir dir;
    SnmpState().queueWaitLimitMs = 300;
    auto a = std::async(std::launch::async, [&] {
        return pdeSnmpGet_XPC(
            snmpArgument("NULL", dir.file("a"),
                         getWords(kSilentAgent, {kBase + ".1.1"}, {"-t", "2", "-r", "0"})));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Run, it would answer "FALSE" (the version option) once A is done.
    const std::string replyB =
        pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("b"), {"snmpget", "-V"}, "400000", "4"));
    const bool aStillRan = a.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    SnmpState().queueWaitLimitMs = std::chrono::milliseconds(svc::kSnmpMaxQueueWait).count();
    EXPECT_EQ(replyB, "FALSE:rtn_ExitValue=-9780");
    EXPECT_TRUE(aStillRan) << "B gave up while A ran";
    EXPECT_EQ(a.get(), "FALSE:rtn_ExitValue=-9780");
    EXPECT_EQ(SnmpState().gSnmpTimeout, 250000) << "B changed no default";
    EXPECT_EQ(SnmpState().gSnmpRetries, 3);
    pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("b"), {"snmpget", "-V"}, "250000", "3"));
}

}  // namespace

// The service's protocol logic without a transport: field decoding, routing and
// reply formats, with the network work replaced by recorders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol.h"

namespace {

using svc::DecodeEchoArgument;
using svc::DecodeMagicPacketArgument;
using Service = svc::MacZovServiceXPCC1F2FF99_B7BB_4FF5_972F_A35297039F50;

std::optional<std::string> opt(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

TEST(DecodeMagicPacket, Fields) {
    struct Case {
        const char* argument;
        const char* ip;
        const char* mac;
        const char* password;
    } cases[] = {
        // The print filter's request: ip and password absent.
        {"NULL:ARGipAddressStr:00:1a:2b:3c:4d:5e:ARGmacAddressStr:NULL:ARGpasswordStr:", nullptr,
         "00:1a:2b:3c:4d:5e", nullptr},
        {"10.0.0.9:ARGipAddressStr:aa:bb:cc:dd:ee:ff:ARGmacAddressStr:pw:ARGpasswordStr:",
         "10.0.0.9", "aa:bb:cc:dd:ee:ff", "pw"},
        // Only "NULL" exactly means absent.
        {"null:ARGipAddressStr:NULL:ARGmacAddressStr:Null:ARGpasswordStr:", "null", nullptr,
         "Null"},
        // Empty values are values.
        {":ARGipAddressStr::ARGmacAddressStr::ARGpasswordStr:", "", "", ""},
        // A mac holding the marker is cut at its first occurrence; the rest goes to
        // the password field.
        {"NULL:ARGipAddressStr:aa:ARGmacAddressStr:bb:ARGmacAddressStr:pw:ARGpasswordStr:", nullptr,
         "aa", "bb:ARGmacAddressStr:pw"},
        // Missing markers: the field is absent, and so is one whose previous marker is missing.
        {"1.2.3.4:ARGipAddressStr:", "1.2.3.4", nullptr, nullptr},
        {"aa:ARGmacAddressStr:pw:ARGpasswordStr:", nullptr, nullptr, "pw"},
        {"", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const svc::MagicPacketFields f = DecodeMagicPacketArgument(c.argument);
        EXPECT_EQ(f.ip, opt(c.ip));
        EXPECT_EQ(f.mac, opt(c.mac));
        EXPECT_EQ(f.password, opt(c.password));
    }
}

TEST(DecodeEcho, Fields) {
    struct Case {
        const char* argument;
        const char* ip;
        std::int64_t timeout;
    } cases[] = {
        {"192.168.1.5:sIpAddr:END1500", "192.168.1.5", 1500},
        {":sIpAddr:END  -20ms", "", -20},
        {"h:sIpAddr:ENDabc", "h", 0},
        {"h:sIpAddr:END99999999999999999999", "h", INT64_MAX},
        {"192.168.1.5", nullptr, 0},  // no marker: no ip
        {"a:sIpAddr:END5:sIpAddr:END7", "a", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const svc::EchoFields f = DecodeEchoArgument(c.argument);
        EXPECT_EQ(f.ip, opt(c.ip));
        EXPECT_EQ(f.timeoutMs, c.timeout);
    }
}

// The helper writes its calls with the encoders and the service reads them with the
// decoders: values without markers come back as they went in, and the content of the
// property-list write comes back whatever it holds.
TEST(Contract, WhatTheEncodersWriteTheDecodersReadBack) {
    // (The decoded views point into the argument string.)
    const std::string content("<plist>:AddURL:END:arg:\0\xff</plist>", 33);
    const std::string write = svc::EncodeWriteDictionaryArgument("file:///tmp/p", content);
    const svc::WriteDictionaryFields w = svc::DecodeWriteDictionaryArgument(write);
    EXPECT_EQ(w.url, "file:///tmp/p");
    EXPECT_EQ(w.content, content);

    const svc::MagicPacketFields m = DecodeMagicPacketArgument(
        svc::EncodeMagicPacketArgument("10.0.0.9", "aa:bb:cc:dd:ee:ff", "NULL"));
    EXPECT_EQ(m.ip, "10.0.0.9");
    EXPECT_EQ(m.mac, "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(m.password, std::nullopt);  // "NULL" leaves a value out

    const svc::EchoFields e = DecodeEchoArgument(svc::EncodeEchoArgument("192.168.1.5", "1500"));
    EXPECT_EQ(e.ip, "192.168.1.5");
    EXPECT_EQ(e.timeoutMs, 1500);

    const std::vector<std::string_view> words = {"-v1", "-c", "public", "127.0.0.1:1161", ""};
    const std::string snmp =
        svc::EncodeSnmpGetArgument({"2", "0", "/tmp/c", "100", "2", "1"}, words);
    EXPECT_EQ(snmp.rfind("11:argCount:", 0), 0u);
    const svc::SnmpGetFields g = svc::DecodeSnmpGetArgument(snmp);
    EXPECT_EQ(g.iType, "2");
    EXPECT_EQ(g.cancelFlag, "0");
    EXPECT_EQ(g.cancelFileName, "/tmp/c");
    EXPECT_EQ(g.timeout, "100");
    EXPECT_EQ(g.retries, "2");
    EXPECT_EQ(g.rtnCharFlag, "1");
    EXPECT_EQ(g.words, words);

    const std::string cancel = svc::EncodeCancelFileArgument("/tmp/c d");
    EXPECT_EQ(svc::DecodeCancelFileArgument(cancel), "/tmp/c d");
}

// One word past the most a query takes is enough to refuse it; the rest is not split.
TEST(Contract, SnmpWordsStopOnePastTheMost) {
    const std::vector<std::string_view> words(svc::kSnmpMaxWords + 40, "w");
    const svc::SnmpGetFields g = svc::DecodeSnmpGetArgument(
        svc::EncodeSnmpGetArgument({"2", "0", "/c", "0", "0", "0"}, words));
    EXPECT_EQ(g.words.size(), static_cast<std::size_t>(svc::kSnmpMaxWords) + 1);
}

// The worst case of a query, figured by hand from its parts: the queue bound (60 s),
// then two exchanges of timeout x (retries + 1), each with its 1 s margin.
TEST(Contract, SnmpQueryWorstCase) {
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    struct Case {
        const char* name;
        microseconds timeout;
        int retries;
        microseconds exchange;
        microseconds worst;
    };
    // clang-format off
    const Case cases[] = {
        {"the service's starting defaults", milliseconds(250), 3, seconds(1),   seconds(64)},
        {"one try",                         seconds(2),        0, seconds(2),   seconds(66)},
        {"the bounds themselves",           seconds(30),       9, seconds(300), seconds(662)},
        {"a zero timeout",                  seconds(0),        5, seconds(0),   seconds(62)},
        {"a negative timeout counts as 0",  seconds(-3),       2, seconds(0),   seconds(62)},
        {"negative retries count as none",  seconds(4),       -2, seconds(4),   seconds(70)},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(svc::SnmpExchangeTime(c.timeout, c.retries).count(), c.exchange.count())
            << c.name;
        EXPECT_EQ(svc::SnmpQueryWorstCase(c.timeout, c.retries).count(), c.worst.count()) << c.name;
    }
    EXPECT_EQ(svc::kSnmpMaxQueryTime.count(), microseconds(seconds(662)).count());
}

// Records what the network operations were called with.
struct Recorder {
    int magicResult = 0;
    bool echoResult = false;
    std::string snmpReply;
    int calls = 0;
    std::optional<std::string> ip, mac, password, snmpArgument;
    std::int64_t timeout = 0;
};
Recorder* gRec = nullptr;

std::optional<std::string> fromC(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

const svc::ServiceOperations kRecording{
    [](const char* ip, const char* mac, const char* password) {
        ++gRec->calls;
        gRec->ip = fromC(ip);
        gRec->mac = fromC(mac);
        gRec->password = fromC(password);
        return gRec->magicResult;
    },
    [](const char* ip, std::int64_t timeout) {
        ++gRec->calls;
        gRec->ip = fromC(ip);
        gRec->timeout = timeout;
        return gRec->echoResult;
    },
    [](const std::string& argument) {
        ++gRec->calls;
        gRec->snmpArgument = argument;
        return gRec->snmpReply;
    },
};

class ExportedObject : public ::testing::Test {
protected:
    void SetUp() override { gRec = &rec; }
    void TearDown() override { gRec = nullptr; }

    // The replies of one delivered call.
    std::vector<std::string> deliver(const std::string& method, const std::string& argument) {
        std::vector<std::string> replies;
        service.Deliver(method, argument, [&](std::string_view r) { replies.emplace_back(r); });
        return replies;
    }

    Recorder rec;
    Service service{kRecording};
};

TEST_F(ExportedObject, MagicPacketRepliesTheResultCodeInDecimal) {
    for (int code : {0, -1}) {
        rec.magicResult = code;
        EXPECT_EQ(
            deliver("sendMagicPacket_XPC",
                    "NULL:ARGipAddressStr:00:1a:2b:3c:4d:5e:ARGmacAddressStr:NULL:ARGpasswordStr:"),
            std::vector<std::string>{std::to_string(code)});
        EXPECT_EQ(rec.ip, std::nullopt);
        EXPECT_EQ(rec.mac, "00:1a:2b:3c:4d:5e");
        EXPECT_EQ(rec.password, std::nullopt);
    }
}

TEST_F(ExportedObject, EchoRepliesTrueOrFalse) {
    rec.echoResult = true;
    EXPECT_EQ(deliver("sendEchoAndRecvReply_XPC", "127.0.0.1:sIpAddr:END250"),
              std::vector<std::string>{"TRUE"});
    EXPECT_EQ(rec.ip, "127.0.0.1");
    EXPECT_EQ(rec.timeout, 250);
    rec.echoResult = false;
    EXPECT_EQ(deliver("sendEchoAndRecvReply_XPC", "127.0.0.1"), std::vector<std::string>{"FALSE"});
    EXPECT_EQ(rec.ip, std::nullopt);  // no marker: the operation gets no address
}

// Regression: the echo took any timeout, and where it cannot send it sleeps through
// the whole of it: up to 2^63 ms per call.
TEST_F(ExportedObject, EchoTimeoutAboveTheMaximumAnswersFalseWithoutTheEcho) {
    rec.echoResult = true;
    for (const char* timeout : {"60001", "9223372036854775807", "99999999999999999999"}) {
        EXPECT_EQ(
            deliver("sendEchoAndRecvReply_XPC", std::string("127.0.0.1:sIpAddr:END") + timeout),
            std::vector<std::string>{"FALSE"})
            << timeout;
    }
    EXPECT_EQ(rec.calls, 0);
    EXPECT_EQ(deliver("sendEchoAndRecvReply_XPC", "127.0.0.1:sIpAddr:END60000"),
              std::vector<std::string>{"TRUE"});
    EXPECT_EQ(rec.timeout, svc::kMaxEchoTimeoutMs);
}

TEST_F(ExportedObject, SnmpGetGetsTheWholeArgumentAndRepliesWhatItReturns) {
    const std::string arg =
        "6:argCount:2:iType:NULL:cancelFlag:/tmp/c:CancelFileName:0:gSnmpTimeout:"
        "0:gSnmpRetries:0:rtnCharFlag:snmpget:arg:";
    rec.snmpReply = "TRUE:uResult.integer=42";
    EXPECT_EQ(deliver("pdeSnmpGet_XPC", arg), std::vector<std::string>{"TRUE:uResult.integer=42"});
    EXPECT_EQ(rec.snmpArgument, arg);
}

TEST_F(ExportedObject, FileMethodsAnswerTrueOrFalse) {
    // The file operations themselves are tested on real files elsewhere; here only
    // the routing and the reply words.
    EXPECT_EQ(deliver("isFilePathWritable_XPC", ""), std::vector<std::string>{"FALSE"});
    EXPECT_EQ(deliver("isFilePathWritable_XPC", "/"), std::vector<std::string>{"FALSE"});
    EXPECT_EQ(deliver("writeDictionaryToPlistFile_XPC", "no marker"),
              std::vector<std::string>{"FALSE"});
    EXPECT_EQ(deliver("cancelFileWrite_XPC", "/nonexistent/c:CancelFileName:"),
              std::vector<std::string>{"FALSE"});
    EXPECT_EQ(rec.calls, 0);
}

TEST_F(ExportedObject, UnknownMethodsGetNoReply) {
    for (const char* m : {"IsFilePathWritable_XPC", "pdesnmpget_XPC", "cancelFileReadThread", ""})
        EXPECT_TRUE(deliver(m, "x").empty()) << m;
    EXPECT_EQ(rec.calls, 0);
}

}  // namespace

// Units of the network operations that need no packet on the wire: the checksum,
// the magic packet's bytes, ICMP type decoding, SNMP value formatting, and the parts
// of pdeSnmpGet_XPC that end before anything is sent.
#include "NetTestSupport.h"
#include "NetUtil.h"
#include "SnmpQuery.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using nettest::exists;
using nettest::snmpArgument;
using nettest::TempDir;
using nettest::threadCount;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes storedChecksum(const Bytes& data) {
    unsigned short sum = icmpChecksum(data.data(), data.size());
    Bytes out(2);
    std::memcpy(out.data(), &sum, 2);
    return out;
}

// ---------------------------------------------------------------------------------
// icmpChecksum

TEST(IcmpChecksum, KnownVectorsInWireOrder) {
    struct Case {
        const char* name;
        Bytes data;
        Bytes expected;
    };
    // clang-format off
    const Case cases[] = {
        {"echo request", [] { Bytes b(28, 0); b[0] = 8; return b; }(), {0xF7, 0xFF}},
        {"RFC 1071 example", {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}, {0x22, 0x0D}},
        {"odd byte padded with zero", {0x01}, {0xFE, 0xFF}},
        {"odd tail", {0x45, 0x00, 0x01}, {0xB9, 0xFF}},
        {"empty", {}, {0xFF, 0xFF}},
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(storedChecksum(c.data), c.expected) << c.name;
}

TEST(IcmpChecksum, MessageWithItsChecksumSumsToZero) {
    // Long enough that a 32-bit running sum would overflow before folding.
    for (std::size_t length : {2u, 28u, 29u, 1001u, 300001u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<unsigned char>(0xFF - i % 7);
        data[0] = data[1] = 0;
        unsigned short sum = icmpChecksum(data.data(), data.size());
        std::memcpy(data.data(), &sum, 2);
        EXPECT_EQ(icmpChecksum(data.data(), data.size()), 0) << "length " << length;
    }
}

// ---------------------------------------------------------------------------------
// Magic packet

Bytes magicPacket(const char* mac, const char* password) {
    unsigned char packet[netutil::kMagicPacketSize];
    std::memset(packet, 0xAA, sizeof packet);
    netutil::BuildMagicPacket(mac, password, packet);
    return Bytes(packet, packet + sizeof packet);
}

Bytes expectedPacket(const Bytes& mac, const Bytes& password) {
    Bytes p(6, 0xFF);
    for (int i = 0; i < 16; ++i) p.insert(p.end(), mac.begin(), mac.end());
    p.insert(p.end(), password.begin(), password.end());
    return p;
}

TEST(MagicPacket, HardwareAddressAndPassword) {
    const Bytes zero6(6, 0);
    struct Case {
        const char* mac;
        const char* password;
        Bytes macBytes;
        Bytes passwordBytes;
    };
    // clang-format off
    const Case cases[] = {
        {"00:1a:2b:3c:4d:5e", nullptr, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, zero6},
        {"00:1A:2B:3C:4D:5E", "", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, zero6},
        // The low 8 bits of each part; a part that is not hexadecimal is 0.
        {"1ff:zz:0x7:-1:b:", nullptr, {0xFF, 0x00, 0x07, 0xFF, 0x0B, 0x00}, zero6},
        // A part of more than 9 bytes reads as empty.
        {"0000000001:1:2:3:4:5", nullptr, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}, zero6},
        {"000000001:1:2:3:4:5", nullptr, {0x01, 0x01, 0x02, 0x03, 0x04, 0x05}, zero6},
        // Anything but six parts leaves the whole address zero.
        {"00-1a-2b-3c-4d-5e", nullptr, zero6, zero6},
        {"00:1a:2b:3c:4d", nullptr, zero6, zero6},
        {"00:1a:2b:3c:4d:5e:6f", nullptr, zero6, zero6},
        {nullptr, nullptr, zero6, zero6},
        {"", nullptr, zero6, zero6},
        // Passwords: 1 to 6 characters fill from the start; 7 or more fill nothing.
        {nullptr, "abc", zero6, {'a', 'b', 'c', 0, 0, 0}},
        {nullptr, "secret", zero6, {'s', 'e', 'c', 'r', 'e', 't'}},
        {nullptr, "secrets", zero6, zero6},
        // One byte per character of the UTF-8 form; invalid UTF-8 fills nothing.
        {nullptr, "\xC3\xA9\xC3\xA9", zero6, {0xC3, 0xA9, 0, 0, 0, 0}},
        {nullptr, "ab\xFF", zero6, zero6},
        // Characters are counted as the platform's strings count them: one outside the
        // basic plane (a 4-byte sequence) counts two.
        {nullptr, "\xF0\x9F\x98\x80", zero6, {0xF0, 0x9F, 0, 0, 0, 0}},
        {nullptr, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", zero6,
         {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F}},
        {nullptr, "a\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", zero6, zero6},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(magicPacket(c.mac, c.password), expectedPacket(c.macBytes, c.passwordBytes))
            << "mac " << (c.mac ? c.mac : "(null)") << ", password "
            << (c.password ? c.password : "(null)");
    }
}

// ---------------------------------------------------------------------------------
// ICMP type of a received datagram

TEST(IcmpType, BareMessageAndBehindIpHeader) {
    Bytes bare = {0x00, 0x00, 0xFF, 0xFF};
    EXPECT_EQ(netutil::IcmpTypeOfDatagram(bare.data(), bare.size(), false), 0);

    Bytes withHeader(20 + 8, 0);
    withHeader[0] = 0x45;  // IHL 5: 20 bytes
    withHeader[20] = 3;
    EXPECT_EQ(netutil::IcmpTypeOfDatagram(withHeader.data(), withHeader.size(), true), 3);
    // Read bare, the same bytes give the header's first byte, not an echo reply.
    EXPECT_EQ(netutil::IcmpTypeOfDatagram(withHeader.data(), withHeader.size(), false), 0x45);

    Bytes options(24 + 8, 0);
    options[0] = 0x46;  // IHL 6: 24 bytes
    options[20] = 3;
    options[24] = 0;
    EXPECT_EQ(netutil::IcmpTypeOfDatagram(options.data(), options.size(), true), 0);

    Bytes truncated(20, 0);
    truncated[0] = 0x45;
    EXPECT_EQ(netutil::IcmpTypeOfDatagram(truncated.data(), truncated.size(), true), -1);
    EXPECT_EQ(netutil::IcmpTypeOfDatagram(nullptr, 0, false), -1);
}

TEST(Echo, EmptyAddressFailsAtOnce) {
    auto start = std::chrono::steady_clock::now();
    netutil::EchoSocket used = netutil::EchoSocket::Raw;
    EXPECT_FALSE(netutil::EchoAndReply("", 5000, &used));
    EXPECT_FALSE(sendEchoAndRecvReply(nullptr, 5000));
    EXPECT_EQ(used, netutil::EchoSocket::None);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// ---------------------------------------------------------------------------------
// SNMP value formatting

class SnmpValue : public ::testing::Test {
protected:
    void TearDown() override { snmp_free_varbind(list_); }

    const variable_list* make(unsigned char type, const void* value, std::size_t length) {
        static const oid name[] = {1, 3, 6, 1, 4, 1, 99999, 1};
        snmp_free_varbind(list_);
        list_ = nullptr;
        snmp_varlist_add_variable(&list_, name, sizeof name / sizeof name[0], type, value, length);
        return list_;
    }

    // Extracts into a fresh zeroed buffer; returns the code, the buffer in `text`.
    int extract(const variable_list* var, int wanted, int flag, std::string* text,
                std::int32_t* integer = nullptr) {
        unsigned char buf[kSnmpResultSize] = {};
        SnmpState().gtype = 0;
        int code = static_cast<int>(iExtractSnmpValue(var, wanted, flag, buf));
        EXPECT_EQ(buf[kSnmpResultSize - 1], 0) << "the buffer must stay terminated";
        *text = std::string(reinterpret_cast<char*>(buf));
        if (integer) std::memcpy(integer, buf, 4);
        return code;
    }

    netsnmp_variable_list* list_ = nullptr;
};

TEST_F(SnmpValue, IntegerGoesIntoFirstFourBytes) {
    long value = -42;
    std::string text;
    std::int32_t integer = 0;
    EXPECT_EQ(extract(make(ASN_INTEGER, &value, sizeof value), 2, 0, &text, &integer), 0);
    EXPECT_EQ(integer, -42);
    EXPECT_EQ(SnmpState().gtype, 2);
}

TEST_F(SnmpValue, OctetStrings) {
    struct Case {
        const char* name;
        std::string value;
        int flag;
        std::string expected;
    };
    const Case cases[] = {
        {"hardware address", std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6), 1, "00:1a:2b:3c:4d:5e"},
        {"longer value: first six bytes", std::string("\xAA\xBB\xCC\xDD\xEE\xFF\x11", 7), 1,
         "aa:bb:cc:dd:ee:ff"},
        {"shorter value: missing bytes as 00", std::string("\x0a\x0b", 2), 1, "0a:0b:00:00:00:00"},
        {"empty value as address", std::string(), 1, "00:00:00:00:00:00"},
        {"text", "hello world", 0, "hello world"},
        {"text up to a zero byte", std::string("AB\0C", 4), 0, "AB"},
        {"empty text", std::string(), 0, ""},
        {"255 bytes fit", std::string(255, 'x'), 0, std::string(255, 'x')},
        {"longer text is cut to 255 bytes", std::string(300, 'y'), 0, std::string(255, 'y')},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(extract(make(ASN_OCTET_STR, c.value.data(), c.value.size()), 4, c.flag, &text), 0)
            << c.name;
        EXPECT_EQ(text, c.expected) << c.name;
        EXPECT_EQ(SnmpState().gtype, 4) << c.name;
    }
}

TEST_F(SnmpValue, ObjectIdentifiers) {
    std::string text;
    const oid enterprises[] = {1, 3, 6, 1, 4, 1};
    EXPECT_EQ(extract(make(ASN_OBJECT_ID, enterprises, sizeof enterprises), 6, 0, &text), 0);
    EXPECT_EQ(text, "1.3.6.1.4.1");
    EXPECT_EQ(SnmpState().gtype, 6);

    EXPECT_EQ(extract(make(ASN_OBJECT_ID, nullptr, 0), 6, 0, &text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(SnmpState().gtype, 6);

    // 25 x "4294967295." is 275 characters: it cannot be answered whole.
    std::vector<oid> longName(25, 4294967295u);
    EXPECT_EQ(
        extract(make(ASN_OBJECT_ID, longName.data(), longName.size() * sizeof(oid)), 6, 0, &text),
        -50);
    EXPECT_EQ(text, "") << "nothing half-written";
    EXPECT_EQ(SnmpState().gtype, 0);

    // 23 of them and "1" make 241 characters, which fit.
    std::vector<oid> fitting(23, 4294967295u);
    fitting.push_back(1);
    EXPECT_EQ(
        extract(make(ASN_OBJECT_ID, fitting.data(), fitting.size() * sizeof(oid)), 6, 0, &text), 0);
    EXPECT_EQ(text.size(), 23u * 11u + 1u);
}

TEST_F(SnmpValue, WrongOrUnsupportedTypeIsMinus50) {
    long value = 7;
    std::string text;
    EXPECT_EQ(extract(make(ASN_INTEGER, &value, sizeof value), 4, 0, &text), -50);
    EXPECT_EQ(extract(make(ASN_OCTET_STR, "ab", 2), 2, 0, &text), -50);
    unsigned long counter = 5;
    EXPECT_EQ(extract(make(ASN_COUNTER, &counter, sizeof counter), ASN_COUNTER, 0, &text), -50);
    EXPECT_EQ(extract(nullptr, 2, 0, &text), -50);
    EXPECT_EQ(SnmpState().gtype, 0);
}

// ---------------------------------------------------------------------------------
// pdeSnmpGet_XPC up to the point where a packet would be sent

TEST(SnmpMethod, CancelFileMustBeUsable) {
    TempDir dir;
    // Missing marker, empty name, a directory that does not exist, a directory.
    EXPECT_EQ(pdeSnmpGet_XPC("1:argCount:2:iType:NULL:cancelFlag:"), "FALSE");
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", "", {"snmpget", "-V"})), "FALSE");
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", dir.file("no/such/dir"), {"snmpget", "-V"})),
              "FALSE");
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("0", "/tmp", {"snmpget", "-V"})), "FALSE");

    // A usable name is created empty with 0664, also for a query that cannot be
    // cancelled.
    std::string file = dir.file("cancel");
    EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", file, {})), "FALSE:rtn_ExitValue=-50");
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
}

TEST(SnmpMethod, UsageErrorsBeforeAnyPacket) {
    TempDir dir;
    std::string file = dir.file("cancel");
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string reply;
    };
    std::vector<std::string> tooManyWords(svc::kSnmpMaxWords + 1, "1.3.6.1");
    tooManyWords[0] = "snmpget";
    std::vector<std::string> tooManyOids = {"snmpget", "-v1", "-c", "public", "127.0.0.1:1"};
    tooManyOids.insert(tooManyOids.end(), svc::kSnmpMaxOids + 1, "1.3.6.1.2.1.1.3.0");
    std::vector<std::string> allOids = {"snmpget", "-v1", "-c", "public", "127.0.0.1:1"};
    allOids.insert(allOids.end(), svc::kSnmpMaxOids, "not-an-oid");
    // clang-format off
    const Case cases[] = {
        {"no words", {}, "FALSE:rtn_ExitValue=-50"},
        {"program name only", {"snmpget"}, "FALSE:rtn_ExitValue=-50"},
        {"no identifier after the agent", {"snmpget", "-v1", "-c", "public", "127.0.0.1:1"},
         "FALSE:rtn_ExitValue=-50"},
        {"unknown option", {"snmpget", "-Q", "127.0.0.1:1", "1.3.6.1"}, "FALSE:rtn_ExitValue=-50"},
        {"version option", {"snmpget", "-V"}, "FALSE"},
        {"too many words", tooManyWords, "FALSE:rtn_ExitValue=-50"},
        {"too many identifiers", tooManyOids, "FALSE:rtn_ExitValue=-50"},
        // 128 identifiers are accepted; these fail to parse, before any send.
        {"128 identifiers", allOids, "FALSE:rtn_ExitValue=-30887"},
        {"an identifier that does not parse",
         {"snmpget", "-v1", "-c", "public", "127.0.0.1:1", "1.3.6.1.2.1.1.3.0", "no..such"},
         "FALSE:rtn_ExitValue=-30887"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", file, c.words)), c.reply) << c.name;
    }
}

// Regression: a word that led the library to a FIFO (a log file of -Lf, a MIB file
// of -m, a file in a MIB directory of -M) held the query lock for ever in its open.
TEST(SnmpMethod, WordsThatWouldOpenAFifoOrADeviceAreUsageErrors) {
    TempDir dir;
    std::string file = dir.file("cancel");
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string mibs = dir.file("mibs");
    ASSERT_EQ(mkdir(mibs.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((mibs + "/PLANTED-MIB").c_str(), 0600), 0);
    TempDir plain;
    std::ofstream(plain.file("A-MIB")) << "A-MIB DEFINITIONS ::= BEGIN END\n";
    struct Case {
        std::vector<std::string> words;
        std::string reply;
    };
    const Case cases[] = {
        {{"snmpget", "-Lf", fifo, "-V"}, "FALSE:rtn_ExitValue=-50"},
        {{"snmpget", "-Lf" + fifo, "-V"}, "FALSE:rtn_ExitValue=-50"},
        {{"snmpget", "-m", "+" + fifo, "-V"}, "FALSE:rtn_ExitValue=-50"},
        {{"snmpget", "-M", "/usr/share/snmp/mibs:" + mibs, "-V"}, "FALSE:rtn_ExitValue=-50"},
        {{"snmpget", "-Lf", "/dev/zero", "-V"}, "FALSE:rtn_ExitValue=-50"},
        // A directory of plain files, and /dev/null, are fine.
        {{"snmpget", "-M", plain.path(), "-m", "+/dev/null", "-V"}, "FALSE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", file, c.words)), c.reply) << c.words[2];
    }
}

TEST(SnmpMethod, WordsAreSplitAtEveryArgMarker) {
    TempDir dir;
    // "-V:arg:" split out of one word still reaches the parser as its own word.
    std::string arg = snmpArgument("NULL", dir.file("c"), {}) + "snmpget:arg:-V:arg:tail";
    EXPECT_EQ(pdeSnmpGet_XPC(arg), "FALSE");
}

TEST(SnmpMethod, DefaultsChangeOnlyWithPositiveFields) {
    TempDir dir;
    std::string file = dir.file("cancel");
    const std::vector<std::string> version = {"snmpget", "-V"};
    pdeSnmpGet_XPC(snmpArgument("NULL", file, version, "700000", "5"));
    EXPECT_EQ(SnmpState().gSnmpTimeout, 700000);
    EXPECT_EQ(SnmpState().gSnmpRetries, 5);
    for (const char* keep : {"0", "-3", "abc", ""}) {
        pdeSnmpGet_XPC(snmpArgument("NULL", file, version, keep, keep));
        EXPECT_EQ(SnmpState().gSnmpTimeout, 700000) << "field \"" << keep << "\"";
        EXPECT_EQ(SnmpState().gSnmpRetries, 5) << "field \"" << keep << "\"";
    }
    pdeSnmpGet_XPC(snmpArgument("NULL", file, version, " 1200000x", "+2x"));
    EXPECT_EQ(SnmpState().gSnmpTimeout, 1200000);
    EXPECT_EQ(SnmpState().gSnmpRetries, 2);
    // The maxima themselves are taken.
    pdeSnmpGet_XPC(snmpArgument("NULL", file, version, "30000000", "9"));
    EXPECT_EQ(SnmpState().gSnmpTimeout, svc::kSnmpMaxTimeout);
    EXPECT_EQ(SnmpState().gSnmpRetries, svc::kSnmpMaxRetries);
    pdeSnmpGet_XPC(snmpArgument("NULL", file, version, "250000", "3"));
}

// Regression: timeout and retries were unbounded and became the defaults of every
// later query, and one query held the query lock for as long as they said.
TEST(SnmpMethod, TimeoutsAndRetriesBeyondTheMaximaAreUsageErrors) {
    TempDir dir;
    std::string file = dir.file("cancel");
    const std::vector<std::string> version = {"snmpget", "-V"};
    // A query within the bounds would send; these are refused before anything is.
    const std::vector<std::string> query = {"snmpget", "-v1",         "-c",
                                            "public",  "127.0.0.1:1", "1.3.6.1.2.1.1.3.0"};
    auto withOptions = [&](std::vector<std::string> options) {
        std::vector<std::string> w = query;
        w.insert(w.begin() + 1, options.begin(), options.end());
        return w;
    };
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string timeout, retries;
    };
    const Case cases[] = {
        {"timeout field", version, "30000001", "0"},
        {"saturated timeout field", version, " 99999999999", "0"},
        {"retries field", version, "0", "10"},
        {"both fields", version, "2147483647", "2147483647"},
        {"-t", withOptions({"-t", "31"}), "0", "0"},
        {"-r", withOptions({"-r", "10"}), "0", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("NULL", file, c.words, c.timeout, c.retries)),
                  "FALSE:rtn_ExitValue=-50")
            << c.name;
        EXPECT_EQ(SnmpState().gSnmpTimeout, 250000) << c.name << ": the default stays";
        EXPECT_EQ(SnmpState().gSnmpRetries, 3) << c.name << ": the default stays";
    }
}

TEST(SnmpMethod, DontFixOptionTogglesForLaterQueries) {
    TempDir dir;
    std::string file = dir.file("cancel");
    bool before = netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, 0) != 0;
    pdeSnmpGet_XPC(snmpArgument("NULL", file, {"snmpget", "-Cf", "-V"}));
    EXPECT_NE(netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, 0) != 0, before);
    // Other letters are ignored; "ff" toggles twice.
    pdeSnmpGet_XPC(snmpArgument("NULL", file, {"snmpget", "-Cxffy", "-V"}));
    EXPECT_NE(netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, 0) != 0, before);
    pdeSnmpGet_XPC(snmpArgument("NULL", file, {"snmpget", "-Cf", "-V"}));
    EXPECT_EQ(netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, 0) != 0, before);
}

// Regression: a watcher per query that polled for ever leaked one thread per
// cancellable query.
TEST(CancelWatcher, OneThreadForAllCancelFilesAndNoPollingOfRemovedOnes) {
    TempDir dir;
    // Start the watcher, then count.
    pdeSnmpGet_XPC(snmpArgument("0", dir.file("first"), {"snmpget", "-V"}));
    std::size_t threads = threadCount();
    std::vector<std::string> files;
    for (int i = 0; i < 20; ++i) {
        files.push_back(dir.file("cancel" + std::to_string(i)));
        EXPECT_EQ(pdeSnmpGet_XPC(snmpArgument("0", files.back(), {"snmpget", "-V"})), "FALSE");
    }
    EXPECT_EQ(threadCount(), threads);
    EXPECT_GE(WatchedCancelFileCount(), 20u)
        << "cancel files stay watched for a while after the query";

    unlink(dir.file("first").c_str());
    for (const std::string& f : files) unlink(f.c_str());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (WatchedCancelFileCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(WatchedCancelFileCount(), 0u);
}

// Regression: a cancel file that outlived its query was polled for the life of the
// service, so a dialog naming a new file per query made the idle service ever busier.
TEST(CancelWatcher, IdleCancelFilesAreDroppedAfterTheGracePeriod) {
    TempDir dir;
    SetCancelWatchIdleGrace(std::chrono::milliseconds(100));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(pdeSnmpGet_XPC(
                      snmpArgument("0", dir.file("idle" + std::to_string(i)), {"snmpget", "-V"})),
                  "FALSE");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (WatchedCancelFileCount() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetCancelWatchIdleGrace(std::chrono::milliseconds(10000));
    EXPECT_EQ(WatchedCancelFileCount(), 0u) << "the files still exist, but no query uses them";
    EXPECT_TRUE(exists(dir.file("idle0")));
}

// A link at the cancel file's path is not a cancel byte: it neither cancels nor is
// removed.
TEST(CancelWatcher, LinksAreNotCancelFiles) {
    TempDir dir;
    std::string target = dir.file("target");
    std::ofstream(target) << "some content";
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string reply = pdeSnmpGet_XPC(snmpArgument("0", link, {"snmpget", "-V"}));
    EXPECT_NE(reply, "FALSE:rtn_ExitValue=-30870");
    struct stat st {};
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(CancelWatcher, LateCancelByteIsConsumedWhileTheFileIsWatched) {
    TempDir dir;
    std::string file = dir.file("cancel");
    pdeSnmpGet_XPC(snmpArgument("0", file, {"snmpget", "-V"}));
    ASSERT_TRUE(exists(file));
    std::ofstream(file, std::ios::app) << '\x01';
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (exists(file) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(exists(file)) << "the watcher deletes a cancel file once it has content";
}

}  // namespace

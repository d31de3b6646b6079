// The helper's command line turned into a call, without a service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HelperRequest.h"
#include "ServiceContract.h"
#include "xpc/Frame.h"

namespace {

using namespace std::chrono_literals;

// Puts a program name in front, as main would receive it, and ends the array with a null that argc
// does not count: {"CancelFileWrite_XPC", "/tmp/c"} gives argc 3 and four pointers.
std::optional<helper::Request> build(std::vector<std::string> args) {
    args.insert(args.begin(), "790Helper");
    std::vector<const char*> argv;
    // The pointers are taken only after the insertion above, which may move the strings and leave
    // earlier pointers dangling.
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return helper::BuildRequest(static_cast<int>(args.size()), argv.data());
}

// In most methods each value is followed by its marker, but the plist and echo strings have a
// marker only between their two values. argCount is the number of values after the method name:
// six fixed ones and the words w1 to w3 give 9. The "OFF" of the magic packet does not appear in
// its string; it only decides printLine.
TEST(HelperRequest, ArgumentStrings) {
    struct Case {
        std::vector<std::string> args;
        const char* method;
        const char* argument;
    } cases[] = {
        {{"IsFilePathWritable_XPC", "/tmp/a b"}, "isFilePathWritable_XPC", "/tmp/a b"},
        {{"IsFilePathWritable_XPC", ""}, "isFilePathWritable_XPC", ""},
        {{"WriteDictionaryToPlistFile_XPC", "file:///tmp/x", "<plist/>"},
         "writeDictionaryToPlistFile_XPC",
         "file:///tmp/x:AddURL:END<plist/>"},
        {{"SendMagicPacket_XPC", "NULL", "00:1a:2b:3c:4d:5e", "NULL", "OFF"},
         "sendMagicPacket_XPC",
         "NULL:ARGipAddressStr:00:1a:2b:3c:4d:5e:ARGmacAddressStr:NULL:ARGpasswordStr:"},
        {{"SendEchoAndRecvReply_XPC", "10.1.2.3", "1500"},
         "sendEchoAndRecvReply_XPC",
         "10.1.2.3:sIpAddr:END1500"},
        // Six values: argCount 6, no words.
        {{"PdeSnmpGet_XPC", "2", "NULL", "/tmp/c", "0", "0", "0"},
         "pdeSnmpGet_XPC",
         "6:argCount:2:iType:NULL:cancelFlag:/tmp/c:CancelFileName:0:gSnmpTimeout:0:gSnmpRetries:"
         "0:rtnCharFlag:"},
        {{"PdeSnmpGet_XPC", "4", "0", "/tmp/c", "100", "2", "1", "w1", "w2", "w3"},
         "pdeSnmpGet_XPC",
         "9:argCount:4:iType:0:cancelFlag:/tmp/c:CancelFileName:100:gSnmpTimeout:2:gSnmpRetries:"
         "1:rtnCharFlag:w1:arg:w2:arg:w3:arg:"},
        // Empty values keep their markers.
        {{"PdeSnmpGet_XPC", "", "", "", "", "", "", ""},
         "pdeSnmpGet_XPC",
         "7:argCount::iType::cancelFlag::CancelFileName::gSnmpTimeout::gSnmpRetries::rtnCharFlag::arg:"},
        {{"CancelFileWrite_XPC", "/tmp/c"}, "cancelFileWrite_XPC", "/tmp/c:CancelFileName:"},
        // Values beyond a method's row are not sent.
        {{"CancelFileWrite_XPC", "/tmp/c", "extra"},
         "cancelFileWrite_XPC",
         "/tmp/c:CancelFileName:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " / " + c.argument);
        const auto r = build(c.args);
        // Stops the test on an empty result, since the lines below dereference it.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->commandName, c.args[0]);
        EXPECT_EQ(r->protocolMethod, c.method);
        EXPECT_EQ(r->argument, c.argument);
    }
}

// The limit applies to the finished argument string, not to a single value: in the last case each
// word is only half the limit, but together with the markers and the other values they exceed it.
TEST(HelperRequest, NoCall) {
    // clang-format off
    const std::vector<std::vector<std::string>> cases = {
        {},                                     // no method name
        {"pdeSnmpGet_XPC", "2", "NULL", "/c", "0", "0", "0"},  // other letter case
        {"isFilePathWritable_XPC", "/tmp"},
        {"Nonsense"},
        {"IsFilePathWritable_XPC"},              // too few values
        {"WriteDictionaryToPlistFile_XPC", "file:///x"},
        {"SendMagicPacket_XPC", "NULL", "00:11:22:33:44:55", "NULL"},
        {"SendEchoAndRecvReply_XPC", "1.2.3.4"},
        {"PdeSnmpGet_XPC", "2", "NULL", "/c", "0", "0"},
        {"CancelFileWrite_XPC"},
        // An argument string beyond the transport's limit.
        {"IsFilePathWritable_XPC", std::string(xpc::kMaxPayloadBytes + 1, 'p')},
        {"PdeSnmpGet_XPC", "2", "NULL", "/c", "0", "0", "0",
         std::string(xpc::kMaxPayloadBytes / 2, 'w'), std::string(xpc::kMaxPayloadBytes / 2, 'w')},
    };
    // clang-format on
    for (const auto& args : cases)
        EXPECT_FALSE(build(args)) << (args.empty() ? "(none)" : args[0]) << " with "
                                  << (args.empty() ? 0 : args.size() - 1) << " values";
}

// The flag is compared whole and by case, so "off" and even "OFF " with a trailing space keep the
// line.
TEST(HelperRequest, OnlyOffInCapitalsSilencesTheMagicPacketLine) {
    for (const char* flag : {"OFF", "off", "Off", "ON", "", "OFF "}) {
        const auto r = build({"SendMagicPacket_XPC", "NULL", "00:11:22:33:44:55", "NULL", flag});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->printLine, std::string(flag) != "OFF") << '"' << flag << '"';
    }
}

// The wait is kBaseWait plus what the method may need. An echo adds its own timeout: "1500" adds
// 1500 ms, "-5" adds nothing, and a number of twenty digits, too big for 64 bits, is held at
// kMaxEchoTimeoutMs. The SNMP query adds kSnmpWait, here with 0 given for its timeout and retries.
TEST(HelperRequest, WaitIsBounded) {
    struct Case {
        std::vector<std::string> args;
        std::chrono::milliseconds wait;
    } cases[] = {
        {{"IsFilePathWritable_XPC", "/x"}, helper::kBaseWait},
        {{"SendMagicPacket_XPC", "NULL", "NULL", "NULL", "OFF"}, helper::kBaseWait},
        {{"SendEchoAndRecvReply_XPC", "1.2.3.4", "1500"}, helper::kBaseWait + 1500ms},
        {{"SendEchoAndRecvReply_XPC", "1.2.3.4", "-5"}, helper::kBaseWait},
        {{"SendEchoAndRecvReply_XPC", "1.2.3.4", "99999999999999999999"},
         helper::kBaseWait + std::chrono::milliseconds(svc::kMaxEchoTimeoutMs)},
        {{"PdeSnmpGet_XPC", "2", "NULL", "/c", "0", "0", "0"},
         helper::kBaseWait + helper::kSnmpWait},
    };
    for (const Case& c : cases) {
        const auto r = build(c.args);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->wait, c.wait) << c.args[0];
    }
}

// The helper cannot see the service's lasting defaults, so it waits for every query as
// long as the service may take over any query it accepts: from the starting defaults
// up to the largest timeout and retries, given in the fields or in the words. (One
// beyond them the service refuses at once.)
TEST(HelperRequest, SnmpWaitCoversTheWorstCaseOfEveryQueryTheServiceAccepts) {
    using std::chrono::microseconds;
    const std::vector<std::vector<std::string>> calls = {
        {"PdeSnmpGet_XPC", "2", "NULL", "/c", "0", "0", "0"},
        {"PdeSnmpGet_XPC", "2", "NULL", "/c", "30000000", "9", "0"},
        {"PdeSnmpGet_XPC", "2", "NULL", "/c", "0", "0", "0", "snmpget", "-t", "30", "-r", "9",
         "-v3", "192.0.2.7", "1.3.6.1.2.1.1.3.0"},
    };
    const struct {
        microseconds timeout;
        int retries;
    } accepted[] = {
        {microseconds(250000), 3},
        {microseconds(svc::kSnmpMaxTimeout), 0},
        {microseconds(1), svc::kSnmpMaxRetries},
        {microseconds(svc::kSnmpMaxTimeout), svc::kSnmpMaxRetries},
    };
    for (const auto& call : calls) {
        const auto r = build(call);
        ASSERT_TRUE(r);
        for (const auto& a : accepted)
            EXPECT_GE(r->wait, helper::kBaseWait + svc::SnmpQueryWorstCase(a.timeout, a.retries))
                << call[4] << " " << call[5] << ": " << a.timeout.count() << " us, " << a.retries;
        // No longer than the worst of them needs: the figure docs/service.md gives.
        EXPECT_EQ(r->wait, std::chrono::seconds(667));
    }
}

// Regression: the reply was printed as it came, so an SNMP agent's string value with
// a line feed made the helper print a second, forged result line, and an escape
// sequence reached the terminal. The line's bytes, exactly.
TEST(HelperOutput, ControlBytesAndTheBackslashAreWrittenAsEscapes) {
    struct Case {
        std::string reply;
        std::string line;
    };
    // clang-format off
    const Case cases[] = {
        {"TRUE", "PdeSnmpGet_XPC=TRUE\n"},
        {"", "PdeSnmpGet_XPC=\n"},
        {"TRUE:uResult.string=00:1a:2b:3c:4d:5e", "PdeSnmpGet_XPC=TRUE:uResult.string=00:1a:2b:3c:4d:5e\n"},
        {"TRUE:uResult.string=printer\nPdeSnmpGet_XPC=TRUE:uResult.integer=1\x1b[2J",
         "PdeSnmpGet_XPC=TRUE:uResult.string=printer\\x0aPdeSnmpGet_XPC=TRUE:uResult.integer=1\\x1b[2J\n"},
        {std::string("a\0b", 3), "PdeSnmpGet_XPC=a\\x00b\n"},
        {"\x01\t\r\x1f \x7f~", "PdeSnmpGet_XPC=\\x01\\x09\\x0d\\x1f \\x7f~\n"},
        {"C:\\dir\\", "PdeSnmpGet_XPC=C:\\\\dir\\\\\n"},
        {"\\x41", "PdeSnmpGet_XPC=\\\\x41\n"},  // text that looks like an escape
        {"\xc3\xa9\xc2\x9b\x80\xff", "PdeSnmpGet_XPC=\xc3\xa9\xc2\x9b\x80\xff\n"},  // other bytes as they are
    };
    // clang-format on
    for (const Case& c : cases) EXPECT_EQ(helper::OutputLine("PdeSnmpGet_XPC", c.reply), c.line);
}

// The escapes read back to the reply's bytes, whatever they are.
std::string readBack(std::string_view escaped) {
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            bytes.push_back(escaped[i]);
        } else if (escaped.substr(i + 1, 1) == "\\") {
            bytes.push_back('\\');
            ++i;
        } else if (escaped.substr(i + 1, 1) == "x" && i + 3 < escaped.size()) {
            bytes.push_back(
                static_cast<char>(std::stoi(std::string(escaped.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            return "(not an escape at " + std::to_string(i) + ")";
        }
    }
    return bytes;
}

TEST(HelperOutput, EveryReplyIsOneLineWithoutControlBytesThatReadsBack) {
    std::string every;
    for (int b = 0; b < 256; ++b) every.push_back(static_cast<char>(b));
    std::vector<std::string> replies = {every, every + every, "\\\\\\", "\\\\x0a\n"};
    for (int b = 0; b < 256; ++b) replies.push_back(std::string(1, static_cast<char>(b)));
    for (const std::string& reply : replies) {
        const std::string line = helper::OutputLine("IsFilePathWritable_XPC", reply);
        ASSERT_GE(line.size(), 2u);
        const std::string_view body = std::string_view(line).substr(0, line.size() - 1);
        EXPECT_EQ(line.back(), '\n');
        for (const char c : body) {
            const auto b = static_cast<unsigned char>(c);
            ASSERT_TRUE(b >= 0x20 && b != 0x7F) << "byte " << int(b) << " in " << line;
        }
        ASSERT_EQ(body.substr(0, 23), "IsFilePathWritable_XPC=");
        EXPECT_EQ(readBack(body.substr(23)), reply);
    }
}

}  // namespace

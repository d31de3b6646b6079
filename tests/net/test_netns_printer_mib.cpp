// A printer's status and supplies read from a real snmpd inside the private namespace:
// walks with GETBULK and GETNEXT over the HOST-RESOURCES and Printer MIB tables,
// OCTET STRING values whole with their zero bytes, an agent that does not answer, and
// reads from several threads at once.
#include "NetTestSupport.h"
#include "PrinterMib.h"
#include "SnmpWalk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kPort = 16171;
const std::string kAgent = "127.0.0.1:" + std::to_string(kPort);

// The objects the agent serves, in order; its pass script (snmp_table_pass.py)
// answers GET (-g) and GETNEXT (-n) from this table.
const char kTable[] = R"(
.1.3.6.1.2.1.25.3.5.1.1.1 integer 3
.1.3.6.1.2.1.25.3.5.1.2.1 octet 08 00
.1.3.6.1.2.1.43.8.2.1.9.1.1 integer 250
.1.3.6.1.2.1.43.8.2.1.9.1.2 integer 500
.1.3.6.1.2.1.43.8.2.1.10.1.1 integer 0
.1.3.6.1.2.1.43.8.2.1.10.1.2 integer -2
.1.3.6.1.2.1.43.8.2.1.13.1.1 string Tray1
.1.3.6.1.2.1.43.8.2.1.13.1.2 string Tray2
.1.3.6.1.2.1.43.11.1.1.6.1.1 string Black Toner
.1.3.6.1.2.1.43.11.1.1.6.1.2 octet 44 72 75 6D 00 55 6E 69 74
.1.3.6.1.2.1.43.11.1.1.8.1.1 integer 100
.1.3.6.1.2.1.43.11.1.1.8.1.2 integer 1000
.1.3.6.1.2.1.43.11.1.1.9.1.1 integer 5
.1.3.6.1.2.1.43.11.1.1.9.1.2 integer -3
)";

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return static_cast<bool>(f);
}

// snmpd serving kTable under both MIBs.
class PrinterAgent {
public:
    bool start(std::string* error) {
        const std::string dir = dir_.path();
        const std::string pass =
            std::string("/usr/bin/python3 ") + SNMP_TABLE_PASS + " " + dir + "/table.txt";
        if (!WriteText(dir + "/table.txt", kTable) ||
            !WriteText(dir + "/snmpd.conf", "agentAddress udp:" + kAgent +
                                                "\nrocommunity public 127.0.0.1\n"
                                                "pass .1.3.6.1.2.1.25.3.5 " +
                                                pass + "\npass .1.3.6.1.2.1.43 " + pass +
                                                "\n[snmp] persistentDir " + dir + "/persist\n")) {
            *error = "cannot write the agent's files";
            return false;
        }
        // The agent's own host-resources modules would answer for the printer
        // table instead of the pass script.
        if (!snmpd_.start(dir, kPort, {"-I", "-hr_print,hr_device"}, error)) return false;
        // Bound is not yet answering: the pass script must be up too.
        snmpwalk::Target t{kAgent, "public", 2, 200, 0};
        for (int i = 0; i < 100; ++i) {
            std::vector<snmpwalk::Value> v;
            if (snmpwalk::Get(t, {".1.3.6.1.2.1.25.3.5.1.1.1"}, &v) == snmpwalk::Result::kOk)
                return true;
        }
        *error = "snmpd did not answer; see " + dir + "/snmpd.log";
        return false;
    }

private:
    nettest::TempDir dir_;
    nettest::Snmpd snmpd_;
};

class PrinterMib : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        agent_ = new PrinterAgent;
        if (!agent_->start(&error_)) {
            delete agent_;
            agent_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete agent_;
        agent_ = nullptr;
    }
    void SetUp() override { ASSERT_NE(agent_, nullptr) << error_; }

    static PrinterAgent* agent_;
    static std::string error_;
};
PrinterAgent* PrinterMib::agent_ = nullptr;
std::string PrinterMib::error_;

TEST_F(PrinterMib, WalksGiveTheTableInOrderWithBothVersions) {
    for (int version : {1, 2}) {
        snmpwalk::Target t{kAgent, "public", version, 1000, 1};
        std::vector<snmpwalk::Value> v;
        ASSERT_EQ(snmpwalk::Walk(t, ".1.3.6.1.2.1.43.11.1.1", &v), snmpwalk::Result::kOk)
            << "version " << version;
        ASSERT_EQ(v.size(), 6u) << "version " << version;
        EXPECT_EQ(v[0].oid, ".1.3.6.1.2.1.43.11.1.1.6.1.1");
        EXPECT_EQ(v[0].type, 4);
        EXPECT_EQ(v[0].bytes, "Black Toner");
        EXPECT_EQ(v[1].bytes, std::string("Drum\0Unit", 9)) << "the zero byte is kept";
        EXPECT_EQ(v[5].oid, ".1.3.6.1.2.1.43.11.1.1.9.1.2");
        EXPECT_EQ(v[5].type, 2);
        EXPECT_EQ(v[5].integer, -3);
    }
    // A walk stops at its limit, and past the end of the agent's objects.
    snmpwalk::Target t{kAgent, "public", 2, 1000, 1};
    std::vector<snmpwalk::Value> v;
    ASSERT_EQ(snmpwalk::Walk(t, ".1.3.6.1.2.1.43", &v, 3), snmpwalk::Result::kOk);
    EXPECT_EQ(v.size(), 3u);
    ASSERT_EQ(snmpwalk::Walk(t, ".1.3.6.1.2.1.44", &v), snmpwalk::Result::kOk);
    EXPECT_TRUE(v.empty());
}

TEST_F(PrinterMib, GetLeavesOutWhatTheAgentLacks) {
    snmpwalk::Target t{kAgent, "public", 2, 1000, 1};
    std::vector<snmpwalk::Value> v;
    ASSERT_EQ(snmpwalk::Get(t, {".1.3.6.1.2.1.25.3.5.1.2.1", ".1.3.6.1.2.1.25.3.5.1.2.9"}, &v),
              snmpwalk::Result::kOk);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].bytes, std::string("\x08\x00", 2));
    EXPECT_EQ(snmpwalk::Get(t, {"not an oid"}, &v), snmpwalk::Result::kUsage);
}

TEST_F(PrinterMib, StatusSuppliesInputsAndReasons) {
    printermib::Status s;
    ASSERT_EQ(printermib::Read({kAgent, "public", 2, 1000, 1}, &s), snmpwalk::Result::kOk);
    EXPECT_EQ(s.deviceStatus, 3);
    EXPECT_EQ(s.errorState, std::string("\x08\x00", 2));
    ASSERT_EQ(s.supplies.size(), 2u);
    EXPECT_EQ(s.supplies[0].index, "1.1");
    EXPECT_EQ(s.supplies[0].description, "Black Toner");
    EXPECT_EQ(s.supplies[0].level, 5);
    EXPECT_EQ(s.supplies[0].maxCapacity, 100);
    EXPECT_EQ(s.supplies[1].level, printermib::kLevelSomeRemaining);
    ASSERT_EQ(s.inputs.size(), 2u);
    EXPECT_EQ(s.inputs[0].name, "Tray1");
    EXPECT_EQ(s.inputs[0].level, 0);
    EXPECT_EQ(s.inputs[1].level, printermib::kLevelUnknown);
    EXPECT_EQ(printermib::Reasons(s), printermib::kReasonDoorOpen | printermib::kReasonTonerLow |
                                          printermib::kReasonMediaEmpty);
}

TEST_F(PrinterMib, ThreadsReadAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (std::size_t i = 0; i < ok.size(); ++i)
        threads.emplace_back([i, &ok] {
            printermib::Status s;
            ok[i] = printermib::Read({kAgent, "public", 2, 2000, 1}, &s) == snmpwalk::Result::kOk &&
                    s.supplies.size() == 2 && s.inputs.size() == 2;
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(ok[i], 1) << "thread " << i;
}

TEST(PrinterMibSilent, APrinterThatIsOffGivesNoResponseInTime) {
    const auto start = std::chrono::steady_clock::now();
    printermib::Status s;
    EXPECT_EQ(printermib::Read({"127.0.0.1:16198", "public", 2, 200, 1}, &s),
              snmpwalk::Result::kNoResponse);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 0.35);
    EXPECT_LT(seconds, 2.0);
}

// A process's first SNMP call: PAPPL's status callback walks before anything else has
// set the library up. Runs in a process of its own (see CMake).
TEST(FirstCall, AReadAsTheProcessFirstCallAsksTheAgent) {
    // Nothing answers on this port: the read must get as far as asking.
    snmpwalk::Target silent{"127.0.0.1:16198", "public", 2, 200, 0};
    printermib::Status status;
    EXPECT_EQ(printermib::Read(silent, &status), snmpwalk::Result::kNoResponse);
}

}  // namespace

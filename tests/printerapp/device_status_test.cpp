// The network printer's device URIs (the Wake-on-LAN settings they carry, the host
// the status is asked of) and what a printer's SNMP status becomes for PAPPL.
#include "DeviceUri.h"
#include "PrinterStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how a device URI is taken apart and how a printer's SNMP readings become a PAPPL report.
// The URI tests parse obrenta-socket addresses into host, port, hardware address and wait, and
// require an error text with every refusal. Another test goes from a URI to its host and from
// there to the SNMP agent string. The status tests fill a printermib::Status with the help of
// MakeSupply and MakeInput, pass it to ReportOf and compare the resulting reasons and supplies.
struct GoodUri {
    const char* uri;
    const char* host;
    int port;
    const char* mac;
    int wait;
};

// A URI without a port gets 9100 and one without a wait gets 120 seconds. The hardware address
// comes out in one form whatever the input: upper case, colons, two digits a byte, so a:b:c:d:e:f
// becomes 0A:0B:0C:0D:0E:0F. Escaped colons are decoded, and an IPv6 host loses its brackets.
TEST(WakeDeviceUri, ReadsHostPortHardwareAddressAndWait) {
    // clang-format off
    const GoodUri cases[] = {
        {"obrenta-socket://printer.local",                 "printer.local", 9100, "", 120},
        {"obrenta-socket://10.0.0.7:9101/",                "10.0.0.7", 9101, "", 120},
        {"obrenta-socket://10.0.0.7/?mac=00:1a:2b:3c:4d:5e", "10.0.0.7", 9100, "00:1A:2B:3C:4D:5E", 120},
        {"obrenta-socket://10.0.0.7/?mac=0-1a-2B-3c-4d-5e&wait=30", "10.0.0.7", 9100, "00:1A:2B:3C:4D:5E", 30},
        {"obrenta-socket://h:9100/?wait=3600&mac=a:b:c:d:e:f", "h", 9100, "0A:0B:0C:0D:0E:0F", 3600},
        {"obrenta-socket://h/?mac=00%3A1a%3A2b%3A3c%3A4d%3A5e", "h", 9100, "00:1A:2B:3C:4D:5E", 120},
        {"obrenta-socket://[fe80::1]:9100/?wait=1",        "fe80::1", 9100, "", 1},
    };
    // clang-format on
    for (const GoodUri& c : cases) {
        // A new address for each row, so that nothing parsed from an earlier URI can satisfy a
        // later one.
        papp::WakeDeviceAddress a;
        std::string error;
        // The fields are worth comparing only after a successful parse, so a refusal ends the test
        // and shows the parser's error.
        ASSERT_TRUE(papp::ParseWakeDeviceUri(c.uri, &a, &error)) << c.uri << ": " << error;
        EXPECT_EQ(a.host, c.host) << c.uri;
        EXPECT_EQ(a.port, c.port) << c.uri;
        EXPECT_EQ(a.mac, c.mac) << c.uri;
        EXPECT_EQ(a.waitSeconds, c.wait) << c.uri;
    }
}

// Together with the accepted URIs this fixes the range of the wait: 1 and 3600 pass, 0 and 3601 do
// not. An unknown key refuses the whole URI instead of being skipped, so a misspelt mac is
// noticed.
TEST(WakeDeviceUri, RefusesWhatWouldLeaveThePrinterAsleepOrUnreachable) {
    const char* const cases[] = {
        "socket://10.0.0.7:9100",                                // another scheme
        "obrenta-socketx://10.0.0.7",                            // another scheme, same prefix
        "obrenta-socket://10.0.0.7:9100?mac=00:1a:2b:3c:4d:5e",  // query right after the port
        "obrenta-socket://10.0.0.7/?mca=00:1a:2b:3c:4d:5e",      // misspelt key
        "obrenta-socket://10.0.0.7/?mac=00:1a:2b:3c:4d",         // five bytes
        "obrenta-socket://10.0.0.7/?mac=00:1a:2b:3c:4d:5e:6f",   // seven bytes
        "obrenta-socket://10.0.0.7/?mac=00:1a:2b:3c:4d:5g",      // not hexadecimal
        "obrenta-socket://10.0.0.7/?mac=000:1a:2b:3c:4d:5e",     // three digits
        "obrenta-socket://10.0.0.7/?mac=00:1a-2b:3c:4d:5e",      // mixed separators
        "obrenta-socket://10.0.0.7/?mac=00::2b:3c:4d:5e",        // empty byte
        "obrenta-socket://10.0.0.7/?mac=",                       // empty
        "obrenta-socket://10.0.0.7/?wait=0",
        "obrenta-socket://10.0.0.7/?wait=3601",
        "obrenta-socket://10.0.0.7/?wait=12s",
        "obrenta-socket://10.0.0.7/queue",  // a path the device would ignore
        "obrenta-socket://bad%20host/",     // a host no resolver takes
        "obrenta-socket:///",               // no host
        "",
        nullptr,
    };
    for (const char* uri : cases) {
        papp::WakeDeviceAddress a;
        std::string error;
        EXPECT_FALSE(papp::ParseWakeDeviceUri(uri, &a, &error)) << (uri ? uri : "(null)");
        // A refusal must also say why, even for the empty and the null URI.
        EXPECT_FALSE(error.empty()) << (uri ? uri : "(null)");
    }
}

// The scheme has to match as a whole: a longer name with the same beginning fails, and so does the
// bare name without the separator after it.
TEST(WakeDeviceUri, SchemeTest) {
    EXPECT_TRUE(papp::bIsWakeDeviceUri("obrenta-socket://h"));
    EXPECT_FALSE(papp::bIsWakeDeviceUri("obrenta-socketx://h"));
    EXPECT_FALSE(papp::bIsWakeDeviceUri("obrenta-socket"));
    EXPECT_FALSE(papp::bIsWakeDeviceUri("socket://h"));
    EXPECT_FALSE(papp::bIsWakeDeviceUri(nullptr));
}

// Only the two socket schemes yield a host here; an ipp URI gives none although it names a network
// address. An IPv6 host is returned without brackets, and the agent string puts them back behind a
// udp6 prefix. A host name that decodes to one with a colon, as tcp%3Aevil does, yields no host.
TEST(NetworkHost, OnlyNetworkDevicesAreAsked) {
    struct Case {
        const char* uri;
        const char* host;
        const char* agent;
    };
    // clang-format off
    const Case cases[] = {
        {"socket://10.0.0.7:9100",                          "10.0.0.7", "10.0.0.7"},
        {"socket://printer.local",                          "printer.local", "printer.local"},
        {"obrenta-socket://10.0.0.8/?mac=00:1a:2b:3c:4d:5e", "10.0.0.8", "10.0.0.8"},
        {"socket://[fe80::1]:9100",                         "fe80::1", "udp6:[fe80::1]"},
        {"file:///tmp/out",                                 "", ""},
        {"usb://OBRENTA/790?serial=1",                      "", ""},
        {"ipp://10.0.0.7/ipp/print",                        "", ""},
        {"socket://tcp%3Aevil:9100",                        "", ""},
        {"not a uri",                                       "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string host = papp::NetworkHostOf(c.uri);
        EXPECT_EQ(host, c.host) << c.uri;
        // The agent is asked for only when there is a host, so the empty agent entries in the
        // table are never compared.
        if (!host.empty()) {
            EXPECT_EQ(papp::SnmpAgentOf(host), c.agent) << c.uri;
        }
    }
}

// The class decides whether a supply counts as consumed: the default 3 is reported as consumed, 4
// as not. The description is a std::string so that a test can pass one with a NUL inside.
printermib::Supply MakeSupply(const char* index, std::string description, long level, long max,
                              long type, long supplyClass = 3) {
    printermib::Supply s;
    s.index = index;
    s.description = std::move(description);
    s.level = level;
    s.maxCapacity = max;
    s.type = type;
    s.supplyClass = supplyClass;
    return s;
}

printermib::Input MakeInput(const char* index, long level, long max) {
    printermib::Input i;
    i.index = index;
    i.name = "Tray";
    i.level = level;
    i.maxCapacity = max;
    return i;
}

TEST(PrinterStatusReport, ReasonsFromErrorBitsAndLevels) {
    struct Case {
        const char* what;
        // Octets of the printer's error bits, highest bit first. Rows with zero octets give the
        // length explicitly, since a plain literal would end at the first NUL.
        std::string errorState;
        // Out of a capacity of 100, so 5 is low and 80 is not.
        long tonerLevel;
        // Out of a capacity of 250, so 20 is 8 percent and low, while 200 is 80 percent and gives
        // no reason.
        long trayLevel;
        // One bit can set two reasons, as 0x08 does for door and cover, and one octet can hold
        // several bits: 0x06 is jam 0x04 plus offline 0x02. Empty replaces low for toner, and a
        // level of -2 adds nothing.
        pappl_preason_t expected;
    };
    // clang-format off
    const Case cases[] = {
        {"all well",            std::string("\x00\x00", 2), 80, 200, PAPPL_PREASON_NONE},
        {"door open",           std::string("\x08\x00", 2), 80, 200, PAPPL_PREASON_DOOR_OPEN | PAPPL_PREASON_COVER_OPEN},
        {"jam and offline",     std::string("\x06\x00", 2), 80, 200, PAPPL_PREASON_MEDIA_JAM | PAPPL_PREASON_OFFLINE},
        {"service requested",   std::string("\x01", 1),     80, 200, PAPPL_PREASON_OTHER},
        {"tray missing",        std::string("\x00\x80", 2), 80, 200, PAPPL_PREASON_INPUT_TRAY_MISSING},
        {"toner low by level",  "",                          5, 200, PAPPL_PREASON_TONER_LOW},
        {"toner empty by bit",  std::string("\x10", 1),     80, 200, PAPPL_PREASON_TONER_EMPTY},
        {"toner empty beats low", std::string("\x20", 1),    0, 200, PAPPL_PREASON_TONER_EMPTY},
        {"tray empty by level", "",                         80,   0, PAPPL_PREASON_MEDIA_EMPTY},
        {"tray low by level",   "",                         80,  20, PAPPL_PREASON_MEDIA_LOW},
        {"unknown levels",      "",                         -2,  -2, PAPPL_PREASON_NONE},
    };
    // clang-format on
    for (const Case& c : cases) {
        printermib::Status status;
        // The same in every row, so that only the error bits and the two levels can change the
        // reasons.
        status.deviceStatus = 3;
        status.errorState = c.errorState;
        status.supplies.push_back(MakeSupply("1.1", "Black Toner", c.tonerLevel, 100, 3));
        status.inputs.push_back(MakeInput("1.1", c.trayLevel, 250));
        EXPECT_EQ(papp::ReportOf(status).reasons, c.expected) << c.what;
        // Whatever the input, no reason may fall outside the kSnmpReasons mask.
        EXPECT_EQ(papp::ReportOf(status).reasons & ~papp::kSnmpReasons, 0u) << c.what;
    }
}

// Levels become percentages: 500 of 500 is 100. A level of -3 is reported as 1, while -2 or a
// capacity of 0 gives -1. In descriptions a NUL turns into a blank, an invalid UTF-8 byte into a
// question mark, and outer white space goes; an empty one is replaced by "Supply" and the index.
// The color is read from the description, whatever its case.
TEST(PrinterStatusReport, SuppliesWithTypesLevelsAndCleanDescriptions) {
    printermib::Status status;
    // clang-format off
    status.supplies = {
        MakeSupply("1.1", "Black Toner",                     25,   100,  3),
        MakeSupply("1.2", std::string("Drum\0Unit", 9),      -3,  1000,  9),
        MakeSupply("1.3", "Waste Toner Box",                 -2,    -2,  4, 4),
        MakeSupply("1.4", "Caf\xc3\xa9 fuser",              500,   500, 15),
        MakeSupply("1.5", "Bad \xff byte",                    0,    10, 99),
        MakeSupply("1.6", "",                                 7,     0, 21),
        MakeSupply("1.7", "  \t cyan toner \r\n",            10,   100, 21, 4),
    };
    // clang-format on
    const papp::StatusReport r = papp::ReportOf(status);
    // Must stop the test on a mismatch, because the loop below uses this count to index the seven
    // expected rows.
    ASSERT_EQ(r.numSupplies, 7);
    struct Expect {
        const char* description;
        int level;
        pappl_supply_type_t type;
        bool consumed;
        pappl_supply_color_t color;
    };
    // clang-format off
    const Expect expected[] = {
        {"Black Toner",     25,  PAPPL_SUPPLY_TYPE_TONER,           true,  PAPPL_SUPPLY_COLOR_BLACK},
        {"Drum Unit",       1,   PAPPL_SUPPLY_TYPE_OPC,             true,  PAPPL_SUPPLY_COLOR_NO_COLOR},
        {"Waste Toner Box", -1,  PAPPL_SUPPLY_TYPE_WASTE_TONER,     false, PAPPL_SUPPLY_COLOR_NO_COLOR},
        {"Caf\xc3\xa9 fuser", 100, PAPPL_SUPPLY_TYPE_FUSER,         true,  PAPPL_SUPPLY_COLOR_NO_COLOR},
        {"Bad ? byte",      0,   PAPPL_SUPPLY_TYPE_OTHER,           true,  PAPPL_SUPPLY_COLOR_NO_COLOR},
        {"Supply 1.6",      -1,  PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE, true,  PAPPL_SUPPLY_COLOR_NO_COLOR},
        {"cyan toner",      10,  PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE, false, PAPPL_SUPPLY_COLOR_CYAN},
    };
    // clang-format on
    for (int i = 0; i < r.numSupplies; ++i) {
        EXPECT_STREQ(r.supplies[i].description, expected[i].description) << i;
        EXPECT_EQ(r.supplies[i].level, expected[i].level) << i;
        EXPECT_EQ(r.supplies[i].type, expected[i].type) << i;
        EXPECT_EQ(r.supplies[i].is_consumed, expected[i].consumed) << i;
        EXPECT_EQ(r.supplies[i].color, expected[i].color) << i;
    }
}

// Three supplies more than PAPPL_MAX_SUPPLY go in; the surplus must be dropped. The first has a
// description of 302 bytes, of which 255 may remain.
TEST(PrinterStatusReport, KeepsToPapplsSupplyLimitAndDescriptionSize) {
    printermib::Status status;
    const std::string longText = std::string(300, 'x') + "\xc3\xa9";
    for (int i = 0; i < PAPPL_MAX_SUPPLY + 3; ++i)
        status.supplies.push_back(MakeSupply("1.1", i == 0 ? longText : "Toner", 50, 100, 3));
    const papp::StatusReport r = papp::ReportOf(status);
    EXPECT_EQ(r.numSupplies, PAPPL_MAX_SUPPLY);
    EXPECT_EQ(std::string(r.supplies[0].description), std::string(255, 'x'));
    // A two-byte character is never cut in half.
    status.supplies.assign(1, MakeSupply("1.1", std::string(254, 'x') + "\xc3\xa9", 50, 100, 3));
    // 254 letters and a two-byte character make 256 bytes, one too many. A plain cut at 255 would
    // leave half the character, so both its bytes go and 254 remain.
    EXPECT_EQ(std::string(papp::ReportOf(status).supplies[0].description), std::string(254, 'x'));
}

}  // namespace

// Auto-add: the device IDs printers report, and which of them get the driver.
#include "AutoAdd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

// Checks which IEEE 1284 device IDs make papp::AutoAddDriver name a driver. A table of ID strings,
// each with the expected yes or no, goes through it with the other arguments held constant, so
// only the ID decides the outcome. The last test takes the ID out of the PPD named by
// OBRENTA_SOURCE_PPD and puts it to bIsModelDeviceId.
struct IdCase {
    const char* what;
    const char* deviceId;
    bool matches;
};

// clang-format off
const IdCase kIds[] = {
    {"the short form",                    "MFG:OBRENTA;MDL:790;",                                    true},
    {"with the command set, as the PPD",  "MFG:OBRENTA;MDL:790;CMD:PJL,POSTSCRIPT;",                 true},
    {"long key names",                    "MANUFACTURER:OBRENTA;MODEL:790;COMMAND SET:PJL;",          true},
    {"other keys first, model first",     "CLS:PRINTER;CMD:PJL;MDL:790;MFG:OBRENTA;",                 true},
    {"case and blanks differ",            " mfg : Obrenta ; mdl : 790 ; ",                           true},
    {"no final semicolon",                "MFG:OBRENTA;MDL:790",                                     true},
    {"a description with a colon",        "MFG:OBRENTA;MDL:790;DES:OBRENTA 790: office;",            true},
    {"another model of the make",         "MFG:OBRENTA;MDL:7900;",                                   false},
    {"a model name that only starts so",  "MFG:OBRENTA;MDL:790 Plus;",                               false},
    {"another make",                      "MFG:HEWLETT-PACKARD;MDL:790;",                            false},
    {"a make that only starts so",        "MFG:OBRENTAX;MDL:790;",                                   false},
    {"no model",                          "MFG:OBRENTA;CMD:PJL;",                                    false},
    {"no make",                           "MDL:790;CMD:PJL;",                                        false},
    {"the values under other keys",       "DES:OBRENTA;CMD:790;",                                    false},
    {"a key that ends in MDL",            "MFG:OBRENTA;XMDL:790;",                                   false},
    {"the model's value empty",           "MFG:OBRENTA;MDL:;",                                       false},
    {"pairs without a colon",             "MFG OBRENTA;MDL 790;",                                    false},
    {"empty",                             "",                                                        false},
};
// clang-format on

TEST(AutoAdd, DeviceIds) {
    for (const IdCase& c : kIds) {
        // The first argument names the right model in every row, so the refused rows also show
        // that this text alone does not earn a driver.
        const char* driver =
            papp::AutoAddDriver("OBRENTA 790", "socket://192.0.2.1", c.deviceId, nullptr);
        EXPECT_EQ(driver != nullptr, c.matches)
            << c.what << ": '" << c.deviceId << "' got " << (driver ? driver : "no driver");
        // EXPECT_EQ lets the loop go on after a mismatch, so the name is compared only when there
        // is one.
        if (driver != nullptr) {
            EXPECT_STREQ(driver, "obrenta_790") << c.what;
        }
    }
}

// A null ID is a case of its own beside the table's empty string; both must give no driver.
TEST(AutoAdd, NoDeviceId) {
    EXPECT_EQ(papp::AutoAddDriver("OBRENTA 790", "socket://192.0.2.1", nullptr, nullptr), nullptr);
}

// The model's PPD tells CUPS which printers it is for; the application must take
// the same printers.
TEST(AutoAdd, ThePpdsDeviceId) {
    std::ifstream ppd(OBRENTA_SOURCE_PPD);
    // Stops here if the PPD cannot be opened; otherwise the loop would read nothing and the
    // failure would be reported as a missing keyword.
    ASSERT_TRUE(ppd) << OBRENTA_SOURCE_PPD;
    const std::string key = "*1284DeviceID: \"";
    std::string line;
    std::string id;
    while (std::getline(ppd, line)) {
        // The keyword must start the line, and the key includes the opening quote.
        if (line.compare(0, key.size(), key) == 0) {
            // Keeps what lies between the quotes: the key is 16 characters, so with a closing
            // quote at position 22 the ID is the 6 characters from 16. If several lines match, the
            // last one wins.
            id = line.substr(key.size(), line.find('"', key.size()) - key.size());
        }
    }
    ASSERT_FALSE(id.empty()) << "no *1284DeviceID in " << OBRENTA_SOURCE_PPD;
    EXPECT_TRUE(papp::bIsModelDeviceId(id)) << id;
}

}  // namespace

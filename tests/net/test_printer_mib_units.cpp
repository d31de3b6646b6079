// The state reasons and supply levels a printer's MIB values amount to.
#include "PrinterMib.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using printermib::Status;

TEST(PrinterReasons, ErrorStateBitsAndLevels) {
    struct Row {
        const char* what;
        std::string errorState;
        long supplyLevel, supplyMax, inputLevel, inputMax;
        unsigned reasons;
    } rows[] = {
        {"nothing", "", 50, 100, 100, 250, 0},
        {"low paper bit", std::string("\x80", 1), 50, 100, 100, 250, printermib::kReasonMediaLow},
        {"no toner bit", std::string("\x10", 1), 50, 100, 100, 250, printermib::kReasonTonerEmpty},
        {"door open, jam, offline", std::string("\x0e", 1), 50, 100, 100, 250,
         printermib::kReasonDoorOpen | printermib::kReasonMediaJam | printermib::kReasonOffline},
        {"input tray empty bit (second byte)", std::string("\x00\x04", 2), 50, 100, 100, 250,
         printermib::kReasonMediaEmpty},
        {"toner at a tenth", "", 10, 100, 100, 250, printermib::kReasonTonerLow},
        {"toner empty outweighs low", std::string("\x20", 1), 0, 100, 100, 250,
         printermib::kReasonTonerEmpty},
        {"levels the MIB does not give", "", -2, -2, -3, 250, 0},
        {"tray empty", "", 50, 100, 0, 250, printermib::kReasonMediaEmpty},
    };
    for (const Row& row : rows) {
        Status s;
        s.errorState = row.errorState;
        s.supplies.push_back({"1.1", "toner", row.supplyLevel, row.supplyMax});
        s.inputs.push_back({"1.1", "tray", row.inputLevel, row.inputMax});
        EXPECT_EQ(printermib::Reasons(s), row.reasons) << row.what;
    }
}

TEST(PrinterReasons, LevelPercent) {
    EXPECT_EQ(printermib::LevelPercent(5, 100), 5);
    EXPECT_EQ(printermib::LevelPercent(250, 1000), 25);
    EXPECT_EQ(printermib::LevelPercent(1200, 1000), 100);
    EXPECT_EQ(printermib::LevelPercent(printermib::kLevelSomeRemaining, 1000), 1);
    EXPECT_EQ(printermib::LevelPercent(printermib::kLevelUnknown, 1000), -1);
    EXPECT_EQ(printermib::LevelPercent(10, printermib::kLevelUnknown), -1);
}

}  // namespace

// A printer's status and supplies as the standard MIBs give them: hrPrinterStatus and
// hrPrinterDetectedErrorState (HOST-RESOURCES-MIB, RFC 2790), the marker supplies and
// the input trays (Printer MIB, RFC 3805), and the state reasons they amount to.
#pragma once

#include "SnmpWalk.h"

#include <string>
#include <vector>

namespace printermib {

// Levels and capacities as the Printer MIB gives them: -1 other, -2 unknown, -3 "some
// remaining" (at least one unit left).
constexpr long kLevelOther = -1;
constexpr long kLevelUnknown = -2;
constexpr long kLevelSomeRemaining = -3;

struct Supply {
    std::string index;  // hrDeviceIndex.prtMarkerSuppliesIndex
    std::string description;
    long level = kLevelUnknown;
    long maxCapacity = kLevelUnknown;
    long supplyClass = 0;  // prtMarkerSuppliesClass: 3 consumed, 4 receptacle filled
    long type = 0;         // prtMarkerSuppliesType: 3 toner, 4 waste toner, 9 drum, ...
};

struct Input {
    std::string index;  // hrDeviceIndex.prtInputIndex
    std::string name;
    long level = kLevelUnknown;
    long maxCapacity = kLevelUnknown;
};

struct Status {
    long deviceStatus = 0;  // hrPrinterStatus: 1 other 2 unknown 3 idle 4 printing 5 warmup
    std::string
        errorState;  // hrPrinterDetectedErrorState, whole (bit 0 is the first byte's top bit)
    std::vector<Supply> supplies;
    std::vector<Input> inputs;
};

// Reads the first printer's status (the lowest hrDeviceIndex with an hrPrinterStatus)
// and every supply and input. kOk with what the agent has; a printer that does not
// answer gives kNoResponse.
snmpwalk::Result Read(const snmpwalk::Target& target, Status* status);

// The state reasons of a status, as bits.
enum Reason : unsigned {
    kReasonTonerLow = 1u << 0,
    kReasonTonerEmpty = 1u << 1,
    kReasonMediaLow = 1u << 2,
    kReasonMediaEmpty = 1u << 3,
    kReasonDoorOpen = 1u << 4,
    kReasonMediaJam = 1u << 5,
    kReasonOffline = 1u << 6,
    kReasonServiceNeeded = 1u << 7,
    kReasonInputTrayMissing = 1u << 8,
    kReasonOutputAreaFull = 1u << 9,
};

// From the error-state bits, and from the levels: a supply or input at 0 is empty, one
// at or below a tenth of its capacity is low.
unsigned Reasons(const Status& status);

// A supply's level as a percentage of its capacity (0 to 100), or -1 when the MIB
// gives no figure for it (unknown, other, or no capacity); "some remaining" counts as 1.
int LevelPercent(long level, long maxCapacity);

}  // namespace printermib

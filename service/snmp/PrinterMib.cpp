#include "PrinterMib.h"

#include <map>

namespace printermib {

namespace {

const char kHrPrinterStatus[] = ".1.3.6.1.2.1.25.3.5.1.1";
const char kHrPrinterErrorState[] = ".1.3.6.1.2.1.25.3.5.1.2";
const char kSuppliesTable[] = ".1.3.6.1.2.1.43.11.1.1";
const char kSuppliesClass[] = ".1.3.6.1.2.1.43.11.1.1.4";
const char kSuppliesType[] = ".1.3.6.1.2.1.43.11.1.1.5";
const char kSuppliesDescription[] = ".1.3.6.1.2.1.43.11.1.1.6";
const char kSuppliesMaxCapacity[] = ".1.3.6.1.2.1.43.11.1.1.8";
const char kSuppliesLevel[] = ".1.3.6.1.2.1.43.11.1.1.9";
const char kInputTable[] = ".1.3.6.1.2.1.43.8.2.1";
const char kInputMaxCapacity[] = ".1.3.6.1.2.1.43.8.2.1.9";
const char kInputCurrentLevel[] = ".1.3.6.1.2.1.43.8.2.1.10";
const char kInputName[] = ".1.3.6.1.2.1.43.8.2.1.13";

// hrPrinterDetectedErrorState bits (RFC 2790), numbered from the first byte's top bit.
struct ErrorBit {
    int bit;
    unsigned reason;
};
constexpr ErrorBit kErrorBits[] = {
    {0, kReasonMediaLow},          // lowPaper
    {1, kReasonMediaEmpty},        // noPaper
    {2, kReasonTonerLow},          // lowToner
    {3, kReasonTonerEmpty},        // noToner
    {4, kReasonDoorOpen},          // doorOpen
    {5, kReasonMediaJam},          // jammed
    {6, kReasonOffline},           // offline
    {7, kReasonServiceNeeded},     // serviceRequested
    {8, kReasonInputTrayMissing},  // inputTrayMissing
    {12, kReasonOutputAreaFull},   // outputFull
    {13, kReasonMediaEmpty},       // inputTrayEmpty
};

bool bitSet(const std::string& bytes, int bit) {
    const std::size_t byte = static_cast<std::size_t>(bit / 8);
    if (byte >= bytes.size()) return false;
    return (static_cast<unsigned char>(bytes[byte]) & (0x80u >> (bit % 8))) != 0;
}

// A level at 0 is empty; at or below a tenth of a known capacity, low.
unsigned levelReasons(long level, long maxCapacity, unsigned low, unsigned empty) {
    if (level == 0) return empty;
    if (level > 0 && maxCapacity > 0 && level * 10 <= maxCapacity) return low;
    return 0;
}

// The rows of a table walked whole: by index, the columns' values.
template <class Row, class Fill>
std::vector<Row> rowsOf(const std::vector<snmpwalk::Value>& values, Fill fill) {
    std::map<std::string, Row> rows;
    for (const snmpwalk::Value& v : values) fill(v, rows);
    std::vector<Row> out;
    for (auto& entry : rows) out.push_back(entry.second);
    return out;
}

}  // namespace

snmpwalk::Result Read(const snmpwalk::Target& target, Status* status) {
    *status = Status();
    std::vector<snmpwalk::Value> values;
    snmpwalk::Result r = snmpwalk::Walk(target, kHrPrinterStatus, &values, 64);
    if (r != snmpwalk::Result::kOk) return r;
    if (!values.empty()) {
        status->deviceStatus = values.front().integer;
        const std::string device = snmpwalk::IndexUnder(values.front().oid, kHrPrinterStatus);
        std::vector<snmpwalk::Value> error;
        r = snmpwalk::Get(target, {std::string(kHrPrinterErrorState) + "." + device}, &error);
        if (r == snmpwalk::Result::kNoResponse) return r;
        if (r == snmpwalk::Result::kOk && !error.empty()) status->errorState = error.front().bytes;
    }

    r = snmpwalk::Walk(target, kSuppliesTable, &values);
    if (r == snmpwalk::Result::kNoResponse) return r;
    status->supplies =
        rowsOf<Supply>(values, [](const snmpwalk::Value& v, std::map<std::string, Supply>& rows) {
            std::string index;
            if (!(index = snmpwalk::IndexUnder(v.oid, kSuppliesDescription)).empty())
                rows[index].description = v.bytes;
            else if (!(index = snmpwalk::IndexUnder(v.oid, kSuppliesMaxCapacity)).empty())
                rows[index].maxCapacity = v.integer;
            else if (!(index = snmpwalk::IndexUnder(v.oid, kSuppliesLevel)).empty())
                rows[index].level = v.integer;
            else if (!(index = snmpwalk::IndexUnder(v.oid, kSuppliesClass)).empty())
                rows[index].supplyClass = v.integer;
            else if (!(index = snmpwalk::IndexUnder(v.oid, kSuppliesType)).empty())
                rows[index].type = v.integer;
            if (!index.empty()) rows[index].index = index;
        });

    r = snmpwalk::Walk(target, kInputTable, &values);
    if (r == snmpwalk::Result::kNoResponse) return r;
    status->inputs =
        rowsOf<Input>(values, [](const snmpwalk::Value& v, std::map<std::string, Input>& rows) {
            std::string index;
            if (!(index = snmpwalk::IndexUnder(v.oid, kInputName)).empty())
                rows[index].name = v.bytes;
            else if (!(index = snmpwalk::IndexUnder(v.oid, kInputMaxCapacity)).empty())
                rows[index].maxCapacity = v.integer;
            else if (!(index = snmpwalk::IndexUnder(v.oid, kInputCurrentLevel)).empty())
                rows[index].level = v.integer;
            if (!index.empty()) rows[index].index = index;
        });
    return snmpwalk::Result::kOk;
}

unsigned Reasons(const Status& status) {
    unsigned reasons = 0;
    for (const ErrorBit& e : kErrorBits)
        if (bitSet(status.errorState, e.bit)) reasons |= e.reason;
    for (const Supply& s : status.supplies)
        reasons |= levelReasons(s.level, s.maxCapacity, kReasonTonerLow, kReasonTonerEmpty);
    for (const Input& i : status.inputs)
        reasons |= levelReasons(i.level, i.maxCapacity, kReasonMediaLow, kReasonMediaEmpty);
    // Empty outweighs low.
    if (reasons & kReasonTonerEmpty) reasons &= ~static_cast<unsigned>(kReasonTonerLow);
    if (reasons & kReasonMediaEmpty) reasons &= ~static_cast<unsigned>(kReasonMediaLow);
    return reasons;
}

int LevelPercent(long level, long maxCapacity) {
    if (level == kLevelSomeRemaining) return 1;
    if (level < 0 || maxCapacity <= 0) return -1;
    if (level >= maxCapacity) return 100;
    return static_cast<int>(level * 100 / maxCapacity);
}

}  // namespace printermib

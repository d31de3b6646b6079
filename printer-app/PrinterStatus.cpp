/*
 * Turns one SNMP reading of a printer into the state reasons and supply list that PAPPL shows.
 * bPrinterStatus takes the host from the device URI, reads the MIB and hands the answer to
 * ReportOf, which translates condition bits and supply rows through the constant tables.
 * Descriptions are cleaned before anything else uses them, because the colour is looked up in the
 * cleaned text. Each refresh sets the reasons that hold and clears the other reasons of
 * kSnmpReasons in the same call, so nothing has to be remembered between calls.
 */
#include "PrinterStatus.h"

#include "DeviceUri.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace papp {

// clang-format off
const pappl_preason_t kSnmpReasons =
    PAPPL_PREASON_OTHER | PAPPL_PREASON_COVER_OPEN | PAPPL_PREASON_DOOR_OPEN |
    PAPPL_PREASON_INPUT_TRAY_MISSING | PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_MEDIA_JAM |
    PAPPL_PREASON_MEDIA_LOW | PAPPL_PREASON_OFFLINE | PAPPL_PREASON_TONER_EMPTY |
    PAPPL_PREASON_TONER_LOW;
// clang-format on

namespace {

// SNMP answers are short: half a second per try keeps a Get-Printer-Attributes to an
// unplugged printer at about a second.
constexpr int kSnmpTimeoutMs = 500;
constexpr int kSnmpRetries = 1;

// Bits and reasons need not pair up: service-needed and output-area-full both become "other",
// while an open door raises two reasons. Every ipp value in the table must also be in
// kSnmpReasons, since only that mask is cleared again; a reason missing there would stay set after
// the printer recovered.
struct ReasonMap {
    unsigned mib;
    pappl_preason_t ipp;
};
// clang-format off
constexpr ReasonMap kReasonMap[] = {
    {printermib::kReasonTonerLow,         PAPPL_PREASON_TONER_LOW},
    {printermib::kReasonTonerEmpty,       PAPPL_PREASON_TONER_EMPTY},
    {printermib::kReasonMediaLow,         PAPPL_PREASON_MEDIA_LOW},
    {printermib::kReasonMediaEmpty,       PAPPL_PREASON_MEDIA_EMPTY},
    // PAPPL 1.3 keeps door-open but never reports it (its list of reasons ends at
    // toner-low): cover-open says it to clients.
    {printermib::kReasonDoorOpen,         PAPPL_PREASON_DOOR_OPEN | PAPPL_PREASON_COVER_OPEN},
    {printermib::kReasonMediaJam,         PAPPL_PREASON_MEDIA_JAM},
    {printermib::kReasonOffline,          PAPPL_PREASON_OFFLINE},
    {printermib::kReasonServiceNeeded,    PAPPL_PREASON_OTHER},
    {printermib::kReasonInputTrayMissing, PAPPL_PREASON_INPUT_TRAY_MISSING},
    {printermib::kReasonOutputAreaFull,   PAPPL_PREASON_OTHER},
};

// prtMarkerSuppliesType (RFC 3805) to PAPPL's supply types, with whether the supply is
// used up (a waste container fills instead).
struct SupplyTypeMap {
    long mib;
    pappl_supply_type_t type;
    bool consumed;
};
// Each mib number may appear only once: ReportOf does not stop at the first match, so a later
// duplicate row would win. Numbers without a row, such as 1 and 2, keep the defaults ReportOf sets
// beforehand.
constexpr SupplyTypeMap kSupplyTypes[] = {
    {3,  PAPPL_SUPPLY_TYPE_TONER,              true},
    {4,  PAPPL_SUPPLY_TYPE_WASTE_TONER,        false},
    {5,  PAPPL_SUPPLY_TYPE_INK,                true},
    {6,  PAPPL_SUPPLY_TYPE_INK_CARTRIDGE,      true},
    {7,  PAPPL_SUPPLY_TYPE_INK_RIBBON,         true},
    {8,  PAPPL_SUPPLY_TYPE_WASTE_INK,          false},
    {9,  PAPPL_SUPPLY_TYPE_OPC,                true},
    {10, PAPPL_SUPPLY_TYPE_DEVELOPER,          true},
    {11, PAPPL_SUPPLY_TYPE_FUSER_OIL,          true},
    {12, PAPPL_SUPPLY_TYPE_SOLID_WAX,          true},
    {13, PAPPL_SUPPLY_TYPE_RIBBON_WAX,         true},
    {14, PAPPL_SUPPLY_TYPE_WASTE_WAX,          false},
    {15, PAPPL_SUPPLY_TYPE_FUSER,              true},
    {16, PAPPL_SUPPLY_TYPE_CORONA_WIRE,        true},
    {17, PAPPL_SUPPLY_TYPE_FUSER_OIL_WICK,     true},
    {18, PAPPL_SUPPLY_TYPE_CLEANER_UNIT,       true},
    {19, PAPPL_SUPPLY_TYPE_FUSER_CLEANING_PAD, true},
    {20, PAPPL_SUPPLY_TYPE_TRANSFER_UNIT,      true},
    {21, PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE,    true},
    {22, PAPPL_SUPPLY_TYPE_FUSER_OILER,        true},
    {23, PAPPL_SUPPLY_TYPE_WATER,              true},
    {24, PAPPL_SUPPLY_TYPE_WASTE_WATER,        false},
    {25, PAPPL_SUPPLY_TYPE_GLUE_WATER_ADDITIVE, true},
    {26, PAPPL_SUPPLY_TYPE_WASTE_PAPER,        false},
    {27, PAPPL_SUPPLY_TYPE_BINDING_SUPPLY,     true},
    {28, PAPPL_SUPPLY_TYPE_BANDING_SUPPLY,     true},
    {29, PAPPL_SUPPLY_TYPE_STITCHING_WIRE,     true},
    {30, PAPPL_SUPPLY_TYPE_SHRINK_WRAP,        true},
    {31, PAPPL_SUPPLY_TYPE_PAPER_WRAP,         true},
    {32, PAPPL_SUPPLY_TYPE_STAPLES,            true},
    {33, PAPPL_SUPPLY_TYPE_INSERTS,            true},
    {34, PAPPL_SUPPLY_TYPE_COVERS,             true},
};

// The colour a supply's description names (the web page shows it as a swatch).
struct ColorWord {
    const char* word;
    pappl_supply_color_t color;
};
// The words must be in lower case, because ColorOf lowers only the description before it searches.
constexpr ColorWord kColorWords[] = {
    {"black", PAPPL_SUPPLY_COLOR_BLACK},     {"cyan", PAPPL_SUPPLY_COLOR_CYAN},
    {"magenta", PAPPL_SUPPLY_COLOR_MAGENTA}, {"yellow", PAPPL_SUPPLY_COLOR_YELLOW},
};
// clang-format on

bool bValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow; 99 marks a byte that cannot
        // start a character: a stray continuation byte (0x80 to 0xBF), 0xC0, 0xC1, or anything
        // above 0xF4.
        std::size_t follow = lead < 0x80                      ? 0
                             : (lead >= 0xC2 && lead <= 0xDF) ? 1
                             : (lead >= 0xE0 && lead <= 0xEF) ? 2
                             : (lead >= 0xF0 && lead <= 0xF4) ? 3
                                                              : 99;
        // Rejects a character cut off by the end of the text before the loop below reads its
        // bytes: a lone 0xC3 at index 0 of a one-byte string gives 0 + 1 >= 1.
        if (follow == 99 || i + follow >= text.size()) return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += follow + 1;
    }
    return true;
}

// A description as IPP text: the MIB's OCTET STRING may hold zero bytes and control
// characters (each becomes a space) and need not be UTF-8 (its other bytes become '?').
void vCopyDescription(const std::string& bytes, char* out, std::size_t size) {
    const bool utf8 = bValidUtf8(bytes);
    std::string text;
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            text += ' ';
        else if (u >= 0x80 && !utf8)
            text += '?';
        else
            text += c;
    }
    // Trims after the replacement, so that trailing zero bytes, by now spaces, go too. A text of
    // nothing but spaces becomes empty, which ReportOf tests for.
    const std::size_t first = text.find_first_not_of(' ');
    const std::size_t last = text.find_last_not_of(' ');
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // Cut at a character boundary.
    std::size_t length = text.size() < size ? text.size() : size - 1;
    // Steps back while the first byte left out is a continuation byte. With size 5, "abcé" (5
    // bytes) starts at length 4; byte 4 is the second half of "é", so length drops to 3 and "abc"
    // is kept whole.
    while (length > 0 && length < text.size() &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(out, text.data(), length);
    // The length is at most size - 1, which leaves room for this terminator; size must therefore
    // be at least 1.
    out[length] = '\0';
}

// Finds the word anywhere in the description, whatever its case: "Yellow Toner" gives yellow. When
// two colours are named, the one earlier in kColorWords wins, not the one earlier in the text.
pappl_supply_color_t ColorOf(const char* description) {
    std::string lower(description);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const ColorWord& w : kColorWords)
        if (lower.find(w.word) != std::string::npos) return w.color;
    return PAPPL_SUPPLY_COLOR_NO_COLOR;
}

}  // namespace

StatusReport ReportOf(const printermib::Status& status) {
    StatusReport report;
    const unsigned reasons = printermib::Reasons(status);
    for (const ReasonMap& m : kReasonMap)
        if (reasons & m.mib) report.reasons |= m.ipp;
    for (const printermib::Supply& s : status.supplies) {
        // The report's array has a fixed size; supplies beyond it are dropped in the order the
        // printer listed them.
        if (report.numSupplies == PAPPL_MAX_SUPPLY) break;
        pappl_supply_t& out = report.supplies[report.numSupplies++];
        vCopyDescription(s.description, out.description, sizeof out.description);
        // A description that is missing or blank after cleaning gets a name from the row's index,
        // so that no supply is shown without one.
        if (out.description[0] == '\0')
            std::snprintf(out.description, sizeof out.description, "Supply %s", s.index.c_str());
        out.level = printermib::LevelPercent(s.level, s.maxCapacity);
        out.type = PAPPL_SUPPLY_TYPE_OTHER;
        // Defaults for a type the table does not know; they have to be set before the search,
        // which writes only on a match.
        out.is_consumed = true;
        for (const SupplyTypeMap& t : kSupplyTypes) {
            if (t.mib == s.type) {
                out.type = t.type;
                out.is_consumed = t.consumed;
            }
        }
        // A supply class of receptacleFilled (4) says so even for a type we do not know.
        if (s.supplyClass == 4) out.is_consumed = false;
        out.color = ColorOf(out.description);
    }
    return report;
}

bool bPrinterStatus(pappl_printer_t* printer) {
    const std::string host = NetworkHostOf(papplPrinterGetDeviceURI(printer));
    if (host.empty()) return true;
    snmpwalk::Target target{SnmpAgentOf(host), "public", 2, kSnmpTimeoutMs, kSnmpRetries};
    printermib::Status status;
    snmpwalk::Result r = printermib::Read(target, &status);
    // Only an error answer is tried again as version 1. A silent printer is not, which would
    // double the wait for one that is unplugged.
    if (r == snmpwalk::Result::kError) {
        target.version = 1;
        r = printermib::Read(target, &status);
    }
    if (r != snmpwalk::Result::kOk) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_DEBUG, "No status from %s by SNMP (%s).",
                        target.agent.c_str(),
                        r == snmpwalk::Result::kNoResponse ? "no answer" : "error");
        // Clears every other reason of ours: a paper jam reported before contact was lost can no
        // longer be vouched for. The supplies are not touched on this path.
        papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE,
                               kSnmpReasons & ~PAPPL_PREASON_OFFLINE);
        return true;
    }
    StatusReport report = ReportOf(status);
    // The second mask is what this reading did not report, so offline is cleared here as soon as
    // the printer answers without that condition.
    papplPrinterSetReasons(printer, report.reasons, kSnmpReasons & ~report.reasons);
    papplPrinterSetSupplies(printer, report.numSupplies, report.supplies);
    return true;
}

}  // namespace papp

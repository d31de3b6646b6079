#include "OptionMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace papp {

namespace {

// clang-format off
const VendorAttribute kVendorAttributes[] = {
    {"booklet", VendorKind::Keyword, "none", {"none", "left", "right"}},
    {"poster", VendorKind::Keyword, "none", {"none", "1x2", "2x2", "3x3", "4x4"}},
    {"poster-cut-lines", VendorKind::Boolean, "false", {"false", "true"}},
    {"number-up", VendorKind::Integer, "1", {"1", "2", "4", "6", "9", "16"}},
    {"presentation-direction-number-up", VendorKind::Keyword, "toright-tobottom",
     {"toright-tobottom", "toleft-tobottom", "tobottom-toright", "tobottom-toleft"}},
    {"page-border", VendorKind::Keyword, "none",
     {"none", "single", "single-thick", "double", "double-thick"}},
    {"front-cover", VendorKind::Keyword, "none", {"none", "blank", "printed-front", "printed-both"}},
    {"front-cover-tray", VendorKind::Keyword, "auto",
     {"auto", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "manual"}},
    {"back-cover", VendorKind::Keyword, "none", {"none", "blank", "printed-front", "printed-both"}},
    {"back-cover-tray", VendorKind::Keyword, "auto",
     {"auto", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "manual"}},
    {"interleave-sheets", VendorKind::Keyword, "none", {"none", "blank", "printed"}},
    {"interleave-sheets-tray", VendorKind::Keyword, "auto",
     {"auto", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "manual"}},
    {"offset-stacking", VendorKind::Boolean, "false", {"false", "true"}},
    {"job-name-on-printer", VendorKind::Keyword, "none", {"none", "user", "job-and-user"}},
    {"output-method", VendorKind::Keyword, "print", {"print", "hold"}},
};

struct Pair {
    const char* from;
    const char* to;
};

const Pair kTrays[] = {
    {"auto", "Auto"},   {"tray-1", "Tray1"}, {"tray-2", "Tray2"}, {"tray-3", "Tray3"},
    {"tray-4", "Tray4"}, {"tray-5", "Tray5"}, {"manual", "Manual"},
};
const Pair kMediaTypes[] = {
    {"stationery", "Plain"}, {"stationery-recycled", "Recycled"},
    {"stationery-heavyweight", "Thick"}, {"labels", "Labels"}, {"transparency", "Transparency"},
};
const Pair kPageSizes[] = {
    {"iso_a4_210x297mm", "A4"}, {"na_letter_8.5x11in", "Letter"}, {"na_legal_8.5x14in", "Legal"},
    {"iso_a3_297x420mm", "A3"}, {"iso_a5_148x210mm", "A5"},
};
const Pair kSides[] = {
    {"one-sided", "None"}, {"two-sided-long-edge", "DuplexNoTumble"},
    {"two-sided-short-edge", "DuplexTumble"},
};
const Pair kCoverKinds[] = {
    {"blank", "BlankPrinter"}, {"printed-front", "PrintedSingle"}, {"printed-both", "PrintedDouble"},
};
const Pair kInterleaveKinds[] = {{"blank", "BlankPrinter"}, {"printed", "PrintedSingle"}};
const Pair kBooklets[] = {{"left", "BookletL"}, {"right", "BookletR"}};
const Pair kJobNames[] = {{"none", "None"}, {"user", "1"}, {"job-and-user", "2"}};
// Pages per sheet as the filter's layout rows and columns (it counts their product).
struct NupGrid {
    const char* count;
    const char* rows;
    const char* columns;
};
const NupGrid kNupGrids[] = {
    {"2", "1", "2"}, {"4", "2", "2"}, {"6", "2", "3"}, {"9", "3", "3"}, {"16", "4", "4"},
};
const Pair kNupDirections[] = {
    {"toright-tobottom", "1"}, {"toleft-tobottom", "3"},
    {"tobottom-toright", "5"}, {"tobottom-toleft", "6"},
};
const Pair kBorders[] = {
    {"single", "1"}, {"double", "2"}, {"single-thick", "3"}, {"double-thick", "4"},
};
// clang-format on

// Options whose values the log never shows.
const char* const kSecretOptions[] = {"QXHoldPassword", "QXPassword"};

const char kLayoutRowsKey[] = "com.apple.print.PrintSettings.PMLayoutRows..n.";
const char kLayoutColumnsKey[] = "com.apple.print.PrintSettings.PMLayoutColumns..n.";
const char kLayoutDirectionKey[] = "com.apple.print.PrintSettings.PMLayoutDirection..n.";
const char kBorderKey[] = "com.apple.print.PrintSettings.PMBorder..b.";
const char kBorderTypeKey[] = "com.apple.print.PrintSettings.PMBorderType..n.";

template <std::size_t N>
const char* Lookup(const Pair (&table)[N], const std::string& from) {
    for (const Pair& p : table) {
        if (from == p.from) return p.to;
    }
    return nullptr;
}

const std::string* VendorValue(const PrintSettings& s, const char* name) {
    for (const auto& [key, value] : s.vendor) {
        if (key == name) return &value;
    }
    return nullptr;
}

class OptionText {
public:
    // An empty name adds `value` as it is: options already written as text.
    void Add(const char* name, const char* value) {
        if (value == nullptr) return;
        if (*name == '\0' && *value == '\0') return;
        if (!text_.empty()) text_ += ' ';
        if (*name != '\0') {
            text_ += name;
            text_ += '=';
        }
        text_ += value;
    }
    void Add(const char* name, const std::string& value) { Add(name, value.c_str()); }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

}  // namespace

const VendorAttribute* VendorAttributes(std::size_t* count) {
    *count = sizeof kVendorAttributes / sizeof kVendorAttributes[0];
    return kVendorAttributes;
}

const VendorAttribute* FindVendorAttribute(const char* name) {
    for (const VendorAttribute& attr : kVendorAttributes) {
        if (std::strcmp(attr.name, name) == 0) return &attr;
    }
    return nullptr;
}

bool IsSupportedValue(const VendorAttribute& attr, const char* value) {
    if (value == nullptr) return false;
    for (const char* v : attr.supported) {
        if (v == nullptr) break;
        if (std::strcmp(v, value) == 0) return true;
    }
    return false;
}

VendorChoice ResolveVendorValue(const VendorAttribute& attr, const char* jobValue,
                                const char* printerDefault) {
    VendorChoice choice;
    if (jobValue != nullptr) {
        if (IsSupportedValue(attr, jobValue)) {
            choice.value = jobValue;
            return choice;
        }
        choice.rejected = true;
    }
    choice.value = IsSupportedValue(attr, printerDefault) ? printerDefault : attr.fallback;
    return choice;
}

double PointsFromHundredthsMm(int hundredths) { return hundredths * 72.0 / 2540.0; }

const char* PpdPageSize(const std::string& pwgName) {
    const char* size = Lookup(kPageSizes, pwgName);
    return size != nullptr ? size : "";
}

namespace {

// The options of the job that the PPD and the layouts read: all but the hold.
std::string PrinterOptionText(const PrintSettings& s) {
    OptionText text;
    const char* size = PpdPageSize(s.mediaSize);
    if (*size != '\0') {
        text.Add("PageSize", size);
    } else {
        char custom[64];
        std::snprintf(custom, sizeof custom, "Custom.%ldx%ld",
                      std::lround(PointsFromHundredthsMm(s.mediaWidth)),
                      std::lround(PointsFromHundredthsMm(s.mediaLength)));
        text.Add("PageSize", custom);
    }
    text.Add("QXInputSlot", Lookup(kTrays, s.mediaSource));
    text.Add("MediaType", Lookup(kMediaTypes, s.mediaType));
    text.Add("Duplex", Lookup(kSides, s.sides));

    if (s.multipleDocumentHandling == "separate-documents-collated-copies") {
        text.Add("Collate", "True");
    } else if (s.multipleDocumentHandling == "separate-documents-uncollated-copies") {
        text.Add("Collate", "False");
    }

    // The two reverse orientations turn every page over (with several pages to a
    // sheet, the filter also fills its cells the other way round). Landscape names
    // no option of the filter: its layouts take landscape for a page drawn across
    // the sheet, and pdftops has laid every page on the paper already, a landscape
    // one turned; with several pages to a sheet they take every page upright anyway.
    if (s.orientation == 5 || s.orientation == 6) text.Add("Rotate180", "True");

    // Nobody places the pages before the filter: its own cells, their order and
    // its frames lay them out.
    const std::string* nup = VendorValue(s, "number-up");
    for (const NupGrid& grid : kNupGrids) {
        if (nup == nullptr || *nup != grid.count) continue;
        text.Add(kLayoutRowsKey, grid.rows);
        text.Add(kLayoutColumnsKey, grid.columns);
        if (const std::string* d = VendorValue(s, "presentation-direction-number-up")) {
            text.Add(kLayoutDirectionKey, Lookup(kNupDirections, *d));
        }
    }
    if (const std::string* v = VendorValue(s, "page-border")) {
        if (const char* type = Lookup(kBorders, *v)) {
            text.Add(kBorderKey, "True");
            text.Add(kBorderTypeKey, type);
        }
    }
    if (const std::string* v = VendorValue(s, "booklet")) {
        text.Add("QXDuplex", Lookup(kBooklets, *v));
    }
    if (const std::string* v = VendorValue(s, "poster"); v != nullptr && *v != "none") {
        text.Add("Combination", *v);
    }
    if (const std::string* v = VendorValue(s, "poster-cut-lines"); v != nullptr && *v == "true") {
        text.Add("QXBorderLine", "True");
    }
    struct Sheet {
        const char* kind;
        const char* tray;
        const char* switchKey;
        const char* optionKey;
        const char* trayKey;
    };
    const Sheet sheets[] = {
        {"front-cover", "front-cover-tray", "FrontCoverPage", "FrontCoverOption", "FrontCoverTray"},
        {"back-cover", "back-cover-tray", "BackCoverPage", "BackCoverOption", "BackCoverTray"},
        {"interleave-sheets", "interleave-sheets-tray", "OHPInterleave", "OHPInterOption",
         "OHPOpTray"},
    };
    for (const Sheet& sheet : sheets) {
        const std::string* kind = VendorValue(s, sheet.kind);
        if (kind == nullptr || *kind == "none") continue;
        const bool interleave = std::strcmp(sheet.kind, "interleave-sheets") == 0;
        const char* option =
            interleave ? Lookup(kInterleaveKinds, *kind) : Lookup(kCoverKinds, *kind);
        if (option == nullptr) continue;
        text.Add(sheet.switchKey, "True");
        text.Add(sheet.optionKey, option);
        if (const std::string* tray = VendorValue(s, sheet.tray)) {
            text.Add(sheet.trayKey, Lookup(kTrays, *tray));
        }
    }
    if (const std::string* v = VendorValue(s, "offset-stacking"); v != nullptr && *v == "true") {
        text.Add("Offset", "True");
    }
    if (const std::string* v = VendorValue(s, "job-name-on-printer");
        v != nullptr && *v != "none") {
        text.Add("JobNameType", Lookup(kJobNames, *v));
    }
    return text.Take();
}

}  // namespace

std::string HexText(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string FilterOptionText(const PrintSettings& s) {
    OptionText text;
    text.Add("", PrinterOptionText(s));
    // A job with a job-password is stored at the printer until its owner releases
    // it with the password; without one the printer's own hold keeps it under the
    // owner's name. Both values go hex-encoded, so that no byte of them can end the
    // option or start another.
    const std::string* method = VendorValue(s, "output-method");
    if (!s.holdPassword.empty()) {
        text.Add("OutputMethod", "Secure");
        text.Add("QXHoldKey", HexText(s.owner));
        text.Add("QXHoldPassword", HexText(s.holdPassword));
    } else if (method != nullptr && *method == "hold") {
        text.Add("OutputMethod", "Hold");
        text.Add("QXHoldKey", HexText(s.owner));
    }
    return text.Take();
}

bool SeveralPagesPerSide(const PrintSettings& s) {
    const std::string* nup = VendorValue(s, "number-up");
    return nup != nullptr && std::any_of(std::begin(kNupGrids), std::end(kNupGrids),
                                         [nup](const NupGrid& grid) { return *nup == grid.count; });
}

bool bLandscapeAsked(const PrintSettings& s) { return s.orientation == 4 || s.orientation == 5; }

std::string LoggedOptionText(const std::string& optionText) {
    std::string logged = optionText;
    for (const char* name : kSecretOptions) {
        const std::string key = std::string(name) + '=';
        for (std::size_t at = logged.find(key); at != std::string::npos;
             at = logged.find(key, at + key.size())) {
            if (at > 0 && logged[at - 1] != ' ') continue;
            const std::size_t value = at + key.size();
            const std::size_t end = logged.find(' ', value);
            logged.replace(value, end == std::string::npos ? std::string::npos : end - value,
                           "(hidden)");
        }
    }
    return logged;
}

std::string ConverterOptionText(const PrintSettings& s) {
    // pstops also writes the PPD's code for the job's choices, as it does under
    // CUPS, so it gets the printer's options too, without the ticket's secrets.
    // It selects the page ranges; the filter places the pages (pages per sheet,
    // their order, frames), so pstops places each page alone.
    OptionText text;
    std::string filterText = PrinterOptionText(s);
    if (!s.pageRanges.empty()) text.Add("page-ranges", s.pageRanges);
    std::string layout = text.Take();
    if (layout.empty()) return filterText;
    if (filterText.empty()) return layout;
    return filterText + ' ' + layout;
}

}  // namespace papp

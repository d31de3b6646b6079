#include "JobTicketAccess.h"

#include "CommonUtil.h"

#include <strings.h>
#include <cstring>

namespace {

// CUPS's own limit of copies (MaxCopies); a larger "copies" value is bogus.
constexpr int kMaxCollatedSets = 9999;

const char kLayoutRows[] = "com.apple.print.PrintSettings.PMLayoutRows..n.";
const char kLayoutColumns[] = "com.apple.print.PrintSettings.PMLayoutColumns..n.";
const char kLayoutDirection[] = "com.apple.print.PrintSettings.PMLayoutDirection..n.";
const char kLayoutNup[] = "com.apple.print.PrintSettings.PMLayoutNUp..b.";
const char kBorder[] = "com.apple.print.PrintSettings.PMBorder..b.";
const char kBorderType[] = "com.apple.print.PrintSettings.PMBorderType..n.";
const char kBeginPages[] = "com.apple.print.PrintSettings.PMTotalBeginPages..n.";
const char kOrientationPre105[] = "QXDocumentOrientation";
const char kOrientation[] =
    "com.apple.print.subTicket.page_format_ticket..d.com.apple.print.PageFormat.PMOrientation..n.";

const char* opt(const char* name, int numOptions, cups_option_t* options) {
    return cupsGetOption(name, numOptions, options);
}

struct PrefixCode {
    const char* prefix;
    int code;
};

// First row (in table order) whose text begins the value; `fallback` otherwise.
template <std::size_t N>
int codeByPrefix(const char* value, const PrefixCode (&rows)[N], int fallback) {
    if (value == nullptr) return fallback;
    for (const PrefixCode& r : rows)
        if (bOptionValueBeginsWith(value, r.prefix)) return r.code;
    return fallback;
}

// Cover sheet code: the switch option must be true, then the kind is read.
int coverCode(const char* switchName, const char* kindName, int numOptions,
              cups_option_t* options) {
    static const PrefixCode kinds[] = {{"Off", kCoverNone},
                                       {"BlankPrinter", kCoverBlank},
                                       {"PrintedSingle", kCoverPrintedSingle},
                                       {"PrintedDouble", kCoverPrintedDouble}};
    if (!bOptionIsTrueIn(switchName, numOptions, options)) return 0;
    return codeByPrefix(opt(kindName, numOptions, options), kinds, 0);
}

// Characters of `from` up to the first ".", "x" or end, as str2num reads them.
int numberUntilSeparator(const char* from) {
    char field[2048] = {};
    std::size_t n = 0;
    // A longer text keeps its first 2047 characters: str2num only looks at the
    // leading digits, so a longer run of digits saturates anyway.
    while (from[n] != '\0' && from[n] != '.' && from[n] != 'x' && n < sizeof field - 1) {
        field[n] = from[n];
        ++n;
    }
    return str2num(field);
}

}  // namespace

bool bOptionValueIsTrue(const char* value) {
    return value != nullptr &&
           (std::strncmp(value, "true", 4) == 0 || std::strncmp(value, "True", 4) == 0 ||
            std::strncmp(value, "TRUE", 4) == 0);
}

int bOptionIsTrueIn(const char* name, int numOptions, cups_option_t* options) {
    return bOptionValueIsTrue(cupsGetOption(name, numOptions, options)) ? 1 : 0;
}

bool bOptionValueBeginsWith(const char* value, const char* prefix) {
    return value != nullptr && std::strncmp(value, prefix, std::strlen(prefix)) == 0;
}

int bGetRotate180(int numOptions, cups_option_t* options) {
    return bOptionIsTrueIn("Rotate180", numOptions, options);
}

int bGetLayoutNup(int numOptions, cups_option_t* options) {
    return bOptionIsTrueIn(kLayoutNup, numOptions, options);
}

int bGetBorderLine(int numOptions, cups_option_t* options) {
    return bOptionIsTrueIn("QXBorderLine", numOptions, options);
}

int bGetWakeOnLan(int numOptions, cups_option_t* options) {
    return bOptionIsTrueIn("WoLEnable", numOptions, options);
}

int iGetNupFaces(int numOptions, cups_option_t* options) {
    const char* rows = opt(kLayoutRows, numOptions, options);
    const char* columns = opt(kLayoutColumns, numOptions, options);
    if (rows == nullptr || columns == nullptr) return 1;
    // Zero or negative rows or columns would divide by zero further on: one page
    // per sheet is what such a layout can mean.
    long long r = str2num(rows), c = str2num(columns);
    if (r < 1 || c < 1) return 1;
    long long faces = r * c;
    return faces > 1000000 ? 1000000 : static_cast<int>(faces);
}

int iGetNupOrder(int numOptions, cups_option_t* options) {
    const char* v = opt(kLayoutDirection, numOptions, options);
    if (v == nullptr) return 1;
    switch (str2num(v)) {
        case 3:
            return 3;
        case 5:
            return 5;
        case 6:
            return 6;
        default:
            return 1;
    }
}

int iGetDialogOrient(int numOptions, cups_option_t* options) {
    const char* v = opt(bIsPre105System() ? kOrientationPre105 : kOrientation, numOptions, options);
    if (v == nullptr) return 0;
    if (strcasecmp(v, "4") == 0) return 4;
    if (strcasecmp(v, "2") == 0) return 2;
    return 1;
}

int iGetOrient(int numOptions, cups_option_t* options) {
    // CUPS's own orientation-requested is not read: pstops and pdftopdf have turned
    // the pages before the filter runs, and the layouts act on the pages as CUPS
    // delivers them, never turning them again. The print dialog of the driver's home
    // platform only describes its pages, which it never turns itself.
    int result = iGetDialogOrient(numOptions, options);
    if (result == 0) result = 1;
    if (!bIsPre105System() && iGetNupFaces(numOptions, options) > 1) result = 1;
    return result;
}

int iGetBooklet(int numOptions, cups_option_t* options) {
    static const PrefixCode rows[] = {{"BookletL", kBookletLeft},
                                      {"BookletR", kBookletRight},
                                      {"BookletU", kBookletU},
                                      {"BookletD", kBookletD}};
    return codeByPrefix(opt("QXDuplex", numOptions, options), rows, 0);
}

int iGetDuplex(int numOptions, cups_option_t* options) {
    const char* duplex = opt("QXDuplex", numOptions, options);
    const char* binding = opt("Binding", numOptions, options);
    if (duplex == nullptr || binding == nullptr || bOptionValueBeginsWith(duplex, "Single"))
        return 1;
    return bOptionValueBeginsWith(binding, "Long") ? 2 : 3;
}

int iGetPoster(int numOptions, cups_option_t* options) {
    static const PrefixCode rows[] = {{"2x2", 2}, {"3x3", 3}, {"4x4", 4}, {"1x2", 1}};
    return codeByPrefix(opt("Combination", numOptions, options), rows, 0);
}

int iGetFrontCoverPage(int numOptions, cups_option_t* options) {
    return coverCode("FrontCoverPage", "FrontCoverOption", numOptions, options);
}

int iGetBackCoverPage(int numOptions, cups_option_t* options) {
    return coverCode("BackCoverPage", "BackCoverOption", numOptions, options);
}

int iGetTransparencyInterleave(int numOptions, cups_option_t* options) {
    static const PrefixCode kinds[] = {{"Off", kInterleaveNone},
                                       {"BlankPrinter", kInterleaveBlank},
                                       {"PrintedSingle", kInterleavePrinted}};
    if (!bOptionIsTrueIn("OHPInterleave", numOptions, options)) return 0;
    return codeByPrefix(opt("OHPInterOption", numOptions, options), kinds, 0);
}

int iGetBeginPages(int numOptions, cups_option_t* options) {
    const char* v = opt(kBeginPages, numOptions, options);
    return v ? str2num(v) : 0;
}

int iGetPMBorderLine(int numOptions, cups_option_t* options) {
    if (!bOptionIsTrueIn(kBorder, numOptions, options)) return 0;
    const char* v = opt(kBorderType, numOptions, options);
    if (v == nullptr) return 0;
    int t = str2num(v);
    return (t >= 0 && t <= 4) ? t : 0;
}

int bGetCustomPaperSize(int numOptions, cups_option_t* options) {
    const char* v = opt("media", numOptions, options);
    return (v != nullptr && std::strstr(v, "Custom.") != nullptr) ? 1 : 0;
}

std::uint64_t sGetCustomPaperSize(int numOptions, cups_option_t* options) {
    const char* v = opt("media", numOptions, options);
    if (v == nullptr) return 0;
    const char* custom = std::strstr(v, "Custom.");
    if (custom == nullptr) return 0;
    int width = numberUntilSeparator(custom + 7);
    const char* x = std::strchr(v, 'x');
    // Without an "x" there is no height: the size is unknown, as if not custom.
    if (x == nullptr) return 0;
    int height = numberUntilSeparator(x + 1);
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(height)) << 32);
}

int bSpoolSetting(int numOptions, cups_option_t* options) {
    return (iGetBooklet(numOptions, options) != 0 || iGetPoster(numOptions, options) != 0 ||
            iGetFrontCoverPage(numOptions, options) != 0 ||
            iGetBackCoverPage(numOptions, options) != 0 ||
            iGetTransparencyInterleave(numOptions, options) != 0)
               ? 1
               : 0;
}

bool bGetCollate(int numOptions, cups_option_t* options) {
    const char* handling = opt("multiple-document-handling", numOptions, options);
    return bOptionIsTrueIn("collate", numOptions, options) != 0 ||
           bOptionIsTrueIn("Collate", numOptions, options) != 0 ||
           bOptionIsTrueIn("QXCollate", numOptions, options) != 0 ||
           (handling != nullptr &&
            (std::strcmp(handling, "separate-documents-collated-copies") == 0 ||
             std::strcmp(handling, "single-document") == 0));
}

int iGetCollatedSets(int numOptions, cups_option_t* options) {
    const char* v = opt("copies", numOptions, options);
    if (v == nullptr || !bGetCollate(numOptions, options)) return 1;
    const int copies = str2num(v);
    if (copies < 2) return 1;
    return copies > kMaxCollatedSets ? kMaxCollatedSets : copies;
}

int bNeedToAddEmptyPageWithBackCoverPage(int numOptions, cups_option_t* options) {
    return bNeedToAddEmptyPageWithBackCoverPageFor(numOptions, options,
                                                   iGetBeginPages(numOptions, options));
}

int bNeedToAddEmptyPageWithBackCoverPageFor(int numOptions, cups_option_t* options,
                                            int documentPages) {
    int duplex = iGetDuplex(numOptions, options);
    if (duplex != 2 && duplex != 3) return 0;
    long long n = documentPages;
    int front = iGetFrontCoverPage(numOptions, options);
    int back = iGetBackCoverPage(numOptions, options);
    n -= front == kCoverPrintedSingle ? 1 : front == kCoverPrintedDouble ? 2 : 0;
    n -= back == kCoverPrintedSingle ? 1 : back == kCoverPrintedDouble ? 2 : 0;
    if (n <= 0) return 0;
    long long faces = iGetNupFaces(numOptions, options);
    long long sides = n / faces + (n % faces != 0 ? 1 : 0);
    return (sides % 2) == 1 ? 1 : 0;
}

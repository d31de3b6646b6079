/*
 * Turns the CUPS options of one print job into typed settings: layout, orientation, duplex,
 * covers, poster, paper size and copies. Each getter looks its option up again in the array it is
 * given and keeps no state, so the getters can be called in any order. Switches go through
 * bOptionIsTrueIn, named choices through prefix tables and numbers through str2num, and a missing
 * or unrecognised value falls back to a default code instead of an error. The later functions
 * combine these getters to answer questions about the whole job.
 */
#include "JobTicketAccess.h"

#include "CommonUtil.h"

#include <strings.h>
#include <cstring>

namespace {

// CUPS's own limit of copies (MaxCopies); a larger "copies" value is bogus.
constexpr int kMaxCollatedSets = 9999;
// The largest N-up count a job can ask for: a larger one keeps rows x columns in range.
constexpr long long kMaxNupFaces = 1000000;

// The lookup uses the complete name, so the dots and the letter at the end are part of the key and
// must stay as they are.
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

// Null when the option is absent. The text belongs to the options array, so it must not be freed
// or used after that array is gone.
const char* opt(const char* name, int numOptions, cups_option_t* options) {
    return cupsGetOption(name, numOptions, options);
}

// First row (in table order) whose name begins the value; `fallback` otherwise.
template <typename Code, std::size_t N>
Code codeByPrefix(const char* value, const ChoiceName<Code> (&rows)[N], Code fallback) {
    if (value == nullptr) return fallback;
    // The first match wins, so in a table a longer name has to stand before a shorter one that
    // begins it.
    for (const ChoiceName<Code>& r : rows)
        if (bOptionValueBeginsWith(value, r.prefix)) return r.code;
    return fallback;
}

// Cover sheet code: the switch option must be true, then the kind is read.
CoverKind coverCode(const char* switchName, const char* kindName, int numOptions,
                    cups_option_t* options) {
    // With the switch off or missing, a kind still present in the job is ignored.
    if (!bOptionIsTrueIn(switchName, numOptions, options)) return kCoverNone;
    return codeByPrefix(opt(kindName, numOptions, options), kCoverChoices, kCoverNone);
}

// Direction codes iGetNupOrder accepts; a code left out of this list is read as kNupOrderZ.
constexpr NupOrder kNupOrders[] = {kNupOrderZ, kNupOrderRZ, kNupOrderN, kNupOrderRN};

// Characters of `from` up to the first ".", "x" or end, as str2num reads them.
int numberUntilSeparator(const char* from) {
    // Zero-filled, and the loop stops one short of the end, so the copied text is always
    // terminated. "612.5x792" leaves "612" here: fractions are dropped, not rounded.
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
    // Only the first four characters count, in these three spellings: "True" and "trueish" pass,
    // while "tRUE", "yes", "on" and "1" do not.
    return value != nullptr &&
           (std::strncmp(value, "true", 4) == 0 || std::strncmp(value, "True", 4) == 0 ||
            std::strncmp(value, "TRUE", 4) == 0);
}

int bOptionIsTrueIn(const char* name, int numOptions, cups_option_t* options) {
    return bOptionValueIsTrue(cupsGetOption(name, numOptions, options)) ? 1 : 0;
}

// Case-sensitive; an empty prefix matches every value that is not null.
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

// Pages per sheet as rows times columns, so 2 rows and 3 columns give 6. The switch read by
// bGetLayoutNup is not consulted.
NupCount iGetNupFaces(int numOptions, cups_option_t* options) {
    const char* rows = opt(kLayoutRows, numOptions, options);
    const char* columns = opt(kLayoutColumns, numOptions, options);
    if (rows == nullptr || columns == nullptr) return kNup1;
    // Zero or negative rows or columns would divide by zero further on: one page
    // per sheet is what such a layout can mean.
    long long r = str2num(rows), c = str2num(columns);
    if (r < 1 || c < 1) return kNup1;
    // Both factors are ints widened to long long, so the product cannot overflow before it is
    // capped.
    long long faces = r * c;
    return static_cast<NupCount>(faces > kMaxNupFaces ? kMaxNupFaces : faces);
}

NupOrder iGetNupOrder(int numOptions, cups_option_t* options) {
    const char* v = opt(kLayoutDirection, numOptions, options);
    if (v == nullptr) return kNupOrderZ;
    const int code = str2num(v);
    for (NupOrder order : kNupOrders)
        if (code == order) return order;
    return kNupOrderZ;
}

// The option's name depends on the system version. An absent option gives kOrientUnset, which
// iGetOrient needs to tell apart from a real answer; any text other than exactly "4" or "2" is
// portrait.
Orientation iGetDialogOrient(int numOptions, cups_option_t* options) {
    const char* v = opt(bIsPre105System() ? kOrientationPre105 : kOrientation, numOptions, options);
    if (v == nullptr) return kOrientUnset;
    if (strcasecmp(v, "4") == 0) return kOrientReverseLandscape;
    if (strcasecmp(v, "2") == 0) return kOrientLandscape;
    return kOrientPortrait;
}

Orientation iGetOrient(int numOptions, cups_option_t* options) {
    // CUPS's own orientation-requested is not read: pstops and pdftopdf have turned
    // the pages before the filter runs, and the layouts act on the pages as CUPS
    // delivers them, never turning them again. The print dialog of the driver's home
    // platform only describes its pages, which it never turns itself.
    Orientation result = iGetDialogOrient(numOptions, options);
    if (result == kOrientUnset) result = kOrientPortrait;
    // From 10.5 on, a layout with several pages per sheet overrides whatever orientation the
    // dialog gave.
    if (!bIsPre105System() && iGetNupFaces(numOptions, options) > kNup1) result = kOrientPortrait;
    return result;
}

BookletBinding iGetBooklet(int numOptions, cups_option_t* options) {
    return codeByPrefix(opt("QXDuplex", numOptions, options), kBookletChoices, kBookletNone);
}

// Two-sided printing needs both options: without "Binding" the job is simplex whatever "QXDuplex"
// says. A binding not in the table counts as short edge.
DuplexMode iGetDuplex(int numOptions, cups_option_t* options) {
    const char* duplex = opt("QXDuplex", numOptions, options);
    const char* binding = opt("Binding", numOptions, options);
    if (duplex == nullptr || binding == nullptr || bOptionValueBeginsWith(duplex, "Single"))
        return kDuplexSimplex;
    return codeByPrefix(binding, kBindingChoices, kDuplexShortEdge);
}

PosterSize iGetPoster(int numOptions, cups_option_t* options) {
    return codeByPrefix(opt("Combination", numOptions, options), kPosterChoices, kPosterNone);
}

CoverKind iGetFrontCoverPage(int numOptions, cups_option_t* options) {
    return coverCode("FrontCoverPage", "FrontCoverOption", numOptions, options);
}

CoverKind iGetBackCoverPage(int numOptions, cups_option_t* options) {
    return coverCode("BackCoverPage", "BackCoverOption", numOptions, options);
}

InterleaveKind iGetTransparencyInterleave(int numOptions, cups_option_t* options) {
    if (!bOptionIsTrueIn("OHPInterleave", numOptions, options)) return kInterleaveNone;
    return codeByPrefix(opt("OHPInterOption", numOptions, options), kInterleaveChoices,
                        kInterleaveNone);
}

int iGetBeginPages(int numOptions, cups_option_t* options) {
    const char* v = opt(kBeginPages, numOptions, options);
    return v ? str2num(v) : 0;
}

FrameStyle iGetPMBorderLine(int numOptions, cups_option_t* options) {
    if (!bOptionIsTrueIn(kBorder, numOptions, options)) return kFrameNone;
    const char* v = opt(kBorderType, numOptions, options);
    if (v == nullptr) return kFrameNone;
    int t = str2num(v);
    // The range is checked before the cast, so an unknown number becomes no frame.
    return (t >= kFrameNone && t <= kFrameDoubleThin) ? static_cast<FrameStyle>(t) : kFrameNone;
}

int bGetCustomPaperSize(int numOptions, cups_option_t* options) {
    const char* v = opt("media", numOptions, options);
    return (v != nullptr && std::strstr(v, "Custom.") != nullptr) ? 1 : 0;
}

// Packs width into the low 32 bits and height into the high 32: "Custom.612x792" gives 612 + 792 *
// 2^32. Zero means there is no usable custom size.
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
    // The step through uint32_t stops a negative width from sign-extending into the height half.
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(width)) |
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(height)) << 32);
}

// One of these five settings is enough for 1; N-up, borders, plain duplex and collating do not
// count.
int bSpoolSetting(int numOptions, cups_option_t* options) {
    return (iGetBooklet(numOptions, options) != kBookletNone ||
            iGetPoster(numOptions, options) != kPosterNone ||
            iGetFrontCoverPage(numOptions, options) != kCoverNone ||
            iGetBackCoverPage(numOptions, options) != kCoverNone ||
            iGetTransparencyInterleave(numOptions, options) != kInterleaveNone)
               ? 1
               : 0;
}

// Any one source is enough, and none can veto another: "QXCollate" true wins over "collate" false.
bool bGetCollate(int numOptions, cups_option_t* options) {
    const char* handling = opt("multiple-document-handling", numOptions, options);
    return bOptionIsTrueIn("collate", numOptions, options) != 0 ||
           bOptionIsTrueIn("Collate", numOptions, options) != 0 ||
           bOptionIsTrueIn("QXCollate", numOptions, options) != 0 ||
           (handling != nullptr &&
            (std::strcmp(handling, "separate-documents-collated-copies") == 0 ||
             std::strcmp(handling, "single-document") == 0));
}

// Uncollated copies count as one set: "copies" of 5 gives 5 with collating on and 1 without.
int iGetCollatedSets(int numOptions, cups_option_t* options) {
    const char* v = opt("copies", numOptions, options);
    if (v == nullptr || !bGetCollate(numOptions, options)) return 1;
    const int copies = str2num(v);
    if (copies < 2) return 1;
    return copies > kMaxCollatedSets ? kMaxCollatedSets : copies;
}

// Takes the page count from the ticket; when that is missing it is 0, and the answer is 0.
int bNeedToAddEmptyPageWithBackCoverPage(int numOptions, cups_option_t* options) {
    return bNeedToAddEmptyPageWithBackCoverPageFor(numOptions, options,
                                                   iGetBeginPages(numOptions, options));
}

// Returns 1 when the body pages, without those used as printed covers, fill an odd number of sides
// in a two-sided job. For 12 pages, a single printed front, a double printed back and 4-up: 12 - 1
// - 2 = 9 pages, 3 sides, so 1.
int bNeedToAddEmptyPageWithBackCoverPageFor(int numOptions, cups_option_t* options,
                                            int documentPages) {
    if (!bTwoSided(iGetDuplex(numOptions, options))) return 0;
    long long n = documentPages;
    const CoverKind front = iGetFrontCoverPage(numOptions, options);
    const CoverKind back = iGetBackCoverPage(numOptions, options);
    n -= front == kCoverPrintedSingle ? 1 : front == kCoverPrintedDouble ? 2 : 0;
    n -= back == kCoverPrintedSingle ? 1 : back == kCoverPrintedDouble ? 2 : 0;
    if (n <= 0) return 0;
    long long faces = iGetNupFaces(numOptions, options);
    // Rounds up, because a partly filled side still takes a whole one.
    long long sides = n / faces + (n % faces != 0 ? 1 : 0);
    return (sides % 2) == 1 ? 1 : 0;
}

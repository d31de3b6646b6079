// Job option accessors: every layout and device setting of a job, read from its
// CUPS options. They keep no state and may be called any number of times.
#pragma once

#include <cups/cups.h>

#include <cstdint>

// The codes of the accessors, by name (plain enums with int underneath: the codes
// are also the accessors' int results, table entries, and some are counted with).
// Each option's choice names live in one table beside its enum: the first row (in
// table order) whose name begins the option's value gives the code, case as written;
// a value no row begins gives the accessor's fallback.
template <typename Code>
struct ChoiceName {
    const char* prefix;
    Code code;
};

// iGetFrontCoverPage, iGetBackCoverPage: the cover's kind (FrontCoverOption,
// BackCoverOption, read only when the cover's switch is true; fallback none).
enum CoverKind : int {
    kCoverNone = 0,
    kCoverBlank = 1,          // BlankPrinter
    kCoverPrintedSingle = 2,  // PrintedSingle: one page, one side
    kCoverPrintedDouble = 3,  // PrintedDouble: two pages, both sides
};
inline constexpr ChoiceName<CoverKind> kCoverChoices[] = {
    {"Off", kCoverNone},
    {"BlankPrinter", kCoverBlank},
    {"PrintedSingle", kCoverPrintedSingle},
    {"PrintedDouble", kCoverPrintedDouble},
};

// iGetTransparencyInterleave: the interleave sheets' kind (OHPInterOption, read only
// when OHPInterleave is true; fallback none).
enum InterleaveKind : int {
    kInterleaveNone = 0,
    kInterleaveBlank = 1,    // BlankPrinter
    kInterleavePrinted = 2,  // PrintedSingle: the same page again
};
inline constexpr ChoiceName<InterleaveKind> kInterleaveChoices[] = {
    {"Off", kInterleaveNone},
    {"BlankPrinter", kInterleaveBlank},
    {"PrintedSingle", kInterleavePrinted},
};

// iGetBooklet: the booklet's binding (QXDuplex; fallback none).
enum BookletBinding : int {
    kBookletNone = 0,
    kBookletRight = 1,  // BookletR: the outer sheet last
    kBookletLeft = 2,   // BookletL: the outer sheet first
    kBookletD = 3,      // printed like BookletL
    kBookletU = 4,      // printed like BookletR
};
inline constexpr ChoiceName<BookletBinding> kBookletChoices[] = {
    {"BookletL", kBookletLeft},
    {"BookletR", kBookletRight},
    {"BookletU", kBookletU},
    {"BookletD", kBookletD},
};

// iGetPoster: the sheets a page is enlarged onto (Combination; fallback none). From
// 2x2 on, the code is also the side of the square grid of tiles.
enum PosterSize : int {
    kPosterNone = 0,
    kPoster1x2 = 1,  // two sheets, the page in halves
    kPoster2x2 = 2,
    kPoster3x3 = 3,
    kPoster4x4 = 4,
};
inline constexpr ChoiceName<PosterSize> kPosterChoices[] = {
    {"2x2", kPoster2x2},
    {"3x3", kPoster3x3},
    {"4x4", kPoster4x4},
    {"1x2", kPoster1x2},
};

// iGetDuplex: the job's two-sided setting. One-sided unless QXDuplex and Binding are
// both given and QXDuplex does not begin with "Single"; then Binding picks the edge
// (fallback the short edge).
enum DuplexMode : int {
    kDuplexSimplex = 1,
    kDuplexLongEdge = 2,
    kDuplexShortEdge = 3,
};
inline constexpr ChoiceName<DuplexMode> kBindingChoices[] = {
    {"Long", kDuplexLongEdge},
};
// Both sides of the sheet printed (bound on either edge).
inline bool bTwoSided(int duplex) {
    return duplex == kDuplexLongEdge || duplex == kDuplexShortEdge;
}

// iGetNupFaces: logical pages per sheet. The layouts have cells for the named counts;
// any other count (up to 1000000) is printed one page to a sheet.
enum NupCount : int {
    kNup1 = 1,
    kNup2 = 2,
    kNup4 = 4,
    kNup6 = 6,
    kNup9 = 9,
    kNup16 = 16,
};
// 2-up and 6-up lay their logical pages across a sheet turned by 90 degrees.
inline bool bNupTurnsSheet(int nup) { return nup == kNup2 || nup == kNup6; }

// iGetNupOrder: the order the cells are filled in (PMLayoutDirection's codes; any
// other code counts as kNupOrderZ). eNupDirection (PSUtilNup.h) gives their tables.
enum NupOrder : int {
    kNupOrderZ = 1,   // left to right, then top to bottom
    kNupOrderRZ = 3,  // right to left, then top to bottom
    kNupOrderN = 5,   // top to bottom, then left to right
    kNupOrderRN = 6,  // top to bottom, then right to left
};

// iGetOrient, iGetDialogOrient: the page's orientation as the print dialog gives it.
enum Orientation : int {
    kOrientUnset = 0,  // iGetDialogOrient only: the job has no orientation key
    kOrientPortrait = 1,
    kOrientLandscape = 2,
    kOrientReversePortrait = 3,
    kOrientReverseLandscape = 4,
};
inline bool bLandscapeLike(int orientation) {
    return orientation == kOrientLandscape || orientation == kOrientReverseLandscape;
}

// iGetPMBorderLine: the frame drawn around every logical page (PMBorderType, read only
// when PMBorder is true; a code out of range is no frame).
enum FrameStyle : int {
    kFrameNone = 0,
    kFrameSingleHairline = 1,
    kFrameDoubleHairline = 2,
    kFrameSingleThin = 3,
    kFrameDoubleThin = 4,
};

int bGetRotate180(int numOptions, cups_option_t* options);
int bGetLayoutNup(int numOptions, cups_option_t* options);
int bGetBorderLine(int numOptions, cups_option_t* options);
int bGetWakeOnLan(int numOptions, cups_option_t* options);
// Rows x columns of the layout; 1 when either is absent. A count below 1 counts as 1.
NupCount iGetNupFaces(int numOptions, cups_option_t* options);
NupOrder iGetNupOrder(int numOptions, cups_option_t* options);
Orientation iGetOrient(int numOptions, cups_option_t* options);
// The orientation the print dialog of the driver's home platform gives (its page
// format key, or before 10.5 QXDocumentOrientation): 2 or 4 for its landscape
// values, 1 for any other value, 0 when the job has no such key.
Orientation iGetDialogOrient(int numOptions, cups_option_t* options);
BookletBinding iGetBooklet(int numOptions, cups_option_t* options);
DuplexMode iGetDuplex(int numOptions, cups_option_t* options);
PosterSize iGetPoster(int numOptions, cups_option_t* options);
CoverKind iGetFrontCoverPage(int numOptions, cups_option_t* options);
CoverKind iGetBackCoverPage(int numOptions, cups_option_t* options);
InterleaveKind iGetTransparencyInterleave(int numOptions, cups_option_t* options);
int iGetBeginPages(int numOptions, cups_option_t* options);
FrameStyle iGetPMBorderLine(int numOptions, cups_option_t* options);
int bGetCustomPaperSize(int numOptions, cups_option_t* options);
// Width in the low 32 bits, height in the high 32 bits; (0, 0) when there is none.
std::uint64_t sGetCustomPaperSize(int numOptions, cups_option_t* options);
int bSpoolSetting(int numOptions, cups_option_t* options);
// Whether copies are wanted collated: CUPS's collate (lp -o collate=true, the
// print dialog's Collate), the PPD's Collate, multiple-document-handling asking for
// collated copies, or QXCollate; any one is enough.
bool bGetCollate(int numOptions, cups_option_t* options);
// The whole sets a layout writes: the job's "copies" when above 1 and collated,
// else 1 (uncollated copies are the printer's). At most 9999, CUPS's own limit.
int iGetCollatedSets(int numOptions, cups_option_t* options);
int bNeedToAddEmptyPageWithBackCoverPage(int numOptions, cups_option_t* options);
// The same for a document of `documentPages` pages, for jobs whose page total is
// known from the document itself rather than from the page-total option.
int bNeedToAddEmptyPageWithBackCoverPageFor(int numOptions, cups_option_t* options,
                                            int documentPages);

// Unpacks sGetCustomPaperSize's result.
inline int iCustomPaperWidth(std::uint64_t packed) {
    return static_cast<int>(static_cast<std::uint32_t>(packed & 0xffffffffu));
}
inline int iCustomPaperHeight(std::uint64_t packed) {
    return static_cast<int>(static_cast<std::uint32_t>(packed >> 32));
}

// Value tests shared by the filter's option readers.
// "true": the value begins with "true", "True" or "TRUE".
bool bOptionValueIsTrue(const char* value);
// 1 when the job has option `name` and its value is true as above, else 0.
int bOptionIsTrueIn(const char* name, int numOptions, cups_option_t* options);
// The value begins with `prefix`.
bool bOptionValueBeginsWith(const char* value, const char* prefix);

// Job option accessors: every layout and device setting of a job, read from its
// CUPS options. They keep no state and may be called any number of times.
#pragma once

#include <cups/cups.h>

#include <cstdint>

// The codes of the layout accessors, by name (plain enums: the codes are also the
// accessors' int results and table entries).
// iGetFrontCoverPage, iGetBackCoverPage: the cover's kind.
enum CoverKind : int {
    kCoverNone = 0,
    kCoverBlank = 1,          // BlankPrinter
    kCoverPrintedSingle = 2,  // PrintedSingle: one page, one side
    kCoverPrintedDouble = 3,  // PrintedDouble: two pages, both sides
};
// iGetTransparencyInterleave: the interleave sheets' kind.
enum InterleaveKind : int {
    kInterleaveNone = 0,
    kInterleaveBlank = 1,    // BlankPrinter
    kInterleavePrinted = 2,  // PrintedSingle: the same page again
};
// iGetBooklet: the booklet's binding (QXDuplex).
enum BookletBinding : int {
    kBookletNone = 0,
    kBookletRight = 1,  // BookletR: the outer sheet last
    kBookletLeft = 2,   // BookletL: the outer sheet first
    kBookletD = 3,      // printed like BookletL
    kBookletU = 4,      // printed like BookletR
};

int bGetRotate180(int numOptions, cups_option_t* options);
int bGetLayoutNup(int numOptions, cups_option_t* options);
int bGetBorderLine(int numOptions, cups_option_t* options);
int bGetWakeOnLan(int numOptions, cups_option_t* options);
// Rows x columns of the layout; 1 when either is absent. A count below 1 counts as 1.
int iGetNupFaces(int numOptions, cups_option_t* options);
int iGetNupOrder(int numOptions, cups_option_t* options);
int iGetOrient(int numOptions, cups_option_t* options);
// The orientation the print dialog of the driver's home platform gives (its page
// format key, or before 10.5 QXDocumentOrientation): 2 or 4 for its landscape
// values, 1 for any other value, 0 when the job has no such key.
int iGetDialogOrient(int numOptions, cups_option_t* options);
int iGetBooklet(int numOptions, cups_option_t* options);
int iGetDuplex(int numOptions, cups_option_t* options);
int iGetPoster(int numOptions, cups_option_t* options);
int iGetFrontCoverPage(int numOptions, cups_option_t* options);
int iGetBackCoverPage(int numOptions, cups_option_t* options);
int iGetTransparencyInterleave(int numOptions, cups_option_t* options);
int iGetBeginPages(int numOptions, cups_option_t* options);
int iGetPMBorderLine(int numOptions, cups_option_t* options);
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

// The first pass: every line of a job examined and written again.
#pragma once

#include <cups/cups.h>

#include <cstddef>

// Per-job flags of the first pass, each 0 or 1. Owned by the driver, lent to every
// call of vSupportedMainNotBinaryMode and to the N-up line handlers.
struct FirstPassState {
    unsigned char started = 0;
    unsigned char jobOpened = 0;
    unsigned char ticketWritten = 0;
    unsigned char jobNameSeen = 0;
    unsigned char echo = 1;
    unsigned char creatorKnown = 0;
    unsigned char titleSeen = 0;
    unsigned char pagesSeen = 0;
    unsigned char inNupProcSet = 0;
    unsigned char inTrailer = 0;
    unsigned char matrixDone = 0;
    unsigned char sawEp = 0;
    unsigned char sawEnd = 0;
    unsigned char sawRestore = 0;
    unsigned char saveSeen = 0;
    unsigned char pageCommentNeeded = 1;
    unsigned char wrapperSeen = 0;
    unsigned char pageSeen = 0;
    unsigned char inShowpageBlock = 0;
    unsigned char inFrame = 0;
    unsigned char inBinary = 0;
    unsigned char setupSeen = 0;
    unsigned char inFeature = 0;
    unsigned char featureWritten = 1;
    unsigned char pageSetupHeld = 0;
    unsigned char turnInstalled = 0;  // the page device's 180-degree turn is written
};

// One row of the table of known producing filters; a row with length 0 ends it.
struct FilterNameRow {
    char name[32];
    int type;
    int length;
};
extern const FilterNameRow stFilterName[];

// Sets gFilterType from the first row of stFilterName whose name occurs in `line`
// (up to its first zero byte) and returns 1; returns 0 and leaves it otherwise.
int bSupportedMainSetFilterName(const char* line);

// Handles one line outside a binary section. `line` is the driver's 4096-byte buffer
// holding `*lineLength` bytes and a zero byte; the line may be rewritten in place,
// with *lineLength updated. `work` (4096 bytes) is scratch for composed lines,
// `keyword` (1025 bytes) keeps the open feature section's keyword between calls.
void vSupportedMainNotBinaryMode(char* line, char* work, char* keyword, char** argv, int numOptions,
                                 int bookletCode, int nupCount, int borderType,
                                 cups_option_t* options, std::size_t* lineLength, int tablesLoaded,
                                 int spoolFlag, int layoutNup, int rotate180,
                                 FirstPassState* state);

// Length of the run of whole lines at the start of `bytes` (n bytes of input not
// yet read as lines) that the first pass, in its present state, would write out
// unchanged and without changing any state: lines holding none of the bytes that
// can begin a text the first pass reacts to. 0 when the state reacts to every line
// or no such run ends within the n bytes. Writing such a run in one piece gives the
// bytes and state that reading it line by line would.
std::size_t iQuietRunLength(const char* bytes, std::size_t n, const FirstPassState& state,
                            int bookletCode, int borderType);

// Resets the process-wide statics of the first pass (for tests running many jobs).
void vResetFirstPassStatics();

// The first pass: every line of a job examined and written again.
#pragma once

#include "FilterJob.h"
#include "JobTicketAccess.h"
#include "PS_DSC.h"

#include <cstddef>
#include <cstdio>

// What the first pass reads of a job, read once before its first line.
struct FirstPassJob {
    FilterJob* job;  // the producer, banner flag and page count are found into it
    FILE* out;       // where the first pass writes: the job's output or spool file A
    BookletBinding bookletCode = kBookletNone;  // iGetBooklet
    int nupCount = 0;                           // iGetNupFaces, 0 until read
    FrameStyle borderType = kFrameNone;         // iGetPMBorderLine
    int layoutNup = 0;                          // bGetLayoutNup on a system older than 10.5, else 0
    int rotate180 = 0;                          // bGetRotate180
};
FirstPassJob stReadFirstPassJob(FilterJob* job, FILE* out);

// The first pass's state between lines, each flag 0 or 1.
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
    bool pjlEojSeen = false;          // an "@PJL EOJ" was seen; the next UEL begins a new PJL job
    bool eofSeen = false;             // a "%%EOF" was seen
    float xScale = 1.0f;              // horizontal scale of the latest "translate ... scale" line
    char keyword[kDscKeywordBuffer] = {};  // the open feature section's keyword
    char work[4096] = {};                  // scratch for composed lines
};

// One row of the table of known producing filters; a row with length 0 ends it.
struct FilterNameRow {
    char name[32];
    FilterType type;
    int length;
};
extern const FilterNameRow stFilterName[];

// Stores in *producer the code of the first row of stFilterName whose name occurs in
// `line` (up to its first zero byte) and returns 1; returns 0 and leaves it otherwise.
int bSupportedMainSetFilterName(const char* line, FilterType* producer);

// Handles one line outside a binary section. `line` is a 4096-byte buffer holding
// `*lineLength` bytes and a zero byte; the line may be rewritten in place, with
// *lineLength updated.
void vSupportedMainNotBinaryMode(const FirstPassJob& fp, FirstPassState* st, char* line,
                                 std::size_t* lineLength);

// Length of the run of whole lines at the start of `bytes` (n bytes of input not
// yet read as lines) that the first pass, in its present state, would write out
// unchanged and without changing any state: lines holding none of the bytes that
// can begin a text the first pass reacts to. 0 when the state reacts to every line
// or no such run ends within the n bytes. Writing such a run in one piece gives the
// bytes and state that reading it line by line would.
std::size_t iQuietRunLength(const FirstPassJob& fp, const FirstPassState& st, const char* bytes,
                            std::size_t n);

// Reads the document from `in` to its end, line by line, and writes it to fp.out.
// With `quietRuns`, runs of lines that change nothing are written in one piece
// straight from the input buffer (iQuietRunLength); without, every line is read
// as a line (to compare both ways). False when reading failed before the end.
bool bRunFirstPass(const FirstPassJob& fp, FirstPassState* st, FILE* in, bool quietRuns);

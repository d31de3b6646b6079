#include "FirstPass.h"

#include "CommonUtil.h"
#include "FilterGlobals.h"
#include "Filter_Debug.h"
#include "NupRotate.h"
#include "PJLUtil.h"
#include "PSUtil.h"
#include "PS_DSC.h"
#include "SpoolUtil.h"
#include "plistAccess.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// clang-format off
const FilterNameRow stFilterName[] = {
    {"cgpdftops", kFilterCgpdftops, 9},     {"hpgltops", kFilterHpgltops, 8},
    {"imagetops", kFilterImagetops, 9},     {"pdftops", kFilterPdftops, 7},
    {"pictwpstops", kFilterPictwpstops, 11}, {"pstops", kFilterPstops, 6},
    {"texttops", kFilterTexttops, 8},       {"", kFilterUnknown, 0},
};
// clang-format on

namespace {

// Process-wide statics of the first pass (one job per process).
bool xFlag = false;    // an "@PJL EOJ" was seen; the next UEL begins a new PJL job
bool eofFlag = false;  // a "%%EOF" was seen
float xScale = 1.0f;   // horizontal scale of the latest "translate ... scale" line

const char kUEL[] = "\033%-12345X";

// The fixed texts the steps look for, found in one scan of the line. Each test of
// the steps is "the line, up to its first zero byte, contains the text"; a text
// occurs exactly when one of its leading bytes ('%', '@', ESC) starts it.
enum Mark : std::uint32_t {
    kEOF = 1u << 0,             // "%%EOF"
    kCreator = 1u << 1,         // "%%Creator:"
    kDocSupplied = 1u << 2,     // "%%DocumentSuppliedResources:"
    kPages = 1u << 3,           // "%%Pages:"
    kBeginPageSetup = 1u << 4,  // "%%BeginPageSetup"
    kTrailer = 1u << 5,         // "%%Trailer"
    kBeginFeature = 1u << 6,    // "%%BeginFeature:"
    kEndFeature = 1u << 7,      // "%%EndFeature"
    kBeginSetup = 1u << 8,      // "%%BeginSetup"
    kPage = 1u << 9,            // "%%Page:"
    kBeginBinary = 1u << 10,    // "%%BeginBinary"
    kPjlEoj = 1u << 11,         // "@PJL EOJ"
    kPjlEnter = 1u << 12,       // "@PJL ENTER LANGUAGE = POSTSCRIPT"
    kPjlJobName = 1u << 13,     // "@PJL JOB NAME"
    kHasUEL = 1u << 14,         // ESC "%-12345X"
};

struct MarkText {
    const char* text;  // the text after its leading bytes
    std::size_t length;
    std::uint32_t mark;
};

#define MT(s, m) \
    { s, sizeof(s) - 1, m }
// Texts beginning with "%%", keyed by what follows those two bytes.
const MarkText kPercentTexts[] = {
    MT("EOF", kEOF),
    MT("EndFeature", kEndFeature),
    MT("Creator:", kCreator),
    MT("DocumentSuppliedResources:", kDocSupplied),
    MT("Pages:", kPages),
    MT("Page:", kPage),
    MT("BeginPageSetup", kBeginPageSetup),
    MT("BeginFeature:", kBeginFeature),
    MT("BeginSetup", kBeginSetup),
    MT("BeginBinary", kBeginBinary),
    MT("Trailer", kTrailer),
};
// Texts beginning with "@PJL ".
const MarkText kPjlTexts[] = {
    MT("EOJ", kPjlEoj),
    MT("ENTER LANGUAGE = POSTSCRIPT", kPjlEnter),
    MT("JOB NAME", kPjlJobName),
};
#undef MT

bool matchesAt(const char* p, std::size_t avail, const MarkText& t) {
    return avail >= t.length && std::memcmp(p, t.text, t.length) == 0;
}

// Looks at one byte that may begin a fixed text; `avail` bytes follow from `p` on.
// The fixed texts hold no zero byte, so a match can never reach past the line's
// first zero byte even though `avail` runs to the end of the piece.
inline std::uint32_t marksAt(const char* p, std::size_t avail) {
    std::uint32_t marks = 0;
    if (*p == '%') {
        if (avail < 3 || p[1] != '%') return 0;
        const char* q = p + 2;
        for (const MarkText& t : kPercentTexts)
            if (t.text[0] == *q && matchesAt(q, avail - 2, t)) marks |= t.mark;
    } else if (*p == '@') {
        if (avail < 6 || std::memcmp(p, "@PJL ", 5) != 0) return 0;
        for (const MarkText& t : kPjlTexts)
            if (matchesAt(p + 5, avail - 5, t)) marks |= t.mark;
    } else if (avail >= 9 && std::memcmp(p + 1, "%-12345X", 8) == 0) {
        marks |= kHasUEL;
    }
    return marks;
}

// One pass over the piece: the fixed texts it holds up to its first zero byte, and
// that text's length. Every line of a job goes through here, so the bytes that can
// begin a fixed text ('%', '@', ESC) and the zero byte are found 16 at a time.
std::uint32_t scanMarks(const char* line, std::size_t len, std::size_t* textLen) {
    std::uint32_t marks = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i percent = _mm_set1_epi8('%'), at = _mm_set1_epi8('@'),
                  esc = _mm_set1_epi8('\033'), zero = _mm_setzero_si128();
    for (; i + 16 <= len; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, percent), _mm_cmpeq_epi8(v, at)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, esc), _mm_cmpeq_epi8(v, zero)));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        while (mask != 0) {
            std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if (line[pos] == '\0') {
                *textLen = pos;
                return marks;
            }
            marks |= marksAt(line + pos, len - pos);
            mask &= mask - 1;
        }
    }
#endif
    for (; i < len; ++i) {
        char c = line[i];
        if (c == '\0') {
            *textLen = i;
            return marks;
        }
        if (c == '%' || c == '@' || c == '\033') marks |= marksAt(line + i, len - i);
    }
    *textLen = len;
    return marks;
}

bool contains(const char* line, std::size_t n, const char* text) {
    return memmem(line, n, text, std::strlen(text)) != nullptr;
}

// "cg_md begin" is looked for on every line while a page-setup comment is held,
// which for a comment with no later "cg_md begin" is every line to the end: search
// for its rare "_" instead of the whole text.
bool containsCgMdBegin(const char* line, std::size_t n) {
    const char* end = line + n;
    for (const char* p = static_cast<const char*>(std::memchr(line, '_', n)); p != nullptr;
         p = static_cast<const char*>(
             std::memchr(p + 1, '_', static_cast<std::size_t>(end - p - 1)))) {
        if (p - line >= 2 && end - p >= 9 && p[-2] == 'c' && p[-1] == 'g' &&
            std::memcmp(p + 1, "md begin", 8) == 0)
            return true;
        if (end - p <= 1) break;
    }
    return false;
}

// Formats `text` with "%s\n" into the work buffer and writes it.
void writeLine(char* work, const char* text, int spoolFlag) {
    std::snprintf(work, 4096, "%s\n", text);
    vWrappedFprintf(stdout, work, spoolFlag);
}

void writeJobStart(char* work, int spoolFlag) {
    char text[sizeof kUEL + 8];
    std::snprintf(text, sizeof text, "%s@PJL JOB", kUEL);
    writeLine(work, text, spoolFlag);
}

}  // namespace

namespace {

// Offset of the first byte of p[0, n) equal to one of the `count` bytes in `set`, or n.
std::size_t findFirstOf(const char* p, std::size_t n, const char* set, int count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i wanted[4];
    for (int k = 0; k < count; ++k) wanted[k] = _mm_set1_epi8(set[k]);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_cmpeq_epi8(v, wanted[0]);
        for (int k = 1; k < count; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, wanted[k]));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < n; ++i)
        for (int k = 0; k < count; ++k)
            if (p[i] == set[k]) return i;
    return n;
}

}  // namespace

std::size_t iQuietRunLength(const char* bytes, std::size_t n, const FirstPassState& st,
                            int bookletCode, int borderType) {
    const bool pre105 = bIsPre105System();
    if (!st.inBinary) {
        // States in which a line without any of the bytes below may still be changed,
        // dropped or counted: before the first line, in a feature section being
        // replaced, while a page-setup comment waits for "cg_md begin", for
        // producers with N-up handlers or the title rule, with frame corrections, or
        // with the showpage rules of framed booklets.
        if (!st.started || st.inFeature || st.pageSetupHeld || gFilterType == kFilterCgpdftops ||
            gFilterType == kFilterPictwpstops)
            return 0;
        if (!pre105 && borderType != 0) return 0;
        if (bookletCode != 0 && borderType != 0) return 0;
    }
    std::size_t first = n;
    if (st.inBinary) {
        // Inside a binary section only "%%EndBinary" counts.
        if (const void* end = memmem(bytes, n, "%%EndBinary", 11))
            first = static_cast<std::size_t>(static_cast<const char*>(end) - bytes);
    } else {
        // Every fixed text begins with "%%", '@' or ESC; after "%%EOF" a lone Ctrl-D
        // line is dropped.
        char set[4] = {'%', '@', '\033'};
        int count = 3;
        if (eofFlag && !pre105) set[count++] = '\004';
        first = findFirstOf(bytes, n, set, count);
        // A '%' that is not the first of two begins no fixed text (a '%' at the very
        // end of the bytes might, so it stops the run).
        while (first + 1 < n && bytes[first] == '%' && bytes[first + 1] != '%')
            first += 1 + findFirstOf(bytes + first + 1, n - first - 1, set, count);
    }
    // The run ends with the last line end before that byte.
    const void* lf = memrchr(bytes, '\n', first);
    const void* cr = memrchr(bytes, '\r', first);
    const char* last = static_cast<const char*>(lf > cr ? lf : cr);
    return last ? static_cast<std::size_t>(last - bytes) + 1 : 0;
}

void vResetFirstPassStatics() {
    xFlag = false;
    eofFlag = false;
    xScale = 1.0f;
}

int bSupportedMainSetFilterName(const char* line) {
    for (const FilterNameRow* row = stFilterName; row->length != 0; ++row) {
        if (std::strstr(line, row->name) != nullptr) {
            gFilterType = row->type;
            return 1;
        }
    }
    return 0;
}

void vSupportedMainNotBinaryMode(char* line, char* work, char* keyword, char** argv, int numOptions,
                                 int bookletCode, int nupCount, int borderType,
                                 cups_option_t* options, std::size_t* lineLength, int tablesLoaded,
                                 int spoolFlag, int layoutNup, int rotate180, FirstPassState* st) {
    const bool pre105 = bIsPre105System();
    std::size_t n = 0;
    std::uint32_t marks = scanMarks(line, *lineLength, &n);

    // Job boundaries.
    if (!pre105) {
        if ((marks & kPjlEoj) && !xFlag) xFlag = true;
        if ((marks & kHasUEL) && xFlag) {
            st->started = st->jobOpened = st->ticketWritten = st->jobNameSeen = 0;
            xFlag = false;
        }
        if (marks & kEOF) eofFlag = true;
        if (eofFlag && *lineLength == 1 && line[0] == '\004') return;
    }

    // A document without a PJL header gets a PJL job of ours.
    if (!st->started && !st->jobOpened && !(marks & kHasUEL) && tablesLoaded) {
        vDebugMessage("[Filter] - Detect 1st line with Jaguar \n");
        writeJobStart(work, spoolFlag);
        WritePJLHeader_TypeGeneral(argv, numOptions, options, stdout, &ctrl1st);
        writeLine(work, "@PJL ENTER LANGUAGE = POSTSCRIPT", spoolFlag);
        st->jobOpened = 1;
        st->ticketWritten = 1;
    }

    st->started = 1;

    // The ticket goes in front of the document's own language switch.
    if (!st->ticketWritten && (marks & kPjlEnter) && tablesLoaded) {
        WritePJLHeader_TypeGeneral(argv, numOptions, options, stdout, &ctrl1st);
        st->ticketWritten = 1;
    }

    // The job name is dropped.
    if (!st->jobNameSeen && (marks & kPjlJobName)) {
        if (marks & kHasUEL) writeJobStart(work, spoolFlag);
        st->echo = 0;
        st->jobNameSeen = 1;
    }

    // Producing filter.
    if (!st->creatorKnown && (marks & kCreator))
        st->creatorKnown = static_cast<unsigned char>(bSupportedMainSetFilterName(line));

    // Banner job.
    if (giCupsBanner == 0 && (marks & kDocSupplied) && contains(line, n, "procset") &&
        contains(line, n, "bannerprint"))
        giCupsBanner = 1;

    const bool bookletWithBorder = bookletCode != 0 && borderType != 0;

    // Showpage redefinitions a booklet with frames cannot use.
    if (!st->titleSeen && bookletWithBorder &&
        (contains(line, n, "userdict/ESPshowpage/showpage load put\n") ||
         contains(line, n, "userdict/showpage{}put\n")))
        st->echo = 0;

    // A pictwpstops title ends the showpage rules.
    if (gFilterType == kFilterPictwpstops && contains(line, n, "/Title")) st->titleSeen = 1;

    // A page count comment, unless it reads "(atent)", enables the restoring rule.
    if ((marks & kPages) && !contains(line, n, "(atent)")) st->pagesSeen = 1;

    // The restoring showpage redefinition, before a pictwpstops title.
    if (st->pagesSeen && !st->titleSeen && bookletWithBorder &&
        contains(line, n, "userdict/showpage/ESPshowpage load put\n"))
        st->echo = 0;

    // N-up line handlers.
    if (gFilterType == kFilterPictwpstops && layoutNup == 1)
        vSupportedMainNupAndRotate180Pictwpstops(line, work, spoolFlag, &st->inNupProcSet,
                                                 &st->echo, &st->inTrailer, rotate180,
                                                 &st->matrixDone);
    if (gFilterType == kFilterCgpdftops)
        vSupportedMainNupAndRotate180Cgpdftops(
            numOptions, options, line, spoolFlag, &st->echo, rotate180, layoutNup, &st->sawEp,
            &st->sawEnd, &st->sawRestore, &st->saveSeen, &st->pageCommentNeeded, &st->wrapperSeen,
            &st->pageSeen, &st->inShowpageBlock, &st->inFrame, nupCount, borderType);

    // Frame rectangles move inward by one device unit.
    if (!pre105 && borderType != 0) {
        if (contains(line, n, "translate") && contains(line, n, "scale")) {
            float a = 0, b = 0, c = 0, d = 0;
            if (std::sscanf(line, "%f %f translate %f %f scale", &a, &b, &c, &d) >= 3) xScale = c;
        }
        if (contains(line, n, "ESPrs\n") || contains(line, n, "ESPrs\r")) {
            float x = 0, y = 0, w = 0, h = 0;
            // A scale of 0 (or one that overflows the inset) gives no inset at all:
            // such a rectangle is left as it is instead of turning into "inf".
            const float d = 1.0f / xScale;
            if (std::sscanf(line, "%f %f %f %f ESPrs", &x, &y, &w, &h) == 4 && w != 0.0f &&
                h != 0.0f && std::isfinite(d)) {
                x = x + d;
                y = y + d;
                w = w - 2.0f * d;
                h = h - 2.0f * d;
                int len = std::snprintf(line, 4096, "%.2f %.2f %.2f %.2f ESPrs\r\n",
                                        static_cast<double>(x), static_cast<double>(y),
                                        static_cast<double>(w), static_cast<double>(h));
                *lineLength = len < 0 ? 0 : (len > 4095 ? 4095 : static_cast<std::size_t>(len));
                marks = scanMarks(line, *lineLength, &n);
            }
        }
    }

    // Page-setup comments are counted. cgpdftops writes its page setup ("cg_md
    // begin") after the comment's place; without N-up, on current systems, the
    // comment is held back and written again right in front of it, so that the
    // page-setup operators follow the producer's page setup. Other producers write
    // no such line: their comment stays in place, as with N-up.
    const bool holdPageSetup = !pre105 && nupCount < 2 && gFilterType == kFilterCgpdftops;
    if (marks & kBeginPageSetup) {
        ++gPageCount;
        if (holdPageSetup) {
            st->pageSetupHeld = 1;
            return;
        }
    } else if (holdPageSetup && st->pageSetupHeld && containsCgMdBegin(line, n)) {
        static const char kMoved[] = "%%BeginPageSetup\ncg_md begin\n";
        std::memcpy(line, kMoved, sizeof kMoved);
        *lineLength = sizeof kMoved - 1;
        st->pageSetupHeld = 0;
        marks = scanMarks(line, *lineLength, &n);
    }

    // Operators in front of the trailer.
    if (marks & kTrailer) WritePSOperator_Before_Trailer(numOptions, options, stdout);

    // Feature sections named by the customization tables get a new body.
    if (st->inFeature) {
        if (!st->featureWritten) {
            int r = iWritePS_DscEntry(numOptions, options, stdout, keyword, &ctrl1st);
            st->featureWritten = 1;
            if (r != -1)
                st->echo = 0;
            else
                st->inFeature = 0;  // nothing replaced it: the body stays as it was
        } else {
            st->echo = 0;
        }
    } else if (marks & kBeginFeature) {
        st->inFeature = static_cast<unsigned char>(bJudgementPsDscEntries(line, keyword, &ctrl1st));
        if (st->inFeature == 1) st->featureWritten = 0;
    }

    // The line itself.
    if (marks & kEndFeature) {
        std::memset(keyword, 0, 1025);
        st->inFeature = 0;
        st->featureWritten = 0;
        st->echo = 1;
        vWrappedFwrite(line, 1, *lineLength, stdout, spoolFlag);
    } else if (st->echo) {
        vWrappedFwrite(line, 1, *lineLength, stdout, spoolFlag);
    }

    // The orientation setting follows the first "%%BeginSetup".
    if (!st->setupSeen && (marks & kBeginSetup)) {
        st->setupSeen = 1;
        WritePS_PclOrientation(numOptions, options);
        WritePS_Collate(numOptions, options);
        WritePS_Rotate180_PageDevice(numOptions, options);
        st->turnInstalled = 1;
    }

    // A page comment has passed since the last page setup.
    if (marks & kPage) st->pageSeen = 1;

    // Page-setup operators follow the comment; a document without a setup section
    // gets the page device's turn in front of its first page's own setup.
    if (marks & kBeginPageSetup) {
        if (!st->turnInstalled) {
            WritePS_Rotate180_PageDevice(numOptions, options);
            st->turnInstalled = 1;
        }
        WritePSOperator_After_BeginPageSetup(numOptions, options, stdout);
        st->wrapperSeen = 0;
        st->pageSeen = 0;
    }

    // A binary section is copied untouched up to its end.
    if (marks & kBeginBinary) st->inBinary = 1;
}

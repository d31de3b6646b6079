#include "FirstPass.h"

#include "CommonUtil.h"
#include "FilterJob.h"
#include "Filter_Debug.h"
#include "JobTicketAccess.h"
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

const char kUEL[] = "\033%-12345X";

// The fixed texts the rules react to, found in one scan of the line. Each test of a
// rule is "the line, up to its first zero byte, contains the text"; a text occurs
// exactly when one of its leading bytes (kMarkLeadBytes) starts it. The quiet-run
// shortcut looks for the same leading bytes.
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

// "%%" texts, "@PJL " texts and the UEL.
constexpr char kMarkLeadBytes[3] = {'%', '@', '\033'};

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
    const __m128i percent = _mm_set1_epi8(kMarkLeadBytes[0]), at = _mm_set1_epi8(kMarkLeadBytes[1]),
                  esc = _mm_set1_epi8(kMarkLeadBytes[2]), zero = _mm_setzero_si128();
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
        if (c == kMarkLeadBytes[0] || c == kMarkLeadBytes[1] || c == kMarkLeadBytes[2])
            marks |= marksAt(line + i, len - i);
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

void writeLine(FILE* out, const char* text) {
    std::fputs(text, out);
    std::fputc('\n', out);
}

void writeJobStart(FILE* out) {
    std::fputs(kUEL, out);
    writeLine(out, "@PJL JOB");
}

}  // namespace

int bSupportedMainSetFilterName(const char* line, FilterType* producer) {
    for (const FilterNameRow* row = stFilterName; row->length != 0; ++row) {
        if (std::strstr(line, row->name) != nullptr) {
            *producer = row->type;
            return 1;
        }
    }
    return 0;
}

FirstPassJob stReadFirstPassJob(FilterJob* job, FILE* out) {
    FirstPassJob fp{job, out};
    const int n = job->numOptions;
    cups_option_t* const o = job->options;
    fp.layoutNup = job->pre105 ? bGetLayoutNup(n, o) : 0;
    fp.rotate180 = bGetRotate180(n, o);
    fp.bookletCode = iGetBooklet(n, o);
    fp.borderType = iGetPMBorderLine(n, o);
    fp.nupCount = iGetNupFaces(n, o);
    return fp;
}

namespace {

// One line as the rules see it: its bytes, the length up to its first zero byte
// (the texts are searched only that far) and the fixed texts it holds.
struct LineView {
    char* text;
    std::size_t* length;
    std::size_t n;
    std::uint32_t marks;
    void rescan() { marks = scanMarks(text, *length, &n); }
};

// PJL job boundaries: an "@PJL EOJ" and the UEL after it begin a new PJL job, and a
// lone Ctrl-D after "%%EOF" is dropped. False when the line is dropped.
bool bJobBoundaries(const FirstPassJob& fp, FirstPassState* st, const LineView& l) {
    if (fp.job->pre105) return true;
    if (l.marks & kPjlEoj) st->pjlEojSeen = true;
    if ((l.marks & kHasUEL) && st->pjlEojSeen) {
        st->started = st->jobOpened = st->ticketWritten = st->jobNameSeen = 0;
        st->pjlEojSeen = false;
    }
    if (l.marks & kEOF) st->eofSeen = true;
    return !(st->eofSeen && *l.length == 1 && l.text[0] == '\004');
}

// The PJL header: a job of ours for a document without one, the ticket in front of
// the document's own language switch, and its job name dropped.
void vPjlHeaderRules(const FirstPassJob& fp, FirstPassState* st, const LineView& l) {
    FilterJob& job = *fp.job;
    if (!st->started && !st->jobOpened && !(l.marks & kHasUEL) && job.tablesLoaded) {
        vDebugMessage("[Filter] - Detect 1st line with Jaguar \n");
        writeJobStart(fp.out);
        WritePJLHeader_TypeGeneral(job.numOptions, job.options, fp.out, &job.tables);
        writeLine(fp.out, "@PJL ENTER LANGUAGE = POSTSCRIPT");
        st->jobOpened = 1;
        st->ticketWritten = 1;
    }
    st->started = 1;
    if (!st->ticketWritten && (l.marks & kPjlEnter) && job.tablesLoaded) {
        WritePJLHeader_TypeGeneral(job.numOptions, job.options, fp.out, &job.tables);
        st->ticketWritten = 1;
    }
    if (!st->jobNameSeen && (l.marks & kPjlJobName)) {
        if (l.marks & kHasUEL) writeJobStart(fp.out);
        st->echo = 0;
        st->jobNameSeen = 1;
    }
}

// The producing filter, the banner job, and the showpage redefinitions a booklet
// with frames cannot use.
void vDocumentRules(const FirstPassJob& fp, FirstPassState* st, const LineView& l) {
    FilterJob& job = *fp.job;
    const char* line = l.text;
    if (!st->creatorKnown && (l.marks & kCreator))
        st->creatorKnown =
            static_cast<unsigned char>(bSupportedMainSetFilterName(line, &job.producer));
    if (!job.banner && (l.marks & kDocSupplied) && contains(line, l.n, "procset") &&
        contains(line, l.n, "bannerprint"))
        job.banner = true;

    const bool bookletWithBorder = fp.bookletCode != kBookletNone && fp.borderType != kFrameNone;
    if (!st->titleSeen && bookletWithBorder &&
        (contains(line, l.n, "userdict/ESPshowpage/showpage load put\n") ||
         contains(line, l.n, "userdict/showpage{}put\n")))
        st->echo = 0;
    // A pictwpstops title ends the showpage rules.
    if (job.producer == kFilterPictwpstops && contains(line, l.n, "/Title")) st->titleSeen = 1;
    // A page count comment, unless it reads "(atent)", enables the restoring rule.
    if ((l.marks & kPages) && !contains(line, l.n, "(atent)")) st->pagesSeen = 1;
    if (st->pagesSeen && !st->titleSeen && bookletWithBorder &&
        contains(line, l.n, "userdict/showpage/ESPshowpage load put\n"))
        st->echo = 0;

    if (job.producer == kFilterPictwpstops && fp.layoutNup == 1)
        vSupportedMainNupAndRotate180Pictwpstops(fp, st, line);
    if (job.producer == kFilterCgpdftops) vSupportedMainNupAndRotate180Cgpdftops(fp, st, line);
}

// Frame rectangles move inward by one device unit.
void vFrameInset(const FirstPassJob& fp, FirstPassState* st, LineView* l) {
    if (fp.job->pre105 || fp.borderType == kFrameNone) return;
    char* line = l->text;
    if (contains(line, l->n, "translate") && contains(line, l->n, "scale")) {
        float a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(line, "%f %f translate %f %f scale", &a, &b, &c, &d) >= 3) st->xScale = c;
    }
    if (!contains(line, l->n, "ESPrs\n") && !contains(line, l->n, "ESPrs\r")) return;
    float x = 0, y = 0, w = 0, h = 0;
    // A scale of 0 (or one that overflows the inset) gives no inset at all: such a
    // rectangle is left as it is instead of turning into "inf".
    const float d = 1.0f / st->xScale;
    if (std::sscanf(line, "%f %f %f %f ESPrs", &x, &y, &w, &h) != 4 || w == 0.0f || h == 0.0f ||
        !std::isfinite(d))
        return;
    x = x + d;
    y = y + d;
    w = w - 2.0f * d;
    h = h - 2.0f * d;
    int len = std::snprintf(line, 4096, "%.2f %.2f %.2f %.2f ESPrs\r\n", static_cast<double>(x),
                            static_cast<double>(y), static_cast<double>(w), static_cast<double>(h));
    *l->length = len < 0 ? 0 : (len > 4095 ? 4095 : static_cast<std::size_t>(len));
    l->rescan();
}

// Page-setup comments are counted. cgpdftops writes its page setup ("cg_md begin")
// after the comment's place; without N-up, on current systems, the comment is held
// back and written again right in front of it, so that the page-setup operators
// follow the producer's page setup. Other producers write no such line: their
// comment stays in place, as with N-up. False when the line is held back.
bool bPageSetupComment(const FirstPassJob& fp, FirstPassState* st, LineView* l) {
    FilterJob& job = *fp.job;
    const bool holdPageSetup =
        !job.pre105 && fp.nupCount < kNup2 && job.producer == kFilterCgpdftops;
    if (l->marks & kBeginPageSetup) {
        ++job.pageCount;
        if (holdPageSetup) {
            st->pageSetupHeld = 1;
            return false;
        }
    } else if (holdPageSetup && st->pageSetupHeld && containsCgMdBegin(l->text, l->n)) {
        static const char kMoved[] = "%%BeginPageSetup\ncg_md begin\n";
        std::memcpy(l->text, kMoved, sizeof kMoved);
        *l->length = sizeof kMoved - 1;
        st->pageSetupHeld = 0;
        l->rescan();
    }
    return true;
}

// Feature sections named by the customization tables get a new body; then the line
// itself is written unless a rule dropped it.
void vFeatureAndEcho(const FirstPassJob& fp, FirstPassState* st, const LineView& l) {
    FilterJob& job = *fp.job;
    if (st->inFeature) {
        if (!st->featureWritten) {
            int r =
                iWritePS_DscEntry(job.numOptions, job.options, fp.out, st->keyword, &job.tables);
            st->featureWritten = 1;
            if (r != -1)
                st->echo = 0;
            else
                st->inFeature = 0;  // nothing replaced it: the body stays as it was
        } else {
            st->echo = 0;
        }
    } else if (l.marks & kBeginFeature) {
        st->inFeature =
            static_cast<unsigned char>(bJudgementPsDscEntries(l.text, st->keyword, &job.tables));
        if (st->inFeature == 1) st->featureWritten = 0;
    }

    if (l.marks & kEndFeature) {
        std::memset(st->keyword, 0, sizeof st->keyword);
        st->inFeature = 0;
        st->featureWritten = 0;
        st->echo = 1;
        fwrite_unlocked(l.text, 1, *l.length, fp.out);
    } else if (st->echo) {
        fwrite_unlocked(l.text, 1, *l.length, fp.out);
    }
}

// What follows the line: the orientation, collation and page-device turn after the
// first "%%BeginSetup", the page-setup operators after a page-setup comment (with
// the turn in front of the first one when the document has no setup section), and
// the start of a binary section.
void vAfterLine(const FirstPassJob& fp, FirstPassState* st, const LineView& l) {
    const FilterJob& job = *fp.job;
    if (!st->setupSeen && (l.marks & kBeginSetup)) {
        st->setupSeen = 1;
        WritePS_PclOrientation(job.numOptions, job.options, fp.out);
        WritePS_Collate(job.numOptions, job.options, fp.out);
        WritePS_Rotate180_PageDevice(job, fp.out);
        st->turnInstalled = 1;
    }
    // A page comment has passed since the last page setup.
    if (l.marks & kPage) st->pageSeen = 1;
    if (l.marks & kBeginPageSetup) {
        if (!st->turnInstalled) {
            WritePS_Rotate180_PageDevice(job, fp.out);
            st->turnInstalled = 1;
        }
        WritePSOperator_After_BeginPageSetup(job, fp.out);
        st->wrapperSeen = 0;
        st->pageSeen = 0;
    }
    if (l.marks & kBeginBinary) st->inBinary = 1;
}

// The rules of the first pass, in the order they run on a line outside a binary
// section. Each reacts to the lines holding its fixed texts (every one begins with one
// of kMarkLeadBytes); `anyLine` says when it may also react to a line holding none
// of them, and `alsoByte` names one more byte such a line holds when it reacts. The
// quiet-run shortcut writes a run of lines in one piece only while no rule may react
// to a line without those bytes.
struct LineRule {
    // False when the line is dropped: the rules after it do not run.
    bool (*apply)(const FirstPassJob& fp, FirstPassState* st, LineView* l);
    bool (*anyLine)(const FirstPassJob& fp, const FirstPassState& st);   // null: never
    char (*alsoByte)(const FirstPassJob& fp, const FirstPassState& st);  // null: none
};

const LineRule kLineRules[] = {
    // A lone Ctrl-D after "%%EOF" is dropped.
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         return bJobBoundaries(fp, st, *l);
     },
     nullptr,
     [](const FirstPassJob& fp, const FirstPassState& st) {
         return st.eofSeen && !fp.job->pre105 ? '\004' : '\0';
     }},
    // The first line of all opens the PJL job.
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         vPjlHeaderRules(fp, st, *l);
         return true;
     },
     [](const FirstPassJob&, const FirstPassState& st) { return !st.started; }, nullptr},
    // The N-up handlers and the title rule of the home platform's producers, and the
    // showpage rules of framed booklets, look at every line.
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         vDocumentRules(fp, st, *l);
         return true;
     },
     [](const FirstPassJob& fp, const FirstPassState&) {
         return bProducerPlacesPages(fp.job->producer) ||
                (fp.bookletCode != kBookletNone && fp.borderType != kFrameNone);
     },
     nullptr},
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         vFrameInset(fp, st, l);
         return true;
     },
     [](const FirstPassJob& fp, const FirstPassState&) {
         return !fp.job->pre105 && fp.borderType != kFrameNone;
     },
     nullptr},
    // A held page-setup comment waits for "cg_md begin".
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         return bPageSetupComment(fp, st, l);
     },
     [](const FirstPassJob&, const FirstPassState& st) { return st.pageSetupHeld != 0; }, nullptr},
    // The body of a feature section being replaced goes.
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         vFeatureAndEcho(fp, st, *l);
         return true;
     },
     [](const FirstPassJob&, const FirstPassState& st) { return st.inFeature != 0; }, nullptr},
    {[](const FirstPassJob& fp, FirstPassState* st, LineView* l) {
         vAfterLine(fp, st, *l);
         return true;
     },
     nullptr, nullptr},
};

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

void vSupportedMainNotBinaryMode(const FirstPassJob& fp, FirstPassState* st, char* line,
                                 std::size_t* lineLength) {
    LineView l{line, lineLength, 0, 0};
    l.rescan();
    for (const LineRule& rule : kLineRules)
        if (!rule.apply(fp, st, &l)) return;
}

std::size_t iQuietRunLength(const FirstPassJob& fp, const FirstPassState& st, const char* bytes,
                            std::size_t n) {
    std::size_t first = n;
    if (st.inBinary) {
        // Inside a binary section only "%%EndBinary" counts.
        if (const void* end = memmem(bytes, n, "%%EndBinary", 11))
            first = static_cast<std::size_t>(static_cast<const char*>(end) - bytes);
    } else {
        char set[sizeof kMarkLeadBytes + 1];
        int count = 0;
        for (char lead : kMarkLeadBytes) set[count++] = lead;
        for (const LineRule& rule : kLineRules) {
            if (rule.anyLine != nullptr && rule.anyLine(fp, st)) return 0;
            const char extra = rule.alsoByte != nullptr ? rule.alsoByte(fp, st) : '\0';
            if (extra != '\0') set[count++] = extra;
        }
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

bool bRunFirstPass(const FirstPassJob& fp, FirstPassState* st, FILE* in, bool quietRuns) {
    char line[4096];
    bool atLineStart = true;
    for (;;) {
        if (quietRuns && atLineStart) {
            std::size_t avail = 0;
            if (const char* bytes = pcBufferedInput(in, &avail)) {
                std::size_t quiet = iQuietRunLength(fp, *st, bytes, avail);
                if (quiet > 0) {
                    fwrite_unlocked(bytes, 1, quiet, fp.out);
                    vSkipBufferedInput(in, quiet);
                }
            }
        }
        // psgets ends every piece with a zero byte and every test stops there, so
        // the rest of the buffer need not be cleared between lines.
        std::size_t len = sizeof line;
        if (psgets(line, &len, in) == nullptr) break;
        atLineStart = line[len - 1] == '\n' || line[len - 1] == '\r';
        if (st->inBinary) {
            fwrite_unlocked(line, 1, len, fp.out);
            if (std::strstr(line, "%%EndBinary") != nullptr) st->inBinary = 0;
            continue;
        }
        st->echo = 1;
        vSupportedMainNotBinaryMode(fp, st, line, &len);
    }
    return std::ferror(in) == 0;
}

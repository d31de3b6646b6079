#include "SpoolPages.h"

#include "FilterJob.h"
#include "Filter_Debug.h"
#include "SecondPassText.h"

#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

const char* const EMPTY_PAGE_WITH_NUP[] = {
    "userdict/ESPsave save put\n",
    "showpage\n",
    "userdict /ESPsave get restore\n",
    "gsave\n",
    "grestore\n",
    "ESPshowpage\n",
    nullptr,
};

const char* const USER_DICT_ESPs[] = {
    "% x y w h ESPrc - Clip to a rectangle.\n",
    "userdict/ESPrc/rectclip where{pop/rectclip load}\n",
    "{{newpath 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n",
    "neg 0 rlineto closepath clip newpath}bind}ifelse put\n",
    "% x y w h ESPrf - Fill a rectangle.\n",
    "userdict/ESPrf/rectfill where{pop/rectfill load}\n",
    "{{gsave newpath 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n",
    "neg 0 rlineto closepath fill grestore}bind}ifelse put\n",
    "% x y w h ESPrs - Stroke a rectangle.\n",
    "userdict/ESPrs/rectstroke where{pop/rectstroke load}\n",
    "{{gsave newpath 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto\n",
    "neg 0 rlineto closepath stroke grestore}bind}ifelse put\n",
    "userdict/ESPwl{}bind put\n",
    "userdict/ESPshowpage/showpage load put\n",
    "userdict/showpage{}put\n",
    nullptr,
};

// A placed page lies inside a save of the layout's own (one level deeper than the
// sheet). There its own page-device requests (a page size per page, a feature
// section) and sheet ends (CUPS pstops' N-up sheets end with ESPshowpage) would
// erase or end the layout's sheet: they do nothing, as pstops makes them do in its
// own N-up. At the level of the sheet, the layout's tray, media and duplex requests
// and its ESPshowpage act, also when the document has switched setpagedevice off.
const char* const SHEET_LEVEL_GUARDS[] = {
    "userdict/QXsheetlevel vmstatus pop pop put\n",
    "userdict/QXsetpagedevice systemdict/setpagedevice get put\n",
    "userdict/QXshowpage/ESPshowpage load put\n",
    "userdict/setpagedevice{vmstatus pop pop QXsheetlevel gt{pop}{QXsetpagedevice}ifelse}bind put\n",
    "userdict/ESPshowpage{vmstatus pop pop QXsheetlevel gt not{QXshowpage}if}bind put\n",
    nullptr,
};

namespace {

// The line reader's piece limit: a 4096-byte buffer holds 4095 bytes and a zero.
constexpr std::size_t kPieceMax = 4095;
// How far ahead one search for CR looks.
constexpr std::size_t kCrSpan = 8192;

// The text after "%%" begins with `keyword` (compared over the keyword's length).
inline bool keywordIs(const char* text, std::size_t n, const char* keyword, std::size_t k) {
    return n >= k && std::memcmp(text, keyword, k) == 0;
}
#define KEYWORD(text, n, kw) keywordIs(text, n, kw, sizeof(kw) - 1)

inline bool writeBytes(const char* p, std::size_t n, FILE* out) {
    return n == 0 || fwrite_unlocked(p, 1, n, out) == n;
}

}  // namespace

SpoolReader::~SpoolReader() {
    if (fd_ >= 0) ::close(fd_);
    std::free(buf_);
}

bool SpoolReader::open(const char* path) {
    if (path == nullptr || fd_ >= 0) return false;
    if (buf_ == nullptr) buf_ = static_cast<char*>(std::malloc(kBlock));
    if (buf_ == nullptr) return false;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    pos_ = bufStart_ = 0;
    bufLen_ = 0;
    readFailed_ = false;
    return fd_ >= 0;
}

void SpoolReader::seek(std::int64_t offset) { pos_ = offset < 0 ? 0 : offset; }

std::size_t SpoolReader::fill(std::size_t want) {
    if (fd_ < 0) return 0;
    std::int64_t bufEnd = bufStart_ + static_cast<std::int64_t>(bufLen_);
    if (pos_ >= bufStart_ && pos_ <= bufEnd) {
        std::size_t have = static_cast<std::size_t>(bufEnd - pos_);
        if (have >= want) return have;
        // Keep the unread tail and read behind it.
        std::size_t skip = static_cast<std::size_t>(pos_ - bufStart_);
        if (skip > 0 && have > 0) std::memmove(buf_, buf_ + skip, have);
        bufLen_ = have;
    } else {
        bufLen_ = 0;
    }
    bufStart_ = pos_;
    while (bufLen_ < want) {
        ssize_t r = ::pread(fd_, buf_ + bufLen_, kBlock - bufLen_,
                            static_cast<off_t>(bufStart_ + static_cast<std::int64_t>(bufLen_)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) readFailed_ = true;
        if (r <= 0) break;
        bufLen_ += static_cast<std::size_t>(r);
    }
    return bufLen_;
}

const char* SpoolReader::nextPiece(std::size_t* length) {
    // One byte beyond the longest piece decides whether a CR is followed by its LF.
    std::size_t avail;
    const std::int64_t bufEnd = bufStart_ + static_cast<std::int64_t>(bufLen_);
    if (pos_ >= bufStart_ && bufEnd - pos_ > static_cast<std::int64_t>(kPieceMax)) {
        avail = static_cast<std::size_t>(bufEnd - pos_);
    } else {
        avail = fill(kPieceMax + 1);
        if (avail == 0) {
            *length = 0;
            return nullptr;
        }
    }
    const char* p = buf_ + (pos_ - bufStart_);
    std::size_t limit = avail < kPieceMax ? avail : kPieceMax;
    const std::int64_t crAt = firstCR(pos_, pos_ + static_cast<std::int64_t>(limit)) - pos_;
    std::size_t searchTo = static_cast<std::size_t>(crAt);
    const void* lf = std::memchr(p, '\n', searchTo);
    std::size_t n;
    if (lf != nullptr) {
        n = static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1;
    } else if (searchTo < limit) {
        // A CR ends the line; its LF belongs to it unless the piece is full.
        std::size_t i = searchTo;
        n = (i + 1 < kPieceMax && i + 1 < avail && p[i + 1] == '\n') ? i + 2 : i + 1;
    } else {
        n = limit;  // a piece of a longer line, or the unterminated end of the file
    }
    pos_ += static_cast<std::int64_t>(n);
    *length = n;
    return p;
}

const char* SpoolReader::window(std::size_t* avail) {
    std::size_t n = fill(kPieceMax + 1);
    *avail = n;
    return n == 0 ? nullptr : buf_ + (pos_ - bufStart_);
}

std::int64_t SpoolReader::firstCR(std::int64_t from, std::int64_t to) {
    // Most documents hold no CR at all, so a line end is one search for LF. Where
    // the next CR is (or that there is none up to some offset) is a fact about the
    // file, kept across pieces, refills and seeks until a question leaves it.
    if (!(crFrom_ <= from && from <= crAt_ && (crAt_ < crTo_ || crTo_ >= to))) {
        const std::int64_t bufEnd = bufStart_ + static_cast<std::int64_t>(bufLen_);
        std::int64_t end = from + static_cast<std::int64_t>(kCrSpan);
        if (end < to) end = to;
        if (end > bufEnd) end = bufEnd;
        const char* p = buf_ + (from - bufStart_);
        const void* cr =
            end > from ? std::memchr(p, '\r', static_cast<std::size_t>(end - from)) : nullptr;
        crFrom_ = from;
        crTo_ = end;
        crAt_ = cr ? from + (static_cast<const char*>(cr) - p) : end;
    }
    return crAt_ < to ? crAt_ : to;
}

std::size_t SpoolReader::readLine(char* line) {
    std::size_t n = 0;
    const char* p = nextPiece(&n);
    if (p != nullptr) std::memcpy(line, p, n);
    line[n] = '\0';
    return n;
}

int SpoolReader::copyTo(std::int64_t limit, FILE* out) {
    while (pos_ < limit) {
        std::size_t avail = fill(1);
        if (avail == 0) return 0;
        std::int64_t left = limit - pos_;
        std::size_t n =
            static_cast<std::int64_t>(avail) < left ? avail : static_cast<std::size_t>(left);
        if (!writeBytes(buf_ + (pos_ - bufStart_), n, out)) return 0;
        pos_ += static_cast<std::int64_t>(n);
    }
    return 1;
}

PageInfo* pstCreatePageInfo() {
    PageInfo* info = static_cast<PageInfo*>(std::malloc(sizeof(PageInfo)));
    if (info == nullptr) {
        vDebugMessage("[Filter] - <FATAL> out of memory\n");
        return nullptr;
    }
    info->pageNo = 0;
    info->next = nullptr;
    return info;
}

namespace {

// The rules for one line of the scan, kept between its lines.
struct PageScan {
    std::int64_t* offsets;
    std::size_t capacity;
    std::size_t count = 0;
    int depth = 0;
    bool failed = false;
    // Where the header ends, its "%%Pages:" line and the setup end (0 until found).
    std::int64_t* headerEnd = nullptr;
    std::int64_t* pagesCommentPos = nullptr;
    std::int64_t* setupEnd = nullptr;

    // A line beginning with "%%" at `start` (n bytes from p, the next line starting
    // at `next`); true when it ends the scan.
    bool comment(const char* p, std::size_t n, std::int64_t start, std::int64_t next) {
        const char* kw = p + 2;
        const std::size_t k = n - 2;
        if (depth == 0 && KEYWORD(kw, k, "Page:")) {
            if (count + 1 >= capacity) {
                // Always one free entry beyond the last page, for the closing offset.
                void* bigger = std::realloc(offsets, capacity * 2 * sizeof(std::int64_t));
                if (bigger == nullptr) {
                    failed = true;
                    return true;
                }
                offsets = static_cast<std::int64_t*>(bigger);
                capacity *= 2;
            }
            offsets[count++] = start;
            return false;
        }
        if (*headerEnd == 0) {
            if (KEYWORD(kw, k, "Pages:")) {
                *pagesCommentPos = start;
                return false;
            }
            if (KEYWORD(kw, k, "EndComments")) {
                *headerEnd = next;
                return false;
            }
        }
        if (KEYWORD(kw, k, "BeginDocument") || KEYWORD(kw, k, "BeginBinary") ||
            KEYWORD(kw, k, "BeginFile"))
            ++depth;
        else if (KEYWORD(kw, k, "EndDocument") || KEYWORD(kw, k, "EndBinary") ||
                 KEYWORD(kw, k, "EndFile"))
            --depth;
        if (depth == 0) {
            if (KEYWORD(kw, k, "EndSetup"))
                *setupEnd = start;
            else if (KEYWORD(kw, k, "BeginProlog"))
                *headerEnd = next;
            else if (KEYWORD(kw, k, "Trailer") || KEYWORD(kw, k, "EOF"))
                return true;
        }
        return false;
    }
};

inline bool endsLine(const char* p, std::size_t n) {
    return n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r');
}

}  // namespace

namespace {

// The start of the line holding `at` (in the window `w` that begins at offset `from`):
// just after the last line end before it, or `lineStart` when there is none.
std::int64_t lineStartOf(SpoolReader& in, const char* w, std::int64_t from, std::int64_t lineStart,
                         const char* at) {
    const std::int64_t atOff = from + (at - w);
    const void* lf = memrchr(w, '\n', static_cast<std::size_t>(at - w));
    std::int64_t lastEnd = lf ? from + (static_cast<const char*>(lf) - w) : -1;
    if (in.firstCR(from, atOff) < atOff) {
        const void* cr = memrchr(w, '\r', static_cast<std::size_t>(at - w));
        std::int64_t c = cr ? from + (static_cast<const char*>(cr) - w) : -1;
        if (c > lastEnd) lastEnd = c;
    }
    return lastEnd >= 0 ? lastEnd + 1 : lineStart;
}

// Line by line while the header end is unknown: until then every line counts. True
// when a comment ended the scan (the read position is then at its line).
bool scanHeaderLines(SpoolReader& in, PageScan& scan, std::int64_t* lineStart) {
    while (*scan.headerEnd == 0) {
        const std::int64_t start = in.tell();
        std::size_t n = 0;
        const char* p = in.nextPiece(&n);
        if (p == nullptr) break;
        if (endsLine(p, n)) *lineStart = in.tell();
        if (p[0] != '%') {
            *scan.headerEnd = start;
        } else if (n < 2 || p[1] != '%') {
            // The line that opens a PostScript document ("%!") leaves the header open.
            if (n < 2 || p[1] != '!') *scan.headerEnd = start;
        } else if (scan.comment(p, n, start, in.tell())) {
            in.seek(start);
            return true;
        }
    }
    return false;
}

// From the header end on only lines beginning with "%%" count: the scan hops from one
// "%" to the next and takes it when it begins a line piece, i.e. when it follows a
// line end or lies a whole number of 4095-byte pieces into a longer line. Stops at
// the end of the file, at the comment that ends the scan (the read position then at
// its line) or when the offsets cannot grow.
void hopToComments(SpoolReader& in, PageScan& scan, std::int64_t lineStart) {
    while (!scan.failed) {
        const std::int64_t from = in.tell();
        std::size_t avail = 0;
        const char* w = in.window(&avail);
        if (w == nullptr) return;
        const char* end = w + avail;
        const char* q = static_cast<const char*>(std::memchr(w, '%', avail));
        bool moved = false;
        for (; q != nullptr; q = static_cast<const char*>(
                                 std::memchr(q + 1, '%', static_cast<std::size_t>(end - q - 1)))) {
            if (q + 1 >= end) {
                // The next byte decides: read on from this "%" (unless it is the last
                // byte of the file).
                if (q == w) break;
                lineStart = lineStartOf(in, w, from, lineStart, q);
                in.seek(from + (q - w));
                moved = true;
                break;
            }
            if (q[1] != '%') continue;
            const std::int64_t qOff = from + (q - w);
            const std::int64_t s = lineStartOf(in, w, from, lineStart, q);
            if ((qOff - s) % static_cast<std::int64_t>(kPieceMax) != 0) continue;
            in.seek(qOff);
            std::size_t n = 0;
            const char* p = in.nextPiece(&n);
            lineStart = endsLine(p, n) ? in.tell() : s;
            if (scan.comment(p, n, qOff, in.tell())) {
                in.seek(qOff);
                return;
            }
            moved = true;  // the window moved with the read position
            break;
        }
        if (moved) continue;
        // No candidate left in this window: move on, keeping the line start right.
        lineStart = lineStartOf(in, w, from, lineStart, end);
        in.seek(from + static_cast<std::int64_t>(avail));
    }
}

}  // namespace

void vSearchPositions(SpoolReader& in, int* pageCount, std::int64_t** pageOffsets,
                      std::int64_t* headerEnd, std::int64_t* pagesCommentPos,
                      std::int64_t* setupEnd, int capacityHint) {
    // The hint only sizes the first allocation: a page-total option far beyond any
    // real document must not fail the job before one page is read.
    constexpr int kMaxInitialCapacity = 1 << 16;
    PageScan scan;
    scan.headerEnd = headerEnd;
    scan.pagesCommentPos = pagesCommentPos;
    scan.setupEnd = setupEnd;
    scan.capacity = static_cast<std::size_t>(
        capacityHint < 1
            ? 1
            : (capacityHint > kMaxInitialCapacity ? kMaxInitialCapacity : capacityHint));
    *pageCount = 0;
    *pageOffsets = nullptr;
    scan.offsets = static_cast<std::int64_t*>(std::malloc(scan.capacity * sizeof(std::int64_t)));
    if (scan.offsets == nullptr) {
        vDebugMessage("[Filter] - <FATAL> out of memory\n");
        return;
    }
    in.seek(0);

    std::int64_t lineStart = 0;  // where the line holding the read position began
    if (!scanHeaderLines(in, scan, &lineStart) && !scan.failed) hopToComments(in, scan, lineStart);

    if (scan.failed) {
        vDebugMessage("[Filter] - <FATAL> out of memory\n");
        std::free(scan.offsets);
        return;
    }
    *pageOffsets = scan.offsets;
    scan.offsets[scan.count] = in.tell();
    if (*setupEnd == 0 || *setupEnd > scan.offsets[0]) *setupEnd = scan.offsets[0];
    *pageCount = static_cast<int>(scan.count);
}

int iCopyPartOfFile(std::int64_t limit, SpoolReader& in, FILE* out) {
    return in.copyTo(limit, out);
}

void vWriteHeader(int outputPageCount, SpoolReader& in, FILE* out, std::int64_t pagesCommentPos,
                  std::int64_t headerEnd) {
    in.seek(0);
    if (pagesCommentPos != 0) {
        bool ok = iCopyPartOfFile(pagesCommentPos, in, out) == 1;
        char line[4096];
        if (ok) ok = in.readLine(line) != 0;
        if (!ok) vDebugMessage("[Filter] - <FATAL> I/O error in header\n");
        std::fprintf(out, "%%%%Pages: %d 0\n", outputPageCount);
    }
    if (iCopyPartOfFile(headerEnd, in, out) != 1)
        vDebugMessage("[Filter] - <FATAL> I/O error in header\n");
}

void vWriteProlog(std::int64_t setupEnd, SpoolReader& in, FILE* out) {
    if (iCopyPartOfFile(setupEnd, in, out) != 1)
        vDebugMessage("[Filter] - <FATAL> I/O error in prolog\n");
}

void vWriteSetup(const std::int64_t* pageOffsets, SpoolReader& in, FILE* out) {
    if (iCopyPartOfFile(pageOffsets[0], in, out) != 1)
        vDebugMessage("[Filter] - <FATAL> I/O error in prologue\n");
}

void vSeekPage(int index, SpoolReader& in, const std::int64_t* pageOffsets, char* label) {
    in.seek(pageOffsets[index]);
    char line[4096];
    std::size_t n = in.readLine(line);
    if (n == 0 || std::strncmp(line, "%%Page:", 7) != 0) {
        vDebugMessage("[Filter] - <FATAL> I/O error seeking page \n");
        return;
    }
    // The label is read as text: it ends at the line's first zero byte.
    const char* p = line + 7;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* end = p;
    if (*p == '(') {
        int depth = 1;
        for (end = p + 1; *end != '\0' && depth > 0; ++end) {
            if (*end == '(')
                ++depth;
            else if (*end == ')')
                --depth;
        }
        if (depth > 0) {
            vDebugMessage("[Filter] - <FATAL> Bad page label while seeking page \n");
            // An unclosed label keeps the rest of its line, without the line end, so
            // that the comment written for it stays one line.
            while (end > p && (end[-1] == '\n' || end[-1] == '\r')) --end;
        }
    } else {
        while (*end != '\0' && !std::isspace(static_cast<unsigned char>(*end))) ++end;
    }
    std::memcpy(label, p, static_cast<std::size_t>(end - p));
}

void vWritePageHeader(const char* label, int* ordinal, FILE* out) {
    *ordinal += 1;
    std::fprintf(out, "%%%%Page: %s %d\n", label, *ordinal);
}

void vWritePageBody(int index, const std::int64_t* pageOffsets, SpoolReader& in, FILE* out) {
    if (iCopyPartOfFile(pageOffsets[index + 1], in, out) != 1)
        vDebugMessage("[Filter] - <FATAL> I/O error writing page \n");
}

void vWritePage(int index, SpoolReader& in, FILE* out, const std::int64_t* pageOffsets,
                int* ordinal) {
    char label[4096] = {};
    vSeekPage(index, in, pageOffsets, label);
    vWritePageHeader(label, ordinal, out);
    vWritePageBody(index, pageOffsets, in, out);
}

void vWriteTrailer(SpoolReader& in, FILE* out, const std::int64_t* pageOffsets, int pageCount) {
    in.seek(pageOffsets[pageCount]);
    in.copyTo(std::numeric_limits<std::int64_t>::max(), out);
}

bool bLineInRange(SpoolReader& in, std::int64_t from, std::int64_t to, const char* text) {
    const std::int64_t saved = in.tell();
    const std::size_t k = std::strlen(text);
    bool found = false;
    in.seek(from);
    while (!found && in.tell() < to) {
        std::size_t n = 0;
        const char* p = in.nextPiece(&n);
        if (p == nullptr) break;
        found = n >= k && std::memcmp(p, text, k) == 0;
    }
    in.seek(saved);
    return found;
}

void vWritePageProceduresAfterHeader(FilterType producer, SpoolReader& in, FILE* out,
                                     std::int64_t headerEnd, std::int64_t setupEnd) {
    if (bProducerPlacesPages(producer)) return;
    // Ours in front of such a prolog would leave it a silent showpage to define from.
    if (bLineInRange(in, headerEnd, setupEnd, "userdict/ESPshowpage/showpage load put")) return;
    char line[4096];
    for (;;) {
        const std::int64_t at = in.tell();
        if (at >= setupEnd) break;
        std::size_t n = in.readLine(line);
        if (n == 0) break;
        const bool pjl = std::strncmp(line, "@PJL", 4) == 0 || line[0] == '\033';
        const bool opening = n >= 2 && line[0] == '%' && line[1] == '!';
        if (!pjl && !opening) {
            in.seek(at);
            break;
        }
        writeBytes(line, n, out);
        if (opening) break;
    }
    vWriteLines(USER_DICT_ESPs, out);
}

void vWriteSheetLevelGuards(FilterType producer, FILE* out) {
    if (bProducerPlacesPages(producer)) return;
    vWriteLines(SHEET_LEVEL_GUARDS, out);
}

void vStartCopySet(bool duplexed, CopyCounters* counters, FILE* out) {
    if (!duplexed || counters->sides % 2 == 0) return;
    vAddEmptyPage(out);
    counters->sides += 1;
}

void vWriteLayoutHead(const SpoolDocument& doc, std::int64_t outputPages, bool swapShowpage,
                      int sets, FILE* out) {
    SpoolReader& in = *doc.in;
    vWriteHeader(outputPages > 0x7fffffff ? 0x7fffffff : static_cast<int>(outputPages), in, out,
                 doc.pagesCommentPos, doc.headerEnd);
    if (swapShowpage) vWriteShowpageSwap(out);
    vWritePageProceduresAfterHeader(doc.producer, in, out, doc.headerEnd, doc.setupEnd);
    vWriteProlog(doc.setupEnd, in, out);
    if (doc.producer == kFilterPictwpstops) vWriteLines(USER_DICT_ESPs, out);
    vWriteSetup(doc.pageOffsets, in, out);
    vWriteSheetLevelGuards(doc.producer, out);
    if (sets > 1) PUT_LITERAL(kOneCopyLine, out);
}

void vWriteLayoutTail(const SpoolDocument& doc, bool showpageBack, FILE* out) {
    if (showpageBack) PUT_LITERAL(kShowpageBackLine, out);
    vWriteTrailer(*doc.in, out, doc.pageOffsets, doc.pageCount);
}

void vWriteLines(const char* const* lines, FILE* out) {
    for (; *lines != nullptr; ++lines) std::fputs(*lines, out);
}

void vAddEmptyPage(FILE* out) { vWriteLines(EMPTY_PAGE_WITH_NUP, out); }

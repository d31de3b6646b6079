// The second pass's view of a spool file: one scan that finds where the header, the
// prolog, the setup, every page and the trailer begin, and primitives that copy those
// parts or single pages to the output by byte offset, renumbering page comments.
//
// No page is ever held in memory. The spool file is read through one fixed block
// buffer; lines are the pieces the filter's line reader (psgets) returns for a
// 4096-byte buffer: up to and including LF, CR LF or a lone CR, or 4095 bytes of a
// longer line. Every offset the scan records is the start of such a piece, so a copy
// between two recorded offsets copies whole lines.
#pragma once

#include "FilterJob.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Read side of a spool file: a descriptor, a read position and one block buffer.
// The read position is shared by the primitives below, in the order they are called.
class SpoolReader {
public:
    SpoolReader() = default;
    ~SpoolReader();
    SpoolReader(const SpoolReader&) = delete;
    SpoolReader& operator=(const SpoolReader&) = delete;

    // Opens `path` for reading; false when it cannot be opened.
    bool open(const char* path);
    bool isOpen() const { return fd_ >= 0; }

    std::int64_t tell() const { return pos_; }
    void seek(std::int64_t offset);

    // The next line piece, in place in the block buffer (valid until the next call):
    // its length in *length, or null at the end of the file or on a read error.
    const char* nextPiece(std::size_t* length);
    // The next line piece copied into `line` (4096 bytes) and zero-terminated, as
    // psgets stores it; returns its length, 0 at the end of the file.
    std::size_t readLine(char* line);
    // Copies the bytes from the read position up to `limit` (exclusive) to `out`.
    // Returns 1 when all of them were copied (or the position is already at or beyond
    // limit), 0 when the file ended first, a read failed or a write wrote nothing; the
    // position is then wherever the copy stopped.
    int copyTo(std::int64_t limit, FILE* out);
    // True once a read of the file failed (not merely ended).
    bool readFailed() const { return readFailed_; }

    // The bytes buffered from the read position on, at least 4096 of them unless the
    // file ends first (null when none): for scans that look ahead without copying.
    const char* window(std::size_t* avail);
    // Offset of the first CR in [from, to), or `to`; `from` must be in the window.
    std::int64_t firstCR(std::int64_t from, std::int64_t to);

private:
    // Makes at least `want` bytes from the position available in the buffer unless
    // the file ends first; returns how many are available.
    std::size_t fill(std::size_t want);

    static constexpr std::size_t kBlock = 64 * 1024;
    int fd_ = -1;
    std::int64_t pos_ = 0;       // read position in the file
    std::int64_t bufStart_ = 0;  // file offset of buf_[0]
    std::size_t bufLen_ = 0;     // valid bytes in buf_
    bool readFailed_ = false;
    // The file holds its first CR at or after crFrom_ at crAt_ (a CR when below
    // crTo_; none before crTo_ otherwise).
    std::int64_t crFrom_ = -1, crTo_ = -1, crAt_ = -1;
    char* buf_ = nullptr;  // kBlock bytes, allocated on open
};

// One position of a logical page on an output page; the N-up layout chains one record
// per position and reuses the chain for every output page.
struct PageInfo {
    int pageNo;  // 0-based position on the output page
    PageInfo* next;
};

// A new record (pageNo 0, next null) from the C allocator, freed with free; null when
// out of memory (reported).
PageInfo* pstCreatePageInfo();

// Written in order: one blank output page (null-terminated list).
extern const char* const EMPTY_PAGE_WITH_NUP[];
// Rectangle and page procedures in userdict; showpage becomes a no-op and ESPshowpage
// the real one (null-terminated list).
extern const char* const USER_DICT_ESPs[];

// Builds the page index: *pageCount pages whose "%%Page:" lines start at
// (*pageOffsets)[0 .. pageCount-1], (*pageOffsets)[pageCount] the trailer start or the
// end of the file; the header end, the header's "%%Pages:" line (0 = none) and the
// setup end. The caller presets headerEnd, pagesCommentPos and setupEnd to 0 and owns
// the array (free). On allocation failure *pageOffsets is null. Leaves `in` at the
// trailer start.
void vSearchPositions(SpoolReader& in, int* pageCount, std::int64_t** pageOffsets,
                      std::int64_t* headerEnd, std::int64_t* pagesCommentPos,
                      std::int64_t* setupEnd, int capacityHint);

// Rewinds and copies the header, its "%%Pages:" line (when there is one) replaced by
// one carrying outputPageCount.
void vWriteHeader(int outputPageCount, SpoolReader& in, FILE* out, std::int64_t pagesCommentPos,
                  std::int64_t headerEnd);
// Copy from the read position up to setupEnd / up to the first page.
void vWriteProlog(std::int64_t setupEnd, SpoolReader& in, FILE* out);
void vWriteSetup(const std::int64_t* pageOffsets, SpoolReader& in, FILE* out);
// Positions `in` just after the "%%Page:" line of page `index` and stores its label
// in `label` (4096 bytes, zeroed by the caller).
void vSeekPage(int index, SpoolReader& in, const std::int64_t* pageOffsets, char* label);
// Writes "%%Page: <label> <ordinal + 1>" and increments *ordinal.
void vWritePageHeader(const char* label, int* ordinal, FILE* out);
// Copies from the read position up to the start of page index + 1.
void vWritePageBody(int index, const std::int64_t* pageOffsets, SpoolReader& in, FILE* out);
// One whole page, its "%%Page:" comment renumbered from *ordinal.
void vWritePage(int index, SpoolReader& in, FILE* out, const std::int64_t* pageOffsets,
                int* ordinal);
// Everything from the trailer start to the end of the file.
void vWriteTrailer(SpoolReader& in, FILE* out, const std::int64_t* pageOffsets, int pageCount);
// Copies whole lines from the read position until it reaches `limit`: 1 on success,
// 0 when the file ends first or a write writes nothing.
int iCopyPartOfFile(std::int64_t limit, SpoolReader& in, FILE* out);
// One blank output page.
void vAddEmptyPage(FILE* out);
// The page procedures for a document that does not define them itself, written by
// the second passes right after the header (the read position is at its end; the
// prolog ends at setupEnd). Documents of cgpdftops and pictwpstops bring their own, as do CUPS
// pstops documents made with its own N-up, whose prolog defines ESPshowpage from the showpage it
// finds. When the header ends inside the PJL lines in front of the PostScript, those lines and the
// PostScript's "%!" line are copied first, so the procedures land in the PostScript.
void vWritePageProceduresAfterHeader(FilterType producer, SpoolReader& in, FILE* out,
                                     std::int64_t headerEnd, std::int64_t setupEnd);
// True when a line in [from, to) begins with `text`; the read position is kept.
bool bLineInRange(SpoolReader& in, std::int64_t from, std::int64_t to, const char* text);
// The guards that keep a placed page's setpagedevice and ESPshowpage from acting on
// the layout's sheet (SHEET_LEVEL_GUARDS), written after the document's setup, in
// front of the first sheet; nothing for cgpdftops and pictwpstops documents, whose
// page procedures are handled on their own.
extern const char* const SHEET_LEVEL_GUARDS[];
void vWriteSheetLevelGuards(FilterType producer, FILE* out);
// Collated copies of a layout are whole sets written one after the other into one
// job; these count across the sets, so that "%%Page:" comments keep counting up and
// a two-sided set that ends on a front side can be given its blank back.
struct CopyCounters {
    int ordinal = 0;         // "%%Page:" comments written
    std::int64_t sides = 0;  // sides written since the layout last began a sheet (a cover)
};
// Written once after the guards when the job's sets are made by the layout: the
// printer must not repeat them as well.
constexpr char kOneCopyLine[] = "<</NumCopies 1>>setpagedevice\n";
// Written in front of every set after the first: a blank side when a two-sided set
// ended on a front side, so that the next set starts a sheet of its own.
void vStartCopySet(bool duplexed, CopyCounters* counters, FILE* out);

// Where the parts of the document lie in the spool file a layout reads.
struct SpoolDocument {
    SpoolReader* in;
    const std::int64_t* pageOffsets;  // pageCount + 1 offsets, the last one the trailer's
    int pageCount;
    std::int64_t headerEnd, pagesCommentPos, setupEnd;
    FilterType producer;  // the document's producing filter
};

// What every layout writes in front of its sheets: the header with "%%Pages:"
// outputPages (held to int), the showpage swap when `swapShowpage`, the page
// procedures, the prolog (with ours behind it for pictwpstops), the setup, the sheet
// guards, and for more than one set the printer's one copy.
void vWriteLayoutHead(const SpoolDocument& doc, std::int64_t outputPages, bool swapShowpage,
                      int sets, FILE* out);
// Writes `sets` whole sets with `body`, each after the first starting a sheet of its
// own in a two-sided job and on the job's own paper (`ownPaper` selects it: a set
// may end on a cover's tray); the counters count across the sets.
template <class Body, class OwnPaper>
void vWriteCopySets(int sets, bool duplexed, CopyCounters* counters, FILE* out, Body body,
                    OwnPaper ownPaper) {
    for (int set = 0; set < sets; ++set) {
        if (set > 0) {
            vStartCopySet(duplexed, counters, out);
            ownPaper();
        }
        body();
    }
}
// What every layout writes behind its sheets: showpage's own meaning back when
// `showpageBack`, then the document's trailer.
void vWriteLayoutTail(const SpoolDocument& doc, bool showpageBack, FILE* out);
// Writes every line of a null-terminated list.
void vWriteLines(const char* const* lines, FILE* out);

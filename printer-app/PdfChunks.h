// A long PDF converted by several pdftops processes at once, each on a range of its
// pages, and their outputs merged into the one DSC document pdftops would have
// written: one header, prolog and setup, then every page, then one trailer.
//
// pdftops spends about 2.5 ms a page on a text document, on one CPU; pstops, which
// reads the result, takes a tenth of that. The outputs of pdftops runs over page
// ranges share a prolog and differ in their setups (each defines the fonts of its
// own pages), so the merged setup holds every run's definitions: pstops wraps each
// page in save/restore, where a font defined in a page would be gone on the next.
// A run whose output is not laid out as expected makes the caller convert in one
// piece: the merge never guesses.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include <pthread.h>

namespace papp {

// One pdftops run: pages `first` to `last` of the document, counted from 1.
struct PageSpan {
    int first;
    int last;
};

// Chunks below this many pages cost more in start-up and merging than they save.
constexpr int kMinPagesPerChunk = 24;
// The pdftops programs of one job at once: a job leaves CPUs to the others.
constexpr int kMaxConverters = 8;

// How many pdftops programs of one job run at once on `cpus` CPUs.
int iConcurrentChunks(int cpus);

// The page ranges for a document of `pages` pages on `cpus` CPUs: twice as many
// as programs run at once, none shorter than kMinPagesPerChunk, in page order,
// covering every page. Empty when fewer than two chunks or two programs would do:
// pdftops then runs once.
std::vector<PageSpan> PlanPdfChunks(int pages, int cpus);

// Where one pdftops output keeps its DSC sections, as file offsets. Found by
// bScanPsChunk, which checks the structure the merge relies on.
struct PsChunkLayout {
    struct Page {
        off_t line;  // the %%Page: comment
        off_t body;  // just after that comment's line
        std::size_t labelLength;
    };
    // A definition in the setup that a later chunk may repeat: a font resource
    // ("%%BeginResource: font NAME" to "%%EndResource"), or a font with the
    // document's encoding ("/Fn_m ..." to "pdfMakeFont"), which is named after its
    // PDF object.
    struct Definition {
        off_t begin;
        off_t end;
        std::string key;  // "font NAME" or the "/Fn_m" name
    };
    std::vector<Definition> definitions;
    off_t size = 0;
    off_t pagesLine = 0;  // "%%Pages: N" in the header
    off_t pagesLineEnd = 0;
    off_t prologBegin = 0;  // the %%BeginProlog line
    off_t prologEnd = 0;    // just after the %%EndProlog line, where %%BeginSetup starts
    off_t bodyBegin = 0;    // just after "xpdf begin" in the setup
    off_t bodyEnd = 0;      // the "... pdfSetup" line, which ends the definitions
    off_t setupEnd = 0;     // just after %%EndSetup, where the first page starts
    std::vector<Page> pages;
    off_t trailerBegin = 0;    // the %%Trailer line
    off_t resourcesBegin = 0;  // the "%%+" lines after %%DocumentSuppliedResources:
    off_t resourcesEnd = 0;    // the %%EOF line
};

// Reads one pdftops output from `fd` (from its start, whatever the read position)
// and fills `layout`. False, with the reason in `why`, unless it holds one header
// with "%%Pages: expectedPages", one prolog, one setup opened by "xpdf begin" and
// ending in "pdfSetup", exactly expectedPages pages numbered 1 on, and one trailer.
bool bScanPsChunk(int fd, int expectedPages, PsChunkLayout* layout, std::string* why);

// True when chunk `fd` can follow chunk `firstFd` in one document: the same header
// but for its page count, the same prolog and the same end of setup (paper, duplex).
bool bChunkMatchesFirst(int fd, const PsChunkLayout& layout, int firstFd,
                        const PsChunkLayout& first, std::string* why);

// Writes the merged document of the checked chunks to `out`: chunk 1's header with
// the total page count, its prolog, one setup with every chunk's definitions (one
// that repeats the last definition of its name is left out), every page with its
// ordinal counted on, one trailer listing every chunk's supplied resources once. `out` may be
// non-blocking; `stop` (may be null) ends the writing early. False when a read or write failed or
// it was stopped.
bool bWriteMergedChunks(const std::vector<int>& fds, const std::vector<PsChunkLayout>& layouts,
                        int out, const std::atomic<bool>* stop);

// What one conversion in chunks needs. The programs run without a shell, with
// exactly this environment.
struct PdfChunkRequest {
    std::string pdftops = "/usr/bin/pdftops";
    std::string pdfinfo = "/usr/bin/pdfinfo";
    std::string pdfPath;
    std::vector<std::string> paperArgs;  // pdftops' options before the page range
    std::vector<std::string> env;
    std::string tempDir;  // the chunks' files, removed with the conversion
    int errorsFd = -1;    // the programs' standard error
    int cpus = 0;         // 0: the CPUs this process may run on
};

enum class ChunkStart {
    kStarted,   // the merged document is being written
    kSingle,    // convert in one piece (why() says why, empty for a short document)
    kCanceled,  // the job was cancelled while the chunks converted; all stopped
};

// A file of one chunk in the job's temporary directory, removed with the value.
class ChunkFile {
public:
    ChunkFile() = default;
    ~ChunkFile();
    ChunkFile(ChunkFile&& other) noexcept;
    ChunkFile& operator=(ChunkFile&&) = delete;
    ChunkFile(const ChunkFile&) = delete;
    ChunkFile& operator=(const ChunkFile&) = delete;
    bool Create(const std::string& dir);
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// A conversion in chunks. Start converts the chunks and checks them, blocking the
// caller; the merged document is then written by a thread of its own, so that the
// caller can read what its reader makes of it.
class PdfChunkConversion {
public:
    PdfChunkConversion() = default;
    ~PdfChunkConversion();
    PdfChunkConversion(const PdfChunkConversion&) = delete;
    PdfChunkConversion& operator=(const PdfChunkConversion&) = delete;

    // `canceled(context)` is asked while the chunks convert. On kStarted the merged
    // document goes to a duplicate of `out` (the caller closes its own), which is
    // closed when it is written whole.
    ChunkStart Start(const PdfChunkRequest& request, bool (*canceled)(void*), void* context,
                     int out);
    // Waits for the writing: true when the whole document was written.
    bool Finish();
    // Ends the writing early (a cancelled job) and removes the chunks' files.
    void Stop();

    bool started() const { return writing_; }
    int chunks() const { return static_cast<int>(layouts_.size()); }
    const std::string& why() const { return why_; }

private:
    static void* Write(void* self);
    bool Join();

    std::vector<ChunkFile> files_;
    std::vector<int> fds_;
    std::vector<PsChunkLayout> layouts_;
    std::string why_;
    int out_ = -1;
    pthread_t writer_{};
    bool writing_ = false;
    bool written_ = false;
    std::atomic<bool> stop_{false};
};

}  // namespace papp

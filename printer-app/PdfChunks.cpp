/*
 * Converts one PDF to PostScript with several pdftops programs, each on its own range of pages,
 * and joins their files into one document. Start asks pdfinfo for the page count, plans the spans,
 * runs the programs a few at a time, then scans each file into a PsChunkLayout of byte offsets and
 * compares it with the first. Only when all chunks pass does a thread begin to write, so a result
 * other than kStarted means that `out` has received nothing. The thread reads the files and
 * layouts from then on; Finish and Stop join it before they release the files.
 */
#include "PdfChunks.h"

#include "SpawnProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

namespace papp {

namespace {

constexpr std::size_t kCopyBuffer = 64 * 1024;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The lines of a file, read with pread from its start in a fixed buffer. A line is
// known by its offset and length; its text is kept up to kText bytes, enough for
// any DSC comment this reads (longer lines are data).
class LineReader {
public:
    static constexpr std::size_t kText = 256;

    // Reads from `from` on.
    explicit LineReader(int fd, off_t from = 0)
        : fd_(fd), buffer_(new char[kCopyBuffer]), base_(from), lineOffset_(from) {}

    // Moves to the next line; false at the end of the file or when a read failed.
    bool Next();
    // Moves to the next line that starts with '%', passing over the others (the
    // numbers and operators of a page, a line each) without looking at them.
    bool NextComment();
    off_t offset() const { return lineOffset_; }
    off_t end() const { return lineOffset_ + static_cast<off_t>(lineLength_); }
    // The line without its newline, cut at kText bytes (then complete() is false).
    std::string_view text() const { return {text_, textLength_}; }
    bool complete() const { return complete_; }
    bool failed() const { return failed_; }

private:
    bool Read();
    void SetLine(std::size_t stop, bool newline);

    int fd_;
    std::unique_ptr<char[]> buffer_;
    // The unread bytes are buffer_[pos_] up to end_, and buffer_[pos_] lies at file offset base_ +
    // pos_. Code that shifts or drops bytes must move base_ by the same amount, or the offsets in
    // the layouts go wrong.
    off_t base_ = 0;  // the file offset of buffer_[0]
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    off_t lineOffset_ = 0;
    std::size_t lineLength_ = 0;
    // Points into buffer_, or into longText_ for a line beyond the buffer, so a view from text()
    // holds only until the next call of Next or NextComment.
    const char* text_ = nullptr;
    std::size_t textLength_ = 0;
    bool complete_ = true;
    char longText_[kText] = {};
};

// Appends at end_ and leaves pos_ alone. The caller must have left room: with a full buffer pread
// would be asked for 0 bytes, return 0 and pass for the end of the file.
bool LineReader::Read() {
    ssize_t n;
    while ((n = pread(fd_, buffer_.get() + end_, kCopyBuffer - end_,
                      base_ + static_cast<off_t>(end_))) < 0 &&
           errno == EINTR) {
    }
    if (n < 0) {
        failed_ = true;
        return false;
    }
    if (n == 0) eof_ = true;
    end_ += static_cast<std::size_t>(n);
    return true;
}

// Describes the line from pos_ to `stop` and moves pos_ past it. lineLength_ counts the newline,
// so that end() is where the next line starts; textLength_ does not. For the line "end" they are 4
// and 3.
void LineReader::SetLine(std::size_t stop, bool newline) {
    lineLength_ = stop - pos_;
    text_ = buffer_.get() + pos_;
    textLength_ = lineLength_ - (newline ? 1 : 0);
    complete_ = textLength_ <= kText;
    if (!complete_) textLength_ = kText;
    pos_ = stop;
}

// Searches what is buffered and reads more only when it holds no newline. lineOffset_ is fixed
// first, as an absolute offset, so later shifts of the buffer do not affect it. A last line
// without a newline is still returned; the call after it gives false.
bool LineReader::Next() {
    if (failed_) return false;
    if (pos_ == end_) {
        base_ += static_cast<off_t>(end_);
        pos_ = end_ = 0;
    }
    lineOffset_ = base_ + static_cast<off_t>(pos_);
    std::size_t scanned = pos_;
    for (;;) {
        const void* nl = std::memchr(buffer_.get() + scanned, '\n', end_ - scanned);
        if (nl != nullptr) {
            SetLine(static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.get()) + 1,
                    true);
            return true;
        }
        scanned = end_;
        if (eof_) {
            if (end_ == pos_) return false;
            SetLine(end_, false);
            return true;
        }
        // Moves the started line to the front to make room behind it. `scanned` shifts along, so
        // only newly read bytes are searched for the newline.
        if (pos_ > 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
            base_ += static_cast<off_t>(pos_);
            scanned -= pos_;
            end_ -= pos_;
            pos_ = 0;
        }
        if (end_ == kCopyBuffer) break;  // a line longer than the buffer
        if (!Read()) return false;
    }
    // A line longer than the buffer: its first bytes are kept, the rest skipped.
    std::memcpy(longText_, buffer_.get(), kText);
    // From here on only the length counts: each round drops the buffer and adds its size. With
    // full reads, a line of 150,000 bytes gives 65,536 + 65,536 + 18,928, and pos_ ends just after
    // its newline.
    std::size_t length = end_;
    for (;;) {
        base_ += static_cast<off_t>(end_);
        pos_ = end_ = 0;
        if (!Read()) return false;
        const void* nl = std::memchr(buffer_.get(), '\n', end_);
        if (nl != nullptr || eof_) {
            const std::size_t stop =
                nl != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.get()) + 1
                    : end_;
            lineLength_ = length + stop;
            pos_ = stop;
            break;
        }
        length += end_;
    }
    text_ = longText_;
    textLength_ = kText;
    complete_ = false;
    return true;
}

// Looks in the raw bytes for a newline followed by '%' and lets Next read the line found there, so
// offset and text are set as for a plain call.
bool LineReader::NextComment() {
    if (failed_) return false;
    bool lineStart = true;  // Next() leaves pos_ at the start of a line
    for (;;) {
        if (pos_ == end_) {
            base_ += static_cast<off_t>(end_);
            pos_ = end_ = 0;
            if (!Read() || end_ == 0) return false;
        }
        // memmem cannot find a '%' that is the first unread byte, since its newline has already
        // been passed; lineStart covers that case.
        if (lineStart && buffer_[pos_] == '%') return Next();
        const void* hit = memmem(buffer_.get() + pos_, end_ - pos_, "\n%", 2);
        if (hit != nullptr) {
            pos_ = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.get()) + 1;
            lineStart = true;
            continue;
        }
        // A newline at the end of the buffer starts a line in the next read.
        lineStart = buffer_[end_ - 1] == '\n';
        pos_ = end_;
    }
}

bool bStarts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The comments that open or close a section: none may appear where the scan does
// not expect one.
bool bIsStructure(std::string_view text) {
    static constexpr std::string_view kComments[] = {"%%BeginProlog", "%%EndProlog", "%%BeginSetup",
                                                     "%%EndSetup",    "%%Trailer",   "%%EOF",
                                                     "%%Page:",       "%%Pages:"};
    for (std::string_view comment : kComments) {
        if (bStarts(text, comment)) return true;
    }
    return false;
}

// A decimal count of 0 to 10^9 and nothing else.
bool bParseCount(std::string_view text, int* value) {
    // Nine digits give at most 999,999,999, which fits a 32-bit int, so the sum below cannot
    // overflow. On failure *value is left as it was.
    if (text.empty() || text.size() > 9) return false;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    *value = n;
    return true;
}

bool bFail(std::string* why, const char* reason, off_t offset) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (at byte %lld)", reason, static_cast<long long>(offset));
    *why = text;
    return false;
}

// Reads exactly `size` bytes or fails. An early end of the file is a failure too, since the
// callers ask for ranges that a scan has already found in it.
bool bReadAll(int fd, char* buffer, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, buffer, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// True when `length` bytes at `a` in fdA equal those at `b` in fdB.
bool bSameBytes(int fdA, off_t a, int fdB, off_t b, off_t length) {
    char left[8192];
    char right[8192];
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(length, sizeof left));
        // A failed read counts as a difference: bChunkMatchesFirst then rejects the chunk, and the
        // merge does not take the definition for a repeated one.
        if (!bReadAll(fdA, left, n, a) || !bReadAll(fdB, right, n, b)) return false;
        if (std::memcmp(left, right, n) != 0) return false;
        a += static_cast<off_t>(n);
        b += static_cast<off_t>(n);
        length -= static_cast<off_t>(n);
    }
    return true;
}

// Where the merged document goes: every byte written or a failure, waiting on a
// full non-blocking pipe while `stop` is not set.
class Sink {
public:
    Sink(int out, const std::atomic<bool>* stop)
        : out_(out), stop_(stop), buffer_(new char[kCopyBuffer]) {}

    // Loops because a pipe may take only part of the data. stop_ is looked at before each attempt
    // and a wait lasts 100 ms at most, so a stalled reader cannot hold up PdfChunkConversion::Stop
    // for long.
    bool Write(const char* data, std::size_t size) {
        while (size > 0) {
            if (stop_ != nullptr && stop_->load()) return false;
            const ssize_t n = write(out_, data, size);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p = {out_, POLLOUT, 0};
                poll(&p, 1, 100);
            } else if (!(n < 0 && errno == EINTR)) {
                return false;
            }
        }
        return true;
    }

    // Copies bytes [from, to) of `fd`.
    bool Copy(int fd, off_t from, off_t to) {
        // An empty range writes nothing and succeeds; the merge needs this where two definitions
        // follow each other directly.
        while (from < to) {
            const std::size_t n = static_cast<std::size_t>(std::min<off_t>(to - from, kCopyBuffer));
            if (!bReadAll(fd, buffer_.get(), n, from) || !Write(buffer_.get(), n)) return false;
            from += static_cast<off_t>(n);
        }
        return true;
    }

private:
    int out_;
    const std::atomic<bool>* stop_;
    std::unique_ptr<char[]> buffer_;
};

// The programs of one conversion in chunks; those still running when the value
// goes are stopped by their pids and reaped.
class Converters {
public:
    enum class Result { kDone, kFailed, kCanceled };

    Converters() = default;
    ~Converters() { TerminateAll(); }
    Converters(const Converters&) = delete;
    Converters& operator=(const Converters&) = delete;

    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, int in,
               int out, int err);
    // Waits until no more than `running` programs run, one failed (the others are
    // then stopped) or `canceled(context)` says so.
    Result Wait(bool (*canceled)(void*), void* context, std::size_t running = 0);

private:
    // A pid of -1 marks a program already reaped. It must not reach kill, where -1 addresses every
    // process the caller may signal.
    struct Running {
        pid_t pid;
        int pidfd;  // -1 where the kernel has none: then the wait polls
    };
    bool Reap(Running* child, int flags);
    void TerminateAll();

    std::vector<Running> running_;
    // Never reset: once a program has ended by a signal or with a status other than 0, each later
    // Wait returns kFailed. Programs stopped by TerminateAll can set it too, but Wait has chosen
    // its result by then.
    bool failed_ = false;
};

bool Converters::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       int in, int out, int err) {
    const pid_t pid = SpawnProgram(args, env, in, out, err);
    if (pid <= 0) return false;
    // The child's number cannot pass to another process before pidfd_open looks it up, because an
    // ended child keeps it until waitpid collects it. Without a descriptor the program still
    // counts as started.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) fcntl(pidfd, F_SETFD, FD_CLOEXEC);
#endif
    running_.push_back({pid, pidfd});
    return true;
}

// Returns true when the child has ended. With WNOHANG, waitpid gives 0 for one that still runs,
// and nothing changes; with flags 0 the call waits for the end. An error such as ECHILD counts as
// an ended and failed program, since its exit status is unknown.
bool Converters::Reap(Running* child, int flags) {
    int status = 0;
    pid_t got;
    while ((got = waitpid(child->pid, &status, flags)) < 0 && errno == EINTR) {
    }
    if (got == 0) return false;
    if (!(got == child->pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)) failed_ = true;
    if (child->pidfd >= 0) close(child->pidfd);
    child->pid = -1;
    child->pidfd = -1;
    return true;
}

// Signals all programs before waiting for the first, so that they wind down side by side. The
// second loop blocks until they have ended, which leaves neither a zombie nor a program still
// writing to a chunk file.
void Converters::TerminateAll() {
    for (Running& child : running_) {
        if (child.pid > 0) kill(child.pid, SIGTERM);
    }
    for (Running& child : running_) {
        if (child.pid > 0) Reap(&child, 0);
    }
    running_.clear();
}

// Each round reaps, then looks at failure, then at the number left, and last at cancellation, so
// programs that have all ended well give kDone even when the job is cancelled in that moment. An
// end between the reaping and poll is not lost: a process descriptor stays readable.
Converters::Result Converters::Wait(bool (*canceled)(void*), void* context, std::size_t running) {
    for (;;) {
        bool pidfds = true;
        for (Running& child : running_) {
            if (child.pid > 0 && !Reap(&child, WNOHANG)) pidfds = pidfds && child.pidfd >= 0;
        }
        running_.erase(std::remove_if(running_.begin(), running_.end(),
                                      [](const Running& child) { return child.pid <= 0; }),
                       running_.end());
        if (failed_) {
            TerminateAll();
            return Result::kFailed;
        }
        if (running_.size() <= running) return Result::kDone;
        if (canceled != nullptr && canceled(context)) {
            TerminateAll();
            return Result::kCanceled;
        }
        // A cancelled job is seen within 0.2 s; an ended program at once, or
        // within 5 ms where the kernel gives no process descriptors.
        pollfd ends[kMaxConverters];
        nfds_t n = 0;
        for (const Running& child : running_) {
            if (child.pidfd >= 0 && n < kMaxConverters) ends[n++] = {child.pidfd, POLLIN, 0};
        }
        poll(ends, n, pidfds ? 200 : 5);
    }
}

// Counts the CPUs this process may run on, which can be fewer than the machine has. When the query
// fails, the answer 1 makes PlanPdfChunks return no spans, and the document is not split.
int iUsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

// The page count pdfinfo printed into `fd`: its last "Pages:" line, since the
// free-text fields (title, author ...) come before it and might hold a line break.
bool bReadPageCount(int fd, int* pages) {
    LineReader in(fd);
    bool found = false;
    while (in.Next()) {
        std::string_view text = in.text();
        if (!in.complete() || !bStarts(text, "Pages:")) continue;
        text.remove_prefix(6);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        // Each match replaces the verdict so far: a last "Pages:" line without a plain number
        // makes the result false even if an earlier one was good.
        found = bParseCount(text, pages);
    }
    return found && !in.failed();
}

// True when the line's last word names one of the prolog's font makers
// (pdfMakeFont, pdfMakeFont16, pdfMakeFont16L3), which end a font definition.
bool bEndsFontDefinition(std::string_view text) {
    const std::size_t space = text.rfind(' ');
    return bStarts(text.substr(space == std::string_view::npos ? 0 : space + 1), "pdfMakeFont");
}

// The name of a font with the document's encoding ("/F12_0 ..."), or empty.
std::string_view FontTag(std::string_view text) {
    // In "/F12_0 /Name" the index passes 12, the underscore and 0 and must then stand on a space,
    // which gives "/F12_0". The result is a view into `text`.
    std::size_t i = 2;
    if (!bStarts(text, "/F")) return {};
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i > from;
    };
    if (!digits() || i >= text.size() || text[i++] != '_' || !digits()) return {};
    if (i >= text.size() || text[i] != ' ') return {};
    return text.substr(0, i);
}

// Finds the definitions of a setup, line by line. Lines that belong to none (and
// resources nested in another, which are not told apart) are kept as they are.
class DefinitionFinder {
public:
    // Takes the lines of a setup body in order, so the definitions it appends are sorted by offset
    // and do not overlap. bWriteMergedChunks copies the gaps between them and depends on that.
    void See(const LineReader& in, PsChunkLayout* layout) {
        const std::string_view text = in.text();
        if (bStarts(text, "%%BeginResource:")) {
            fontBegin_ = -1;
            // A resource inside another sets resourceBegin_ to -1, so the outer one is not
            // recorded when it closes and its bytes are copied from each chunk. The same happens
            // when the opening line exceeds kText, as its key would be cut.
            if (++depth_ == 1 && in.complete()) {
                resourceBegin_ = in.offset();
                resourceKey_.assign(text.substr(16));
            } else {
                resourceBegin_ = -1;
            }
        } else if (depth_ > 0) {
            if (bStarts(text, "%%EndResource")) {
                if (--depth_ == 0 && resourceBegin_ >= 0) {
                    layout->definitions.push_back({resourceBegin_, in.end(), resourceKey_});
                }
            }
        } else if (const std::string_view tag = FontTag(text); !tag.empty() && in.complete()) {
            // A tag that comes before the last one was closed by pdfMakeFont moves the start here;
            // the lines of the unfinished definition then count as ordinary text.
            fontBegin_ = in.offset();
            fontKey_.assign(tag);
            if (bEndsFontDefinition(text)) Close(in, layout);
        } else if (fontBegin_ >= 0 && in.complete() && bEndsFontDefinition(text)) {
            Close(in, layout);
        }
    }

private:
    void Close(const LineReader& in, PsChunkLayout* layout) {
        layout->definitions.push_back({fontBegin_, in.end(), fontKey_});
        fontBegin_ = -1;
    }

    int depth_ = 0;
    off_t resourceBegin_ = -1;
    std::string resourceKey_;
    off_t fontBegin_ = -1;
    std::string fontKey_;
};

}  // namespace

int iConcurrentChunks(int cpus) { return std::min(kMaxConverters, cpus); }

std::vector<PageSpan> PlanPdfChunks(int pages, int cpus) {
    // Pages differ in their cost (a table of contents full of links takes ten
    // times a page of text), so there are twice as many chunks as programs at once:
    // a program that ends early takes the next chunk.
    const int converters = iConcurrentChunks(cpus);
    // The division keeps each chunk at kMinPagesPerChunk pages or more. 0 pages give 0 chunks, and
    // the test below returns before anything is divided by that.
    const int chunks = std::min(2 * converters, pages / kMinPagesPerChunk);
    std::vector<PageSpan> spans;
    if (converters < 2 || chunks < 2) return spans;
    // The first pages % chunks chunks take one page more.
    const int size = pages / chunks;
    // With 103 pages in 8 chunks, size is 12 and longer is 7: the first seven spans take 13 pages
    // each (1-13, 14-26, up to 79-91) and the last takes 92-103.
    const int longer = pages % chunks;
    int first = 1;
    for (int i = 0; i < chunks; ++i) {
        const int count = size + (i < longer ? 1 : 0);
        spans.push_back({first, first + count - 1});
        first += count;
    }
    return spans;
}

// Walks the file once through the sections in the one accepted order and notes byte offsets; the
// first line that does not fit ends the scan with a reason. This strictness lets the merge cut at
// the offsets without judging the text again. An expectedPages below 0 leaves only the header's
// own count to compare with.
bool bScanPsChunk(int fd, int expectedPages, PsChunkLayout* layout, std::string* why) {
    enum class Section {
        kHeader,
        kProlog,
        kSetupOpen,
        kXpdfBegin,
        kSetup,
        kSetupTail,
        kFirstPage,
        kPages,
        kTrailerEnd,
        kResourcesOpen,
        kResources,
        kDone
    };
    *layout = PsChunkLayout{};
    LineReader in(fd);
    DefinitionFinder definitions;
    Section section = Section::kHeader;
    bool first = true;
    int headerPages = -1;
    // Among the pages only comments count.
    while (section == Section::kPages ? in.NextComment() : in.Next()) {
        const std::string_view text = in.text();
        const off_t at = in.offset();
        if (first) {
            first = false;
            if (!bStarts(text, "%!PS-Adobe-")) return bFail(why, "not DSC PostScript", at);
        }
        switch (section) {
            case Section::kHeader:
                if (bStarts(text, "%%Pages:")) {
                    std::string_view count = text.substr(8);
                    while (!count.empty() && count.front() == ' ') count.remove_prefix(1);
                    // A second %%Pages: line, or one without a plain number such as "(atend)", is
                    // refused, because the merge replaces exactly one line with the new total.
                    if (headerPages >= 0 || !in.complete() || !bParseCount(count, &headerPages)) {
                        return bFail(why, "page count in the header not as expected", at);
                    }
                    layout->pagesLine = at;
                    layout->pagesLineEnd = in.end();
                } else if (text == "%%BeginProlog") {
                    if (headerPages < 0) return bFail(why, "no page count in the header", at);
                    layout->prologBegin = at;
                    section = Section::kProlog;
                } else if (bIsStructure(text)) {
                    return bFail(why, "a section before the prolog", at);
                }
                break;
            case Section::kProlog:
                if (text == "%%EndProlog") {
                    layout->prologEnd = in.end();
                    section = Section::kSetupOpen;
                } else if (bIsStructure(text)) {
                    return bFail(why, "the prolog does not end", at);
                }
                break;
            case Section::kSetupOpen:
                if (text != "%%BeginSetup") return bFail(why, "no setup after the prolog", at);
                section = Section::kXpdfBegin;
                break;
            case Section::kXpdfBegin:
                if (text != "xpdf begin") return bFail(why, "the setup does not open xpdf", at);
                // The body runs from here to the pdfSetup call. It is the part of the setup that
                // may differ between chunks, and the merge gathers all bodies behind the first
                // chunk's single "xpdf begin".
                layout->bodyBegin = in.end();
                section = Section::kSetup;
                break;
            case Section::kSetup:
                if (text == "false pdfSetup" || text == "true pdfSetup") {
                    layout->bodyEnd = at;
                    section = Section::kSetupTail;
                } else if (bIsStructure(text)) {
                    return bFail(why, "the setup does not call pdfSetup", at);
                } else {
                    definitions.See(in, layout);
                }
                break;
            case Section::kSetupTail:
                if (text == "%%EndSetup") {
                    layout->setupEnd = in.end();
                    section = Section::kFirstPage;
                } else if (bIsStructure(text) || text.find("pdfSetup ") != std::string_view::npos) {
                    return bFail(why, "the setup does not end", at);
                }
                break;
            case Section::kFirstPage:
            case Section::kPages:
                if (bStarts(text, "%%Page:")) {
                    // "%%Page: LABEL ORDINAL"; the ordinals count from 1.
                    const std::size_t space = text.rfind(' ');
                    int ordinal = 0;
                    // In "%%Page: 41 1" the last space is at index 10, so the label is 10 - 8 = 2
                    // bytes long and the ordinal is 1. With a single space, at index 7, label and
                    // ordinal cannot be told apart and the comment is refused.
                    if (!in.complete() || text.size() < 9 || text[7] != ' ' || space <= 7 ||
                        !bParseCount(text.substr(space + 1), &ordinal) ||
                        ordinal != static_cast<int>(layout->pages.size()) + 1) {
                        return bFail(why, "a page comment not as expected", at);
                    }
                    layout->pages.push_back({at, in.end(), space - 8});
                    section = Section::kPages;
                } else if (section == Section::kFirstPage) {
                    return bFail(why, "no page after the setup", at);
                } else if (text == "%%Trailer") {
                    layout->trailerBegin = at;
                    // Leaving kPages brings back reading line by line, which the next line needs:
                    // "end" does not start with '%', and NextComment would pass over it.
                    section = Section::kTrailerEnd;
                } else if (bIsStructure(text)) {
                    return bFail(why, "a section among the pages", at);
                }
                break;
            case Section::kTrailerEnd:
                if (text != "end") return bFail(why, "the trailer does not close xpdf", at);
                section = Section::kResourcesOpen;
                break;
            case Section::kResourcesOpen:
                // The exact match also ensures that this line names no resource itself, so the
                // whole list is in the %%+ lines after it.
                if (text != "%%DocumentSuppliedResources:") {
                    return bFail(why, "the trailer lists no resources", at);
                }
                layout->resourcesBegin = in.end();
                section = Section::kResources;
                break;
            case Section::kResources:
                if (text == "%%EOF") {
                    layout->resourcesEnd = at;
                    layout->size = in.end();
                    section = Section::kDone;
                } else if (!bStarts(text, "%%+")) {
                    return bFail(why, "the trailer holds more than resources", at);
                }
                break;
            case Section::kDone:
                return bFail(why, "data after %%EOF", at);
        }
    }
    // The loop ends in the same way for a read error and for the end of the file, so the error is
    // checked before the section is judged.
    if (in.failed()) return bFail(why, "read error", in.offset());
    if (section != Section::kDone) return bFail(why, "the document ends early", in.end());
    const int pages = static_cast<int>(layout->pages.size());
    if (pages != headerPages || (expectedPages >= 0 && pages != expectedPages)) {
        return bFail(why, "not the pages asked for", layout->trailerBegin);
    }
    return true;
}

// What the merge takes from the first chunk alone (header, prolog, end of the setup) must be the
// same here, or these pages would be printed under a setup that is not theirs. Setup bodies and
// resource lists may differ, since they are taken from each chunk.
bool bChunkMatchesFirst(int fd, const PsChunkLayout& layout, int firstFd,
                        const PsChunkLayout& first, std::string* why) {
    const auto same = [&](off_t from, off_t to, off_t firstFrom, off_t firstTo) {
        return to - from == firstTo - firstFrom &&
               bSameBytes(fd, from, firstFd, firstFrom, to - from);
    };
    // The header is compared on both sides of its %%Pages: line, which differs between chunks of
    // different length.
    if (!same(0, layout.pagesLine, 0, first.pagesLine) ||
        !same(layout.pagesLineEnd, layout.prologBegin, first.pagesLineEnd, first.prologBegin)) {
        return bFail(why, "its header differs from the first chunk's", 0);
    }
    if (!same(layout.prologBegin, layout.prologEnd, first.prologBegin, first.prologEnd)) {
        return bFail(why, "its prolog differs from the first chunk's", layout.prologBegin);
    }
    if (!same(layout.bodyEnd, layout.setupEnd, first.bodyEnd, first.setupEnd)) {
        return bFail(why, "its paper setup differs from the first chunk's", layout.bodyEnd);
    }
    return true;
}

// Writes the first chunk's header with the new total, its prolog and setup body, then the other
// bodies, the end of the first setup, the pages of all chunks, the first trailer with the joined
// resource list, and %%EOF. Each layout must come from bScanPsChunk on the descriptor at the same
// index. After a false result, part of the document may already be out.
bool bWriteMergedChunks(const std::vector<int>& fds, const std::vector<PsChunkLayout>& layouts,
                        int out, const std::atomic<bool>* stop) {
    if (fds.empty() || fds.size() != layouts.size()) return false;
    Sink sink(out, stop);
    const PsChunkLayout& first = layouts[0];
    std::size_t total = 0;
    for (const PsChunkLayout& layout : layouts) total += layout.pages.size();
    char line[64];
    int n = std::snprintf(line, sizeof line, "%%%%Pages: %zu\n", total);
    if (!sink.Copy(fds[0], 0, first.pagesLine) || !sink.Write(line, static_cast<std::size_t>(n)) ||
        !sink.Copy(fds[0], first.pagesLineEnd, first.bodyEnd)) {
        return false;
    }
    // A definition that repeats the last one of its name (a font that pages of two
    // chunks use) is left out: defining it again would only cost the printer memory.
    // Its name then still means what it meant in the chunk.
    struct Defined {
        std::size_t chunk;
        off_t begin;
        off_t length;
    };
    std::map<std::string, Defined> last;
    // The first body has been written whole, so its definitions are only recorded here; of two
    // with the same name the later one counts.
    for (const PsChunkLayout::Definition& d : first.definitions) {
        last[d.key] = {0, d.begin, d.end - d.begin};
    }
    for (std::size_t k = 1; k < layouts.size(); ++k) {
        const PsChunkLayout& chunk = layouts[k];
        off_t at = chunk.bodyBegin;
        for (const PsChunkLayout::Definition& d : chunk.definitions) {
            // Text between definitions is copied from each chunk; `at` marks how far this body has
            // been dealt with, whether written or left out.
            if (!sink.Copy(fds[k], at, d.begin)) return false;
            at = d.end;
            const auto seen = last.find(d.key);
            if (seen != last.end() && seen->second.length == d.end - d.begin &&
                bSameBytes(fds[k], d.begin, fds[seen->second.chunk], seen->second.begin,
                           d.end - d.begin)) {
                continue;
            }
            if (!sink.Copy(fds[k], d.begin, d.end)) return false;
            last[d.key] = {k, d.begin, d.end - d.begin};
        }
        if (!sink.Copy(fds[k], at, chunk.bodyEnd)) return false;
    }
    if (!sink.Copy(fds[0], first.bodyEnd, first.setupEnd)) return false;
    std::size_t ordinal = 0;
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        const PsChunkLayout& chunk = layouts[k];
        for (std::size_t i = 0; i < chunk.pages.size(); ++i) {
            const PsChunkLayout::Page& page = chunk.pages[i];
            const off_t next =
                i + 1 < chunk.pages.size() ? chunk.pages[i + 1].line : chunk.trailerBegin;
            // Ordinals restart at 1 in each chunk and are numbered anew. After a first chunk of 40
            // pages, "%%Page: 41 1" is copied for 8 + 2 bytes and completed with " 41"; the label
            // stays as it was.
            n = std::snprintf(line, sizeof line, " %zu\n", ++ordinal);
            if (!sink.Copy(fds[k], page.line,
                           page.line + 8 + static_cast<off_t>(page.labelLength)) ||
                !sink.Write(line, static_cast<std::size_t>(n)) ||
                !sink.Copy(fds[k], page.body, next)) {
                return false;
            }
        }
    }
    // Every chunk's supplied resources, each once.
    if (!sink.Copy(fds[0], first.trailerBegin, first.resourcesBegin)) return false;
    std::set<std::string> listed;
    for (std::size_t k = 0; k < layouts.size(); ++k) {
        // The offset test before Next skips an empty list; the one after it stops at the %%EOF
        // line, which starts at resourcesEnd.
        LineReader in(fds[k], layouts[k].resourcesBegin);
        while (in.offset() < layouts[k].resourcesEnd && in.Next() &&
               in.offset() < layouts[k].resourcesEnd) {
            // A line cut at kText cannot be compared by its text, so it is copied each time it
            // occurs.
            if (in.complete() && !listed.insert(std::string(in.text())).second) continue;
            if (!sink.Copy(fds[k], in.offset(), in.end())) return false;
        }
        if (in.failed()) return false;
    }
    return sink.Write("%%EOF\n", 6);
}

ChunkFile::~ChunkFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
}

// Empties the source, whose destructor would otherwise close the descriptor and remove the file
// that the new owner holds. Start moves its chunk files into files_ this way.
ChunkFile::ChunkFile(ChunkFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.path_.clear();
    other.fd_ = -1;
}

bool ChunkFile::Create(const std::string& dir) {
    std::string path = (dir.empty() ? std::string("/tmp") : dir) + "/obrenta-chunk-XXXXXX";
    // mkostemp writes the chosen name into `path`. path_ takes it only on success, so the
    // destructor never unlinks a file that was not created here.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return false;
    path_ = std::move(path);
    fd_ = fd;
    return true;
}

PdfChunkConversion::~PdfChunkConversion() { Stop(); }

// Stays in the caller's thread until all chunks are converted and checked; only the writing goes
// on after the return. An early exit leaves no program running, because the Converters objects
// stop theirs when their scope ends.
ChunkStart PdfChunkConversion::Start(const PdfChunkRequest& request, bool (*canceled)(void*),
                                     void* context, int out) {
    why_.clear();
    const Descriptor null(open("/dev/null", O_RDWR | O_CLOEXEC));
    const int devNull = null.get();
    if (devNull < 0) return ChunkStart::kSingle;
    const int err = request.errorsFd >= 0 ? request.errorsFd : devNull;

    int pages = 0;
    {
        // Declared before `pdfinfo` and so destroyed after it: the program is stopped and reaped
        // before its output file is removed.
        ChunkFile info;
        if (!info.Create(request.tempDir)) return ChunkStart::kSingle;
        Converters pdfinfo;
        if (!pdfinfo.Start({request.pdfinfo, request.pdfPath}, request.env, devNull, info.fd(),
                           err)) {
            why_ = "pdfinfo did not start";
            return ChunkStart::kSingle;
        }
        const Converters::Result result = pdfinfo.Wait(canceled, context);
        if (result == Converters::Result::kCanceled) return ChunkStart::kCanceled;
        if (result != Converters::Result::kDone || !bReadPageCount(info.fd(), &pages)) {
            why_ = "pdfinfo gave no page count";
            return ChunkStart::kSingle;
        }
    }
    const int cpus = request.cpus > 0 ? request.cpus : iUsableCpus();
    const std::vector<PageSpan> spans = PlanPdfChunks(pages, cpus);
    const std::size_t converters = static_cast<std::size_t>(iConcurrentChunks(cpus));
    // Too few pages or a single CPU is no failure, so why_ stays empty.
    if (spans.empty()) return ChunkStart::kSingle;

    files_.clear();
    files_.reserve(spans.size());
    Converters pdftops;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Frees a place before the next start: with 4 programs at once it waits until at most 3
        // run. The subtraction cannot wrap, as a plan with spans implies at least 2 converters.
        const Converters::Result result = pdftops.Wait(canceled, context, converters - 1);
        if (result != Converters::Result::kDone) {
            files_.clear();
            if (result == Converters::Result::kCanceled) return ChunkStart::kCanceled;
            why_ = "pdftops failed on a chunk";
            return ChunkStart::kSingle;
        }
        ChunkFile file;
        if (!file.Create(request.tempDir)) {
            why_ = "no room for the chunks";
            files_.clear();
            return ChunkStart::kSingle;
        }
        // The last chunk runs to the document's end, so that no page is left out
        // whatever pdfinfo counted.
        std::vector<std::string> args = {request.pdftops};
        args.insert(args.end(), request.paperArgs.begin(), request.paperArgs.end());
        args.push_back("-f");
        args.push_back(std::to_string(spans[i].first));
        if (i + 1 < spans.size()) {
            args.push_back("-l");
            args.push_back(std::to_string(spans[i].last));
        }
        args.push_back(request.pdfPath);
        args.push_back("-");
        if (!pdftops.Start(args, request.env, devNull, file.fd(), err)) {
            why_ = "pdftops did not start";
            files_.clear();
            return ChunkStart::kSingle;
        }
        files_.push_back(std::move(file));
    }
    const Converters::Result result = pdftops.Wait(canceled, context);
    if (result != Converters::Result::kDone) {
        files_.clear();
        if (result == Converters::Result::kCanceled) return ChunkStart::kCanceled;
        why_ = "pdftops failed on a chunk";
        return ChunkStart::kSingle;
    }

    fds_.clear();
    layouts_.assign(files_.size(), PsChunkLayout{});
    for (std::size_t i = 0; i < files_.size(); ++i) {
        fds_.push_back(files_[i].fd());
        // The last chunk runs without -l and may hold more pages than pdfinfo counted, so -1
        // leaves its number open.
        const int expected = i + 1 < spans.size() ? spans[i].last - spans[i].first + 1 : -1;
        std::string reason;
        if (!bScanPsChunk(files_[i].fd(), expected, &layouts_[i], &reason) ||
            (i > 0 && !bChunkMatchesFirst(files_[i].fd(), layouts_[i], files_[0].fd(), layouts_[0],
                                          &reason))) {
            why_ = "chunk " + std::to_string(i + 1) + " (pages " + std::to_string(spans[i].first) +
                   " on): " + reason;
            layouts_.clear();
            fds_.clear();
            files_.clear();
            return ChunkStart::kSingle;
        }
    }

    // The writer gets a descriptor of its own, so the caller may close `out` after Start.
    // O_NONBLOCK belongs to the open file that both share, so `out` becomes non-blocking too.
    out_ = fcntl(out, F_DUPFD_CLOEXEC, 0);
    if (out_ >= 0) fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    // Reset before the thread exists; otherwise a former Stop would end the new writer at its
    // first write.
    stop_ = false;
    if (out_ < 0 || pthread_create(&writer_, nullptr, &PdfChunkConversion::Write, this) != 0) {
        if (out_ >= 0) close(out_);
        out_ = -1;
        why_ = "no thread to write the merged document";
        layouts_.clear();
        fds_.clear();
        files_.clear();
        return ChunkStart::kSingle;
    }
    writing_ = true;
    return ChunkStart::kStarted;
}

void* PdfChunkConversion::Write(void* self) {
    auto* conversion = static_cast<PdfChunkConversion*>(self);
    // A reader that went away is a failed write here, not a signal to the server.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    // Join reads written_ only after pthread_join, so the two threads need no lock for it.
    conversion->written_ = bWriteMergedChunks(conversion->fds_, conversion->layouts_,
                                              conversion->out_, &conversion->stop_);
    // Closed here and not in Finish, so that the reader sees the end of the data as soon as no
    // other copy of the descriptor is open.
    close(conversion->out_);
    conversion->out_ = -1;
    return nullptr;
}

// Gives the writer's verdict once. writing_ is then false, so a later call returns false at once
// and does not join the same thread twice.
bool PdfChunkConversion::Join() {
    if (!writing_) return false;
    pthread_join(writer_, nullptr);
    writing_ = false;
    return written_;
}

// Leaves stop_ alone and so waits as long as the reader takes. The join comes first because the
// writer still reads the files cleared below.
bool PdfChunkConversion::Finish() {
    const bool written = Join();
    fds_.clear();
    files_.clear();
    return written;
}

// Makes the writer give up at its next check of stop_, then joins it. It may follow Finish or an
// earlier Stop, as it does from the destructor: Join then returns at once and the lists are empty.
void PdfChunkConversion::Stop() {
    stop_ = true;
    Join();
    fds_.clear();
    files_.clear();
}

}  // namespace papp

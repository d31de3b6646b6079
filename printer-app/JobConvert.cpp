#include "JobConvert.h"

#include "AppConfig.h"
#include "Driver.h"
#include "FilterRun.h"
#include "OptionMap.h"
#include "Overrides.h"
#include "PdfChunks.h"
#include "Secrets.h"
#include "SpawnProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace papp {

namespace {

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool bMakePipe(Fd* readEnd, Fd* writeEnd) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd->reset(ends[0]);
    writeEnd->reset(ends[1]);
    return true;
}

// A file of the job's own in the spool directory, removed with the value.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        fd_.reset();
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    bool Create(const std::string& dir, const char* stem) {
        std::string path = (dir.empty() ? std::string("/tmp") : dir) + "/" + stem + "-XXXXXX";
        const int fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return false;
        path_ = path;
        fd_.reset(fd);
        return true;
    }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    Fd fd_;
};

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct OptionsDeleter {
    void operator()(pappl_pr_options_t* options) const { papplJobDeletePrintOptions(options); }
};

// A program the job started; stopped (SIGTERM, by its pid) and reaped if the
// value goes before it was waited for.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() { Terminate(); }
    Child(Child&& other) noexcept : pid_(other.pid_), ok_(other.ok_) { other.pid_ = -1; }
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            Terminate();
            pid_ = other.pid_;
            ok_ = other.ok_;
            other.pid_ = -1;
        }
        return *this;
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0 || ok_; }
    // Waits for the program; true when it exited with status 0.
    bool Wait() {
        if (pid_ > 0) Reap(0);
        return ok_;
    }
    // True once the program has ended (its result is then what Wait gives).
    bool Ended() { return pid_ <= 0 || Reap(WNOHANG); }
    void Terminate() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        Reap(0);
        ok_ = false;
    }

private:
    bool Reap(int flags) {
        int status = 0;
        pid_t got;
        while ((got = waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {
        }
        if (got == 0) return false;
        ok_ = got == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return true;
    }
    pid_t pid_ = -1;
    bool ok_ = false;
};

struct Program {
    std::vector<std::string> argv;
    std::vector<std::string> env;
};

// Starts `program` (argv[0] an absolute path, run without a shell) with the given
// descriptors as its standard input, output and error.
Child Spawn(const Program& program, int in, int out, int err) {
    const pid_t pid = SpawnProgram(program.argv, program.env, in, out, err);
    return pid > 0 ? Child(pid) : Child();
}

// The filter's input: the converter's pipe, read so that a cancelled job is seen
// within a fraction of a second even while the converter writes nothing.
struct InputCookie {
    pappl_job_t* job;
    int fd;
    bool canceled = false;
};

ssize_t ReadInput(void* cookie, char* buffer, size_t size) {
    auto* in = static_cast<InputCookie*>(cookie);
    for (;;) {
        if (papplJobIsCanceled(in->job)) {
            in->canceled = true;
            errno = ECANCELED;
            return -1;
        }
        pollfd p = {in->fd, POLLIN, 0};
        const int ready = poll(&p, 1, 200);
        if (ready < 0 && errno != EINTR) return -1;
        if (ready <= 0) continue;
        const ssize_t n = read(in->fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

constexpr char kPageComment[] = "%%Page:";
// Where the filter places several pages on a side, each of them has its "%%Page:"
// comment and the side ends with this line.
constexpr char kSideEnd[] = "ESPshowpage";

// The bytes the device has written since `before`. PAPPL buffers a device's writes
// and its flush reports no failure: a job shorter than the buffer would otherwise
// count as printed when nothing reached the printer.
std::size_t WrittenSince(pappl_device_t* device, const pappl_devmetrics_t& before) {
    pappl_devmetrics_t now;
    papplDeviceGetMetrics(device, &now);
    return now.write_bytes - before.write_bytes;
}

// The filter's output: every byte to the device, the printed sides counted from the
// lines that mark one (`mark`, at the start of a line). A side counts as printed once
// the device has written its first byte; until then its offset waits here, so that a
// job that reached no printer reports no impressions.
struct OutputCookie {
    pappl_job_t* job;
    pappl_device_t* device;
    pappl_devmetrics_t before{};
    const char* mark = kPageComment;
    int pages = 0;
    int matched = 0;  // characters of `mark` seen at the start of this line; -1: none
    bool failed = false;
    std::size_t bytes = 0;  // handed to the device
    // Offsets of the sides not yet written by the device, oldest first (a ring).
    static constexpr std::size_t kPending = 1024;
    std::size_t pending[kPending] = {};
    std::size_t pendingFirst = 0, pendingCount = 0;

    // Reports the sides whose first byte the device has written.
    void ReportDelivered() {
        const std::size_t written = WrittenSince(device, before);
        int sides = 0;
        while (pendingCount > 0 && pending[pendingFirst] < written) {
            pendingFirst = (pendingFirst + 1) % kPending;
            --pendingCount;
            ++sides;
        }
        if (sides > 0) papplJobSetImpressionsCompleted(job, sides);
    }
    void AddSide(std::size_t offset) {
        ++pages;
        if (pendingCount == kPending) {
            // More sides than the ring holds wait in the device's buffer: write it out.
            papplDeviceFlush(device);
            ReportDelivered();
            if (pendingCount == kPending) return;  // the device writes nothing: not printed
        }
        pending[(pendingFirst + pendingCount) % kPending] = offset;
        ++pendingCount;
    }
};

ssize_t WriteOutput(void* cookie, const char* buffer, size_t size) {
    auto* out = static_cast<OutputCookie*>(cookie);
    if (papplJobIsCanceled(out->job)) return -1;
    for (size_t i = 0; i < size; ++i) {
        const char c = buffer[i];
        if (c == '\n' || c == '\r') {
            out->matched = 0;
        } else if (out->matched >= 0) {
            if (c == out->mark[out->matched]) {
                if (out->mark[++out->matched] == '\0') {
                    out->AddSide(out->bytes + i);
                    out->matched = -1;
                }
            } else {
                out->matched = -1;
            }
        }
    }
    const ssize_t accepted = papplDeviceWrite(out->device, buffer, size);
    out->ReportDelivered();
    if (accepted < 0) {
        out->failed = true;
        return -1;
    }
    out->bytes += size;
    return static_cast<ssize_t>(size);
}

const AppConfig& ConfigOf(pappl_job_t* job) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &data);
    return *static_cast<const AppConfig*>(data.extension);
}

// Everything one job's programs share.
struct JobRun {
    pappl_job_t* job;
    const AppConfig& config;
    PrintSettings settings;
    std::string jobId;
    std::string user;
    std::string title;
    std::string copies;
    TempFile errors;  // the programs' standard error, logged when one fails

    Program CupsFilter(const char* name, const std::string& options, const char* contentType,
                       bool withPpd) const {
        Program p;
        p.argv = {config.cupsFilters + "/" + name, jobId, user, title, copies, options};
        p.env = {"PATH=/usr/bin:/bin",
                 "LANG=C",
                 "CHARSET=utf-8",
                 "CUPS_SERVERBIN=" + config.cupsFilters.substr(0, config.cupsFilters.rfind('/')),
                 "CUPS_DATADIR=/usr/share/cups",
                 "TMPDIR=" + (config.spoolDir.empty() ? std::string("/tmp") : config.spoolDir),
                 std::string("CONTENT_TYPE=") + contentType,
                 "FINAL_CONTENT_TYPE=application/vnd.cups-postscript"};
        if (withPpd) p.env.push_back("PPD=" + config.ppdPath);
        return p;
    }

    void LogErrors() const {
        if (errors.fd() < 0) return;
        char tail[512];
        const off_t end = lseek(errors.fd(), 0, SEEK_END);
        const off_t start = end > static_cast<off_t>(sizeof tail - 1)
                                ? end - static_cast<off_t>(sizeof tail - 1)
                                : 0;
        const ssize_t n = pread(errors.fd(), tail, sizeof tail - 1, start);
        if (n <= 0) return;
        tail[n] = '\0';
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Converter said: %s", tail);
    }
};

// Runs one program to its end, its output into `out`; false when it failed or the
// job was cancelled (the program is then stopped).
bool bRunToEnd(JobRun& run, const Program& program, int in, int out) {
    Child child = Spawn(program, in, out, run.errors.fd());
    if (!child.started()) return false;
    while (!child.Ended()) {
        if (papplJobIsCanceled(run.job)) {
            child.Terminate();
            return false;
        }
        const timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return child.Wait();
}

bool bJobIsCanceled(void* job) { return papplJobIsCanceled(static_cast<pappl_job_t*>(job)); }

bool bIsPdfLike(const char* format) { return std::strcmp(format, "application/pdf") == 0; }
bool bNeedsPdfFirst(const char* format) {
    return std::strcmp(format, "image/jpeg") == 0 || std::strcmp(format, "image/png") == 0 ||
           std::strcmp(format, "text/plain") == 0;
}

struct WipeOnExit {
    std::string* secrets[2];
    ~WipeOnExit() {
        for (std::string* secret : secrets) vWipe(secret);
    }
};

// The job from its document file to the device.
bool bRunJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
             const AppConfig& config, const char* format, const char* documentPath) {
    if (!bJobOverridesApplied(job)) return false;
    JobRun run{job, config, {}, {}, {}, {}, {}, {}};
    std::string rejected;
    if (!bReadSettings(job, options, &run.settings, &rejected)) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Unsupported value %s: the job is not printed.",
                    rejected.c_str());
        papplJobSetReasons(job, PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
        return false;
    }
    run.jobId = std::to_string(papplJobGetID(job));
    run.user = papplJobGetUsername(job) ? papplJobGetUsername(job) : "";
    run.title = papplJobGetName(job) ? papplJobGetName(job) : "";
    run.copies = std::to_string(run.settings.copies);
    std::string filterOptions = FilterOptionText(run.settings);
    const std::string converterOptions = ConverterOptionText(run.settings);
    // The PIN leaves memory with the job, whichever way the job ends.
    const WipeOnExit wipe{{&filterOptions, &run.settings.holdPassword}};
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Filter options: %s",
                LoggedOptionText(filterOptions).c_str());
    if (!run.errors.Create(config.spoolDir, "obrenta-errors")) return false;

    Fd document(open(documentPath, O_RDONLY | O_CLOEXEC));
    if (document.get() < 0) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "Cannot open the document: %s",
                    std::strerror(errno));
        return false;
    }

    // Images and text become PDF first, in a file of their own: pdftops seeks.
    TempFile pdf;
    std::string pdfPath = documentPath;
    if (bNeedsPdfFirst(format)) {
        const bool image = std::strncmp(format, "image/", 6) == 0;
        if (!pdf.Create(config.spoolDir, "obrenta-doc")) return false;
        std::string pdfOptions = "media=" + run.settings.mediaSize;
        if (image) pdfOptions += " fit-to-page";
        // Text and pictures have no page of their own to keep: they are laid across
        // the sheet here, as CUPS lays them (the reverse orientation is this one
        // turned over by the filter's Rotate180).
        if (bLandscapeAsked(run.settings)) pdfOptions += " orientation-requested=4";
        Program toPdf =
            run.CupsFilter(image ? "imagetopdf" : "texttopdf", pdfOptions, format, false);
        toPdf.argv.push_back(documentPath);
        if (!bRunToEnd(run, toPdf, document.get(), pdf.fd())) {
            if (!papplJobIsCanceled(job)) {
                run.LogErrors();
                papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
            }
            return false;
        }
        pdfPath = pdf.path();
        format = "application/pdf";
    }

    // pdftops | pstops | the filter, streamed through pipes.
    Child toPs;
    PdfChunkConversion chunked;
    ChunkStart chunkStart = ChunkStart::kSingle;
    Fd psRead;
    Fd psWrite;
    int pstopsInput = document.get();
    if (bIsPdfLike(format)) {
        if (!bMakePipe(&psRead, &psWrite)) return false;
        char width[32];
        char length[32];
        std::snprintf(width, sizeof width, "%ld",
                      std::lround(PointsFromHundredthsMm(run.settings.mediaWidth)));
        std::snprintf(length, sizeof length, "%ld",
                      std::lround(PointsFromHundredthsMm(run.settings.mediaLength)));
        Program pdftops = run.CupsFilter("", "", format, false);
        pdftops.argv = {"/usr/bin/pdftops", "-paperw", width, "-paperh", length, pdfPath, "-"};
        // A long document converts in page ranges at once; pdftops runs once on a
        // short one, or where the ranges' outputs do not merge.
        PdfChunkRequest request;
        request.pdfPath = pdfPath;
        request.paperArgs = {"-paperw", width, "-paperh", length};
        request.env = pdftops.env;
        request.tempDir = config.spoolDir;
        request.errorsFd = run.errors.fd();
        chunkStart = chunked.Start(request, bJobIsCanceled, job, psWrite.get());
        if (chunkStart == ChunkStart::kCanceled) return false;
        if (chunkStart == ChunkStart::kStarted) {
            papplLogJob(job, PAPPL_LOGLEVEL_DEBUG, "PDF converted in %d chunks.", chunked.chunks());
        } else {
            if (!chunked.why().empty()) {
                papplLogJob(job, PAPPL_LOGLEVEL_INFO, "PDF converted in one piece: %s.",
                            chunked.why().c_str());
            }
            Fd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
            toPs = Spawn(pdftops, devNull.get(), psWrite.get(), run.errors.fd());
        }
        psWrite.reset();
        if (chunkStart != ChunkStart::kStarted && !toPs.started()) return false;
        pstopsInput = psRead.get();
    }
    Fd layoutRead;
    Fd layoutWrite;
    if (!bMakePipe(&layoutRead, &layoutWrite)) return false;
    Child pstops = Spawn(run.CupsFilter("pstops", converterOptions, "application/postscript", true),
                         pstopsInput, layoutWrite.get(), run.errors.fd());
    layoutWrite.reset();
    psRead.reset();
    if (!pstops.started()) return false;

    InputCookie inCookie{job, layoutRead.get()};
    OutputCookie outCookie{job, device};
    if (SeveralPagesPerSide(run.settings)) outCookie.mark = kSideEnd;
    papplDeviceGetMetrics(device, &outCookie.before);
    FilePtr in(fopencookie(&inCookie, "r", {ReadInput, nullptr, nullptr, nullptr}));
    FilePtr out(fopencookie(&outCookie, "w", {nullptr, WriteOutput, nullptr, nullptr}));
    if (!in || !out) return false;
    std::vector<char> inBuffer(32 * 1024);
    std::vector<char> outBuffer(32 * 1024);
    std::setvbuf(in.get(), inBuffer.data(), _IOFBF, inBuffer.size());
    std::setvbuf(out.get(), outBuffer.data(), _IOFBF, outBuffer.size());

    FilterJobArguments args;
    args.jobId = run.jobId.c_str();
    args.user = run.user.c_str();
    args.title = run.title.c_str();
    args.copies = run.copies.c_str();
    args.options = filterOptions.c_str();
    FilterEnvironment env;
    env.ppdPath = config.ppdPath.c_str();
    env.root = config.root;
    // pstops placed each page alone: the filter's cells and frames lay them out.
    env.placePages = true;
    const int filterResult = iRunFilterJob(args, in.get(), out.get(), env);
    const bool written = std::fflush(out.get()) == 0 && !outCookie.failed;
    out.reset();
    in.reset();
    papplDeviceFlush(device);
    outCookie.ReportDelivered();
    const bool delivered = WrittenSince(device, outCookie.before) == outCookie.bytes;
    // A converter still writing after the filter stopped reading ends on its pipe.
    layoutRead.reset();

    if (papplJobIsCanceled(job) || inCookie.canceled) {
        toPs.Terminate();
        pstops.Terminate();
        return false;
    }
    // Both programs are reaped, whichever failed.
    const bool pdfConverted = !bIsPdfLike(format) ||
                              (chunkStart == ChunkStart::kStarted ? chunked.Finish() : toPs.Wait());
    const bool converted = pstops.Wait() && pdfConverted;
    papplJobSetImpressions(job, outCookie.pages);
    if (!converted) {
        run.LogErrors();
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The document could not be converted.");
        papplJobSetReasons(job, PAPPL_JREASON_DOCUMENT_FORMAT_ERROR, PAPPL_JREASON_NONE);
        return false;
    }
    if (filterResult != 0 || !written || !delivered) {
        papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "The printer job could not be written.");
        return false;
    }
    return true;
}

// A raster job's pages as PostScript image pages, in a spool file of the job.
struct RasterJob {
    TempFile file;
    FilePtr out;
    std::vector<char> hex;
    unsigned pages = 0;
    bool failed = false;
};

}  // namespace

bool bConvertDocument(pappl_job_t* job, pappl_device_t* device, void* data) {
    const auto* config = static_cast<const AppConfig*>(data);
    std::unique_ptr<pappl_pr_options_t, OptionsDeleter> options(
        papplJobCreatePrintOptions(job, 0, false));
    if (!options) return false;
    return bRunJob(job, options.get(), device, *config, papplJobGetFormat(job),
                   papplJobGetFilename(job));
}

bool bPrintPostScriptFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    if (!bRunJob(job, options, device, ConfigOf(job), "application/postscript",
                 papplJobGetFilename(job))) {
        return false;
    }
    // PAPPL counts a document it hands to this callback as one impression once it
    // returns; the filter's pages have been counted already.
    papplJobSetImpressionsCompleted(job, -1);
    return true;
}

bool bRasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    (void)options;
    (void)device;
    auto raster = std::make_unique<RasterJob>();
    if (!raster->file.Create(ConfigOf(job).spoolDir, "obrenta-raster")) return false;
    const int fd = dup(raster->file.fd());
    raster->out.reset(fd >= 0 ? fdopen(fd, "w") : nullptr);
    if (!raster->out) {
        if (fd >= 0) close(fd);
        return false;
    }
    std::fputs("%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n", raster->out.get());
    papplJobSetData(job, raster.release());
    return true;
}

bool bRasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                      unsigned page) {
    (void)device;
    auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
    if (raster == nullptr) return false;
    const auto& h = options->header;
    raster->hex.assign(static_cast<std::size_t>(h.cupsBytesPerLine) * 2 + 2, '\0');
    // Black: 255 is full ink; grey: 0 is black, as PostScript's DeviceGray has it.
    const bool black = h.cupsColorSpace == CUPS_CSPACE_K;
    ++raster->pages;
    std::fprintf(raster->out.get(),
                 "%%%%Page: %u %u\n%%%%PageBoundingBox: 0 0 %u %u\ngsave\n%u %u scale\n"
                 "/DeviceGray setcolorspace\n<< /ImageType 1 /Width %u /Height %u "
                 "/BitsPerComponent 8 /Decode [%s] /ImageMatrix [%u 0 0 -%u 0 %u] "
                 "/DataSource currentfile /ASCIIHexDecode filter >> image\n",
                 page + 1, raster->pages, h.PageSize[0], h.PageSize[1], h.PageSize[0],
                 h.PageSize[1], h.cupsWidth, h.cupsHeight, black ? "1 0" : "0 1", h.cupsWidth,
                 h.cupsHeight, h.cupsHeight);
    return true;
}

bool bRasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                      unsigned y, const unsigned char* line) {
    (void)device;
    (void)y;
    auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
    if (raster == nullptr) return false;
    static const char kDigits[] = "0123456789abcdef";
    const unsigned bytes = options->header.cupsBytesPerLine;
    char* p = raster->hex.data();
    for (unsigned i = 0; i < bytes; ++i) {
        *p++ = kDigits[line[i] >> 4];
        *p++ = kDigits[line[i] & 15];
    }
    *p++ = '\n';
    if (std::fwrite(raster->hex.data(), 1, static_cast<size_t>(p - raster->hex.data()),
                    raster->out.get()) != static_cast<size_t>(p - raster->hex.data())) {
        raster->failed = true;
    }
    return !raster->failed;
}

bool bRasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                    unsigned page) {
    (void)options;
    (void)device;
    (void)page;
    auto* raster = static_cast<RasterJob*>(papplJobGetData(job));
    if (raster == nullptr) return false;
    std::fputs(">\ngrestore\nshowpage\n", raster->out.get());
    return true;
}

bool bRasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    std::unique_ptr<RasterJob> raster(static_cast<RasterJob*>(papplJobGetData(job)));
    papplJobSetData(job, nullptr);
    if (!raster) return false;
    std::fprintf(raster->out.get(), "%%%%Trailer\n%%%%Pages: %u\n%%%%EOF\n", raster->pages);
    const bool flushed = std::fflush(raster->out.get()) == 0 && !raster->failed;
    raster->out.reset();
    if (!flushed || papplJobIsCanceled(job)) return false;
    return bRunJob(job, options, device, ConfigOf(job), "application/postscript",
                   raster->file.path().c_str());
}

}  // namespace papp

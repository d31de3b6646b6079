#include "FilterDriver.h"

#include "CommonUtil.h"
#include "FilterGlobals.h"
#include "Filter_Debug.h"
#include "FirstPass.h"
#include "JobTicketAccess.h"
#include "SecondPass.h"
#include "SpoolUtil.h"
#include "cf/RootPath.h"
#include "plistAccess.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kUEL[] = "\033%-12345X";
const char kHelperPath[] =
    "/Library/Application Support/OBRENTA/790/Helpers/790Helper.app/Contents/MacOS/790Helper";
const char kUsage[] = "usage: psToQXZovPS job-id user title copies options [file]";
const char kCannotOpen[] = "unable to open print file.";
const char kCannotRead[] = "unable to read the print file.";
const char kNoTables[] =
    "the printer's customization file is missing or unreadable; printing without a job "
    "ticket.";

// The job's parsed options, freed with the job.
class JobOptions {
public:
    JobOptions() = default;
    ~JobOptions() {
        if (options_ != nullptr) cupsFreeOptions(count_, options_);
    }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;
    void parse(const char* text) { count_ = cupsParseOptions(text, count_, &options_); }
    // Adds `name` with `value` unless the job already has it (or the value is empty).
    void addIfMissing(const char* name, const char* value) {
        if (value == nullptr || *value == '\0' || cupsGetOption(name, count_, options_) != nullptr)
            return;
        count_ = cupsAddOption(name, value, count_, &options_);
    }
    // Sets `name` to `value`, replacing the job's own value.
    void set(const char* name, const char* value) {
        count_ = cupsAddOption(name, value, count_, &options_);
    }
    int count() const { return count_; }
    cups_option_t* options() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// The job's PPD, kept in gPpdFileT for the units that read it.
class JobPpd {
public:
    JobPpd() = default;
    ~JobPpd() {
        if (gPpdFileT != nullptr) {
            ppdClose(gPpdFileT);
            gPpdFileT = nullptr;
        }
    }
    JobPpd(const JobPpd&) = delete;
    JobPpd& operator=(const JobPpd&) = delete;
    bool open(const char* path) {
        gPpdFileT = path ? ppdOpenFile(path) : nullptr;
        return gPpdFileT != nullptr;
    }
};

// The document stream: standard input, or the file argument closed with the job.
class InputStream {
public:
    InputStream() = default;
    ~InputStream() {
        if (fp_ != nullptr && fp_ != stdin) std::fclose(fp_);
    }
    InputStream(const InputStream&) = delete;
    InputStream& operator=(const InputStream&) = delete;
    bool open(int argc, char** argv) {
        fp_ = argc == 6 ? stdin : std::fopen(argv[6], "rbe");
        return fp_ != nullptr;
    }
    FILE* get() const { return fp_; }

private:
    FILE* fp_ = nullptr;
};

// The customization tables, released with the job only when they were loaded.
class LoadedTables {
public:
    LoadedTables() = default;
    ~LoadedTables() {
        if (loaded_) ossFilterFreePsPjlTables(&ctrl1st);
    }
    LoadedTables(const LoadedTables&) = delete;
    LoadedTables& operator=(const LoadedTables&) = delete;
    bool load(const char* modelFolder) {
        loaded_ = ossFilterCreatePsPjlTables(&ctrl1st, modelFolder) == 0;
        return loaded_;
    }
    bool loaded() const { return loaded_; }

private:
    bool loaded_ = false;
};

// The signals that stop a job: CUPS sends SIGTERM to the filters of a cancelled job.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Holds the stop signals back while the spool file names change, so that the
// handler never sees a name half made or already freed.
class StopSignalsHeld {
public:
    StopSignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kStopSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~StopSignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// A stopped job must not leave its document in the spool directory: remove both
// spool files, then end as the signal would have ended the filter. Only
// async-signal-safe calls.
extern "C" void vStopJob(int sig) {
    if (cpSpoolFileAwithPID != nullptr) unlink(cpSpoolFileAwithPID);
    if (cpSpoolFileBwithPID != nullptr) unlink(cpSpoolFileBwithPID);
    signal(sig, SIG_DFL);
    raise(sig);
}

void vInstallSignalHandlers() {
    struct sigaction stop = {};
    stop.sa_handler = vStopJob;
    sigemptyset(&stop.sa_mask);
    for (int sig : kStopSignals) sigaddset(&stop.sa_mask, sig);
    for (int sig : kStopSignals) sigaction(sig, &stop, nullptr);
    // A reader that went away makes writes fail instead of killing the filter, so the
    // job ends with an ERROR line and its spool files removed. So does a file size
    // limit (RLIMIT_FSIZE): a spool file or output that reaches it fails its write,
    // as on a full disk.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// Descriptors 0 to 2 the filter was started without are held by /dev/null, opened
// for reading only, so that no file the job opens later (the PPD, a spool file)
// takes one of their numbers and is read as the document, written as the printer
// job or filled with messages: reading them gives the end of the input, writing
// fails. Returns false when standard input was closed.
bool bHoldClosedStandardDescriptors() {
    bool inputWasOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0) inputWasOpen = false;
        // The lowest free number is fd: the ones below it are open by now.
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) close(held);
    }
    return inputWasOpen;
}

// Both spool files of the job, removed and their names freed with the job.
class SpoolFiles {
public:
    SpoolFiles() = default;
    ~SpoolFiles() {
        StopSignalsHeld held;
        for (char** name : {&cpSpoolFileAwithPID, &cpSpoolFileBwithPID}) {
            if (*name != nullptr) {
                unlink(*name);
                std::free(*name);
                *name = nullptr;
            }
        }
    }
    SpoolFiles(const SpoolFiles&) = delete;
    SpoolFiles& operator=(const SpoolFiles&) = delete;
};

// Starts the helper to wake the printer and waits for it. Returns false only when
// the fork fails; whatever the helper does, printing goes on.
bool bWakePrinter(const char* macAddress) {
    std::string helper = cf::RootedPath(kHelperPath);
    pid_t pid = fork();
    if (pid < 0) {
        vDebugMessage("[Filter] - fork() failed\n ");
        vErrorMessage("unable to start the helper that wakes the printer.");
        return false;
    }
    if (pid == 0) {
        // The helper gets the signal dispositions of a fresh process.
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        char* args[] = {const_cast<char*>(helper.c_str()),
                        const_cast<char*>("SendMagicPacket_XPC"),
                        const_cast<char*>("NULL"),
                        const_cast<char*>(macAddress),
                        const_cast<char*>("NULL"),
                        const_cast<char*>("OFF"),
                        nullptr};
        execvp(args[0], args);
        _exit(255);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Two-sided printing from any source counts. A print dialog or `lp -o sides=...`
// sets the PPD's Duplex option, which the layouts do not read; with QXDuplex at
// its default (absent or Single) the job takes that setting as QXDuplex=Duplex
// with the binding edge it names, so that every layout decision and the job
// ticket see one two-sided setting. Any other QXDuplex choice decides alone.
void vTakeDuplexFromPpd(JobOptions& opts, ppd_file_t* ppd) {
    const char* own = cupsGetOption("QXDuplex", opts.count(), opts.options());
    if (own != nullptr && !bOptionValueBeginsWith(own, "Single")) return;
    const ppd_choice_t* marked = ppdFindMarkedChoice(ppd, "Duplex");
    if (marked == nullptr) return;
    const char* binding = nullptr;
    if (std::strcmp(marked->choice, "DuplexNoTumble") == 0)
        binding = "LongEdge";
    else if (std::strcmp(marked->choice, "DuplexTumble") == 0)
        binding = "ShortEdge";
    if (binding == nullptr) return;
    opts.set("QXDuplex", "Duplex");
    opts.set("Binding", binding);
}

// Copies are whole sets. The PPD leaves them to the printer (cupsManualCopies False),
// so CUPS repeats nothing and writes the count into the document (NumCopies); the
// job's copies (argument 4) go to the layouts as "copies", which write collated
// copies as whole sets, one after the other, and set NumCopies back to 1.
// Uncollated copies stay the printer's: it repeats every sheet. The job ticket says
// which the job wants, CUPS's collate or QXCollate (either one is enough), unless
// the job says QXCollate itself.
void vTakeCopies(JobOptions& opts, const char* copiesArgument) {
    const int copies = str2num(copiesArgument);
    if (copies < 2) return;
    opts.set("copies", copiesArgument);
    if (cupsGetOption("QXCollate", opts.count(), opts.options()) == nullptr)
        opts.set("QXCollate", bGetCollate(opts.count(), opts.options()) ? "True" : "False");
}

// Writes the lines that close the PJL job the first pass opened.
void vWriteEndOfJob(char* work, int spoolFlag, bool pre105) {
    std::snprintf(work, 4096, "%s\n", (std::string(kUEL) + "@PJL EOJ").c_str());
    vWrappedFprintf(stdout, work, spoolFlag);
    std::snprintf(work, 4096, "%s\n", pre105 ? "@PJL ECHO EOJ" : kUEL);
    vWrappedFprintf(stdout, work, spoolFlag);
}

// Runs the second pass a spooled job asks for; its result (kSecondPassOk when the
// job was written).
int iRunSecondPass(int bookletCode, int posterCode, const JobOptions& opts) {
    int n = opts.count();
    cups_option_t* o = opts.options();
    // A poster of an unrecognised producer is tiled like any other: every job CUPS
    // hands over on Linux comes from pstops under its producer's own creator name.
    if (giCupsBanner != 0) return iCopyThroughSpoolFile();
    if (bookletCode != 0) {
        int r = vConvertBooklet1stPhase(n, o);
        return r != kSecondPassOk ? r : vConvertBooklet2ndPhase(n, o);
    }
    if (posterCode != 0) return vConvertPoster(n, o);
    return vConvertInsertPage2ndPhase(n, o);
}

}  // namespace

int iFilterMain(int argc, char** argv) {
    vInstallSignalHandlers();
    if (argc < 6 || argc > 7) {
        vErrorMessage(kUsage);
        return 1;
    }

    const bool inputWasOpen = bHoldClosedStandardDescriptors();
    if (argc == 6 && !inputWasOpen) {
        vErrorMessage(kCannotRead);
        return 1;
    }
    InputStream input;
    if (!input.open(argc, argv)) {
        vErrorMessage(kCannotOpen);
        return 1;
    }
    // Large reads: the document streams through this buffer and nothing else.
    static char inBuffer[32 * 1024];
    std::setvbuf(input.get(), inBuffer, _IOFBF, sizeof inBuffer);

    FirstPassState state;
    JobOptions opts;
    opts.parse(argv[5]);
    // Only the other platform's print dialog names the job and its owner in options;
    // CUPS hands the filter the job's title and user as arguments. Those stand in, so
    // that the ticket's name records are made from them as from the options.
    opts.addIfMissing("com.apple.print.JobInfo.PMJobName", argv[3]);
    opts.addIfMissing("com.apple.print.JobInfo.PMJobOwner", argv[2]);

    JobPpd ppd;
    if (!ppd.open(std::getenv("PPD"))) {
        // Nothing can be printed without the printer's description; CUPS must not
        // take the job for printed.
        vDebugMessage("[Filter] - ppdOpenFile() failed\n ");
        vErrorMessage("unable to open the PPD file.");
        return 1;
    }
    ppdMarkDefaults(gPpdFileT);
    cupsMarkOptions(gPpdFileT, opts.count(), opts.options());
    vTakeDuplexFromPpd(opts, gPpdFileT);
    vTakeCopies(opts, argv[4]);
    const int numOptions = opts.count();
    cups_option_t* const options = opts.options();

    LoadedTables tables;
    if (!tables.load("790")) vWarningMessage(kNoTables);
    const int tablesLoaded = tables.loaded() ? 1 : 0;

    if (bGetWakeOnLan(numOptions, options)) {
        const char* mac = cupsGetOption("DestMacAddr", numOptions, options);
        if (mac != nullptr && !bWakePrinter(mac)) return 1;
    }

    const bool pre105 = bIsPre105System();
    const int spoolFlag = bSpoolSetting(numOptions, options);
    const int layoutNup = pre105 ? bGetLayoutNup(numOptions, options) : 0;
    const int rotate180 = bGetRotate180(numOptions, options);
    const int bookletCode = iGetBooklet(numOptions, options);
    const int borderType = iGetPMBorderLine(numOptions, options);
    const int nupCount = iGetNupFaces(numOptions, options);
    const int posterCode = iGetPoster(numOptions, options);

    SpoolFiles spoolFiles;
    if (spoolFlag) {
        {
            StopSignalsHeld held;
            vCreateSpoolFile();
        }
        if (giSpoolHandle < 0) {
            vErrorMessage("unable to create the spool file.");
            return 1;
        }
    }

    // stdout carries the whole job; a large buffer keeps write calls few.
    static char outBuffer[32 * 1024];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    char line[4096];
    char work[4096] = {};
    char keyword[1025] = {};
    FILE* in = input.get();
    // Whole runs of lines that the first pass would pass unchanged are written in
    // one piece straight from the input buffer; OBRENTA_FILTER_LINEWISE=1 turns that
    // off, to compare both ways.
    const char* linewise = std::getenv("OBRENTA_FILTER_LINEWISE");
    const bool runs = linewise == nullptr || std::strcmp(linewise, "1") != 0;
    bool atLineStart = true;
    for (;;) {
        if (runs && atLineStart) {
            std::size_t avail = 0;
            if (const char* bytes = pcBufferedInput(in, &avail)) {
                std::size_t quiet = iQuietRunLength(bytes, avail, state, bookletCode, borderType);
                if (quiet > 0) {
                    vWrappedFwrite(bytes, 1, quiet, stdout, spoolFlag);
                    vSkipBufferedInput(in, quiet);
                }
            }
        }
        // psgets ends every piece with a zero byte and every test stops there, so
        // the rest of the buffer need not be cleared between lines.
        std::size_t len = sizeof line;
        if (psgets(line, &len, in) == nullptr) break;
        atLineStart = line[len - 1] == '\n' || line[len - 1] == '\r';
        if (state.inBinary) {
            vWrappedFwrite(line, 1, len, stdout, spoolFlag);
            if (std::strstr(line, "%%EndBinary") != nullptr) state.inBinary = 0;
            continue;
        }
        state.echo = 1;
        vSupportedMainNotBinaryMode(line, work, keyword, argv, numOptions, bookletCode, nupCount,
                                    borderType, options, &len, tablesLoaded, spoolFlag, layoutNup,
                                    rotate180, &state);
    }
    // A read error is not the end of the document (a directory given as the file, a
    // failing disk): the job must not be printed as if it were whole.
    if (std::ferror(in)) {
        if (spoolFlag) vCloseSpoolFile();
        vErrorMessage(kCannotRead);
        return 1;
    }

    if (spoolFlag) {
        vCloseSpoolFile();
        if (!bSpoolFileHealthy()) {
            vErrorMessage("unable to write the spool file.");
            return 1;
        }
        switch (iRunSecondPass(bookletCode, posterCode, opts)) {
            case kSecondPassOk:
                break;
            case kSecondPassNoMemory:
                vErrorMessage("out of memory while laying out the pages.");
                return 1;
            case kSecondPassNoSpoolWrite:
                vErrorMessage("unable to write the spool file.");
                return 1;
            default:
                vDebugMessage("[Filter] - <FATAL> can't open input file \n");
                vErrorMessage("unable to read the spool file back.");
                return 1;
        }
    }

    // The end lines go straight to the printer job, after whatever the second pass
    // wrote: in spool file A they would be part of the last page whenever the page
    // index finds no trailer, and be laid out with it.
    if (state.jobOpened) vWriteEndOfJob(work, 0, pre105);

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        vErrorMessage("unable to write the printer job.");
        return 1;
    }
    return 0;
}

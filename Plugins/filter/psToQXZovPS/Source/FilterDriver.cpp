#include "FilterRun.h"

#include "CommonUtil.h"
#include "FilterJob.h"
#include "Filter_Debug.h"
#include "FirstPass.h"
#include "JobTicketAccess.h"
#include "SecondPass.h"
#include "SpoolUtil.h"
#include "plistAccess.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUEL[] = "\033%-12345X";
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

// The job's PPD, closed with the job.
class JobPpd {
public:
    JobPpd() = default;
    ~JobPpd() {
        if (ppd_ != nullptr) ppdClose(ppd_);
    }
    JobPpd(const JobPpd&) = delete;
    JobPpd& operator=(const JobPpd&) = delete;
    bool open(const char* path) {
        ppd_ = path ? ppdOpenFile(path) : nullptr;
        return ppd_ != nullptr;
    }
    ppd_file_t* get() const { return ppd_; }

private:
    ppd_file_t* ppd_ = nullptr;
};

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

// The job's options: its own, the title and user standing in for the other
// platform's job name and owner, CUPS's two-sided setting and copies.
void vReadOptions(const FilterJobArguments& args, ppd_file_t* ppd, JobOptions* opts) {
    opts->parse(args.options);
    // Only the other platform's print dialog names the job and its owner in options;
    // CUPS hands the filter the job's title and user as arguments. Those stand in, so
    // that the ticket's name records are made from them as from the options.
    opts->addIfMissing("com.apple.print.JobInfo.PMJobName", args.title);
    opts->addIfMissing("com.apple.print.JobInfo.PMJobOwner", args.user);
    ppdMarkDefaults(ppd);
    cupsMarkOptions(ppd, opts->count(), opts->options());
    vTakeDuplexFromPpd(*opts, ppd);
    vTakeCopies(*opts, args.copies);
}

// Pages that share a sheet or get a frame need the second pass that places pages
// (covers and interleave sheets take the same pass, with or without them).
bool bLaysOutPlacedPages(int numOptions, cups_option_t* options) {
    return iGetNupFaces(numOptions, options) > kNup1 ||
           iGetPMBorderLine(numOptions, options) != kFrameNone;
}

// Writes the lines that close the PJL job the first pass opened.
void vWriteEndOfJob(FILE* out, bool pre105) {
    std::fputs(kUEL, out);
    std::fputs("@PJL EOJ\n", out);
    std::fputs(pre105 ? "@PJL ECHO EOJ\n" : "\033%-12345X\n", out);
}

// Runs the second pass a spooled job asks for; its result (kSecondPassOk when the
// job was written).
SecondPassResult iRunSecondPass(const FilterJob& job, FILE* out) {
    // A poster of an unrecognised producer is tiled like any other: every job CUPS
    // hands over on Linux comes from pstops under its producer's own creator name.
    if (job.banner) return iCopyThroughSpoolFile(job, out);
    if (iGetBooklet(job.numOptions, job.options) != kBookletNone) {
        const SecondPassResult r = vConvertBooklet1stPhase(job);
        return r != kSecondPassOk ? r : vConvertBooklet2ndPhase(job, out);
    }
    if (iGetPoster(job.numOptions, job.options) != kPosterNone) return vConvertPoster(job, out);
    return vConvertInsertPage2ndPhase(job, out);
}

// Reports a second pass that did not write the job; false then.
bool bSecondPassWritten(SecondPassResult result) {
    switch (result) {
        case kSecondPassOk:
            return true;
        case kSecondPassNoMemory:
            vErrorMessage("out of memory while laying out the pages.");
            return false;
        case kSecondPassNoSpoolWrite:
            vErrorMessage("unable to write the spool file.");
            return false;
        default:
            vDebugMessage("[Filter] - <FATAL> can't open input file \n");
            vErrorMessage("unable to read the spool file back.");
            return false;
    }
}

// The first pass, and for a spooled job the second; false when the job could not be
// written (reported).
bool bRunPasses(FilterJob& job, JobSpool& spool, FILE* in, FILE* out, bool linewise,
                FirstPassState* state) {
    FILE* firstOut = job.spooled ? spool.writer() : out;
    const FirstPassJob fp = stReadFirstPassJob(&job, firstOut);
    // A read error is not the end of the document (a directory given as the file, a
    // failing disk): the job must not be printed as if it were whole.
    if (!bRunFirstPass(fp, state, in, !linewise)) {
        vErrorMessage(kCannotRead);
        return false;
    }
    if (!job.spooled) return true;
    if (!spool.finishWriting()) {
        vErrorMessage("unable to write the spool file.");
        return false;
    }
    return bSecondPassWritten(iRunSecondPass(job, out));
}

}  // namespace

int iRunFilterJob(const FilterJobArguments& args, FILE* in, FILE* out,
                  const FilterEnvironment& env) {
    JobPpd ppd;
    if (!ppd.open(env.ppdPath)) {
        // Nothing can be printed without the printer's description; CUPS must not
        // take the job for printed.
        vDebugMessage("[Filter] - ppdOpenFile() failed\n ");
        vErrorMessage("unable to open the PPD file.");
        return 1;
    }
    JobOptions opts;
    vReadOptions(args, ppd.get(), &opts);

    FilterJob job;
    job.numOptions = opts.count();
    job.options = opts.options();
    job.ppd = ppd.get();
    job.root = env.root;
    job.tablesLoaded = ossFilterCreatePsPjlTables(&job.tables, job.root, "790") == 0;
    if (!job.tablesLoaded) vWarningMessage(kNoTables);

    if (bGetWakeOnLan(job.numOptions, job.options) && env.wakePrinter) {
        const char* mac = cupsGetOption("DestMacAddr", job.numOptions, job.options);
        if (mac != nullptr && !env.wakePrinter(mac)) return 1;
    }

    job.pre105 = bIsPre105System();
    job.spooled = bSpoolSetting(job.numOptions, job.options) != 0 ||
                  (env.placePages && bLaysOutPlacedPages(job.numOptions, job.options));
    JobSpool spool(job.root);
    if (job.spooled) {
        if (!spool.create()) {
            vErrorMessage("unable to create the spool file.");
            return 1;
        }
        job.spoolA = spool.pathA();
        job.spoolB = spool.pathB();
    }

    FirstPassState state;
    if (!bRunPasses(job, spool, in, out, env.linewise, &state)) return 1;
    // The end lines go straight to the printer job, after whatever the second pass
    // wrote: in spool file A they would be part of the last page whenever the page
    // index finds no trailer, and be laid out with it.
    if (state.jobOpened) vWriteEndOfJob(out, job.pre105);

    if (std::fflush(out) != 0 || std::ferror(out)) {
        vErrorMessage("unable to write the printer job.");
        return 1;
    }
    return 0;
}

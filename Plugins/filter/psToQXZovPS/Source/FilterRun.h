// The filter as a library: one call runs one print job, from its document to the
// printer job, with everything the job reads passed in. Nothing of a job outlives
// the call and no two calls share anything they change, so a host may run several
// jobs at once, each in a thread of its own. What is the process's stays with the
// host: signal handlers (vRemoveRegisteredSpoolFiles is for the stop handler),
// SIGPIPE, the buffering of its streams, and the environment.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// The job as CUPS names it to a filter (its arguments 1 to 5).
struct FilterJobArguments {
    const char* jobId = "";
    const char* user = "";
    const char* title = "";
    const char* copies = "1";
    const char* options = "";
};

// What the job reads besides its arguments and document.
struct FilterEnvironment {
    const char* ppdPath = nullptr;  // the printer's PPD (CUPS: $PPD)
    // The root the system's fixed paths live under, as cf::RootPrefix gives it ("" for
    // "/"): the customization tables and the spool directory.
    std::string root;
    // Every line is read as a line, with no quiet runs written in one piece (to
    // compare both ways); the output is the same.
    bool linewise = false;
    // Nobody has placed the pages before the filter (a host that converts documents
    // itself, where CUPS would have run pstops' number-up and borders): jobs with
    // several pages to a sheet or a frame around each page are laid out by the
    // filter's own cells, cell order and frames. Off, the pages come placed already.
    bool placePages = false;
    // Wakes the printer at `macAddress` (Wake-on-LAN through the helper) and waits;
    // false only when that could not be started, which fails the job. Empty: the job
    // never wakes the printer.
    std::function<bool(const char* macAddress)> wakePrinter;
};

// Runs one job: reads the document from `in` to its end and writes the printer job
// to `out`. Returns 0 when the job was written whole, 1 when it could not be
// printed (one "ERROR: " line on standard error says why); no spool file is left
// behind either way.
int iRunFilterJob(const FilterJobArguments& args, FILE* in, FILE* out,
                  const FilterEnvironment& env);

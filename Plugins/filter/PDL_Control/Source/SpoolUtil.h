// Line input and the spool files of the filter.
//
// A job that needs a second pass writes its first pass to spool file A (the driver
// decides that once and hands the first pass that stream), and a booklet copies its
// pages into spool file B. The files live in the spool directory under the job's
// root; their names are registered for the stop-signal handler, which removes them
// when a job is cancelled.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

// Reads one line (or a piece of at most *length - 1 bytes) from `fp` into `buf`,
// byte-exact: the terminator (LF, CR LF or a lone CR) is kept, NUL bytes are kept,
// and a zero byte is stored after the bytes. On entry *length is the capacity of
// `buf`; on return it is the number of bytes stored. Returns `buf`, or null at the
// end of the input when no byte was stored (and always for a capacity below 2).
char* psgets(char* buf, std::size_t* length, FILE* fp);

// The bytes `fp` already holds in its buffer (read, not yet consumed), without
// reading more; null when it holds none. vSkipBufferedInput consumes n of them,
// exactly as n calls of getc would.
const char* pcBufferedInput(FILE* fp, std::size_t* avail);
void vSkipBufferedInput(FILE* fp, std::size_t n);

// The signals that stop a job: CUPS sends SIGTERM to the filters of a cancelled job.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Holds the stop signals back in this thread while a spool file name changes, so
// that the handler never sees a name half made or already removed.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// Removes every spool file of every running job of the process. Only
// async-signal-safe calls: made for the handler of the stop signals, which then
// ends the process.
void vRemoveRegisteredSpoolFiles();

// The two spool files of one job. Both names are the fixed spool directory and name
// under the root, the process id, "." and six random letters and digits, drawn anew
// for each name and each job, so that nobody can guess them ahead and two jobs of
// one process never share them. Both files are removed with the job.
class JobSpool {
public:
    explicit JobSpool(std::string root);
    ~JobSpool();
    JobSpool(const JobSpool&) = delete;
    JobSpool& operator=(const JobSpool&) = delete;

    // Makes fresh names and creates file A at its name (mode 0664), never using what
    // is already there (a file or a link); a name that is taken is drawn again, a few
    // times. File B is not created: its name is known to nobody until the booklet
    // makes it. False when no names could be had or A could not be created.
    bool create();
    // Spool file A, open for writing from create() until finishWriting().
    FILE* writer() const { return writer_; }
    // Flushes and closes file A; false when any write to it failed.
    bool finishWriting();

    // The names, null before create() succeeded.
    const char* pathA() const { return a_.empty() ? nullptr : a_.c_str(); }
    const char* pathB() const { return b_.empty() ? nullptr : b_.c_str(); }

private:
    void removeFiles();

    std::string root_;
    std::string a_, b_;
    int slotA_ = -1, slotB_ = -1;  // places in the stop handler's registry
    FILE* writer_ = nullptr;
    std::unique_ptr<char[]> buffer_;
};

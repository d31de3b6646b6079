// psToQXZovPS: CUPS filter turning a job's PostScript into the printer's PJL job.
// The job itself runs in the filter library (iRunFilterJob); this program is its
// host under CUPS: the command line, the process's signals and descriptors, the
// environment, and the helper process that wakes the printer.
#include "FilterRun.h"
#include "Filter_Debug.h"
#include "SpoolUtil.h"
#include "cf/RootPath.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

namespace {

const char kHelperPath[] =
    "/Library/Application Support/OBRENTA/790/Helpers/790Helper.app/Contents/MacOS/790Helper";
const char kUsage[] = "usage: psToQXZovPS job-id user title copies options [file]";
const char kCannotOpen[] = "unable to open print file.";
const char kCannotRead[] = "unable to read the print file.";

// A stopped job must not leave its document in the spool directory: remove the
// spool files, then end as the signal would have ended the filter. Only
// async-signal-safe calls.
extern "C" void vStopJob(int sig) {
    vRemoveRegisteredSpoolFiles();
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

// Starts the helper to wake the printer and waits for it. Returns false only when
// the fork fails; whatever the helper does, printing goes on.
bool bWakePrinter(const std::string& helper, const char* macAddress) {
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

// Runs one job as a CUPS filter: argv[1] job id, argv[2] user, argv[3] title,
// argv[4] copies, argv[5] options, argv[6] optional file (standard input otherwise).
// Returns the exit status: 0 printed; 1 wrong command line, unreadable input, failed
// fork, or a job that could not be printed at all (reported on standard error).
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
    // Large reads and writes: the document streams through these buffers and
    // nothing else, and stdout carries the whole job.
    static char inBuffer[32 * 1024];
    static char outBuffer[32 * 1024];
    std::setvbuf(input.get(), inBuffer, _IOFBF, sizeof inBuffer);
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);

    FilterJobArguments args;
    args.jobId = argv[1];
    args.user = argv[2];
    args.title = argv[3];
    args.copies = argv[4];
    args.options = argv[5];
    FilterEnvironment env;
    env.ppdPath = std::getenv("PPD");
    env.root = cf::RootPrefix();
    // OBRENTA_FILTER_LINEWISE=1 reads every line as a line, to compare both ways.
    const char* linewise = std::getenv("OBRENTA_FILTER_LINEWISE");
    env.linewise = linewise != nullptr && std::strcmp(linewise, "1") == 0;
    const std::string helper = cf::RootedPath(kHelperPath);
    env.wakePrinter = [&helper](const char* mac) { return bWakePrinter(helper, mac); };
    return iRunFilterJob(args, input.get(), stdout, env);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return iFilterMain(argc, argv);
    } catch (const std::exception& e) {
        vErrorMessage(e.what());
    } catch (...) {
        vErrorMessage("unexpected failure");
    }
    return 1;
}

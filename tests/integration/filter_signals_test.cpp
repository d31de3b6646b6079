// A job stopped half way (CUPS cancels a job with SIGTERM; a backend that goes away
// closes the filter's output) leaves no document behind in the spool directory.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kPpd = std::string(FIXTURES_DIR) + "/minimal.ppd";
// With this option the filter writes a spool file, which both tests below depend on: an unspooled
// job would leave the directory empty whether or not cleanup worked.
const char kCover[] = "FrontCoverPage=true FrontCoverOption=BlankPrinter";

// Owns a temporary tree that the destructor deletes. Copying is disabled because destroying a copy
// would remove the directory while the original still uses it.
class Root {
public:
    Root() : dir_(testsupport::MakeTempDir("signals")) { testsupport::MakeDirs(spoolDir()); }
    ~Root() { testsupport::RemoveTree(dir_); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& dir() const { return dir_; }
    std::string spoolDir() const { return dir_ + "/private/var/spool/cups/tmp"; }
    // Skips names that begin with a dot, which covers "." and "..". A directory that cannot be
    // opened counts as 0 files.
    int spoolFiles() const {
        int n = 0;
        if (DIR* d = opendir(spoolDir().c_str())) {
            while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
            closedir(d);
        }
        return n;
    }

private:
    std::string dir_;
};

// Both bounds are inclusive, so Pages(1, 50) gives fifty pages; from greater than to gives an
// empty string.
std::string Pages(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n(page) pop showpage\n";
    return s;
}

// The filter with its standard input and output on pipes the test holds.
struct Job {
    pid_t pid = -1;
    int in = -1;   // the filter's standard input
    int out = -1;  // the filter's standard output
    int err = -1;
};

Job Start(const Root& root, const char* options) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe";
    Job job;
    job.pid = fork();
    if (job.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The originals go once they are duplicated onto 0, 1 and 2. If the child kept in[1], its
        // own standard input would never reach end of file.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::string root_env = "OBRENTA_ROOT=" + root.dir(), ppd = "PPD=" + kPpd;
        std::vector<char*> env = {const_cast<char*>(root_env.c_str()),
                                  const_cast<char*>(ppd.c_str())};
        std::vector<std::string> keep;
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(name)) keep.push_back(std::string(name) + "=" + v);
        // Pointers are taken only after keep is complete, since a push_back could move the strings
        // and leave earlier c_str() pointers dangling.
        for (std::string& k : keep) env.push_back(const_cast<char*>(k.c_str()));
        env.push_back(nullptr);
        char* argv[] = {const_cast<char*>(FILTER_BIN),
                        const_cast<char*>("3"),
                        const_cast<char*>("user"),
                        const_cast<char*>("title"),
                        const_cast<char*>("1"),
                        const_cast<char*>(options),
                        nullptr};
        execve(FILTER_BIN, argv, env.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, and 127 differs from the status 1 expected below.
        _exit(127);
    }
    // The parent drops the child's ends. Holding err[1] open here would keep ReadAll from seeing
    // end of file after the filter exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    job.in = in[1];
    job.out = out[0];
    job.err = err[0];
    return job;
}

bool WriteAll(int fd, const std::string& s) {
    // A pipe may accept only part of the data, so each write resumes at done.
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t w = write(fd, s.data() + done, s.size() - done);
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

std::string ReadAll(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

// Waits until the job's spool file exists (the first pass is under way).
bool SpoolFileAppears(const Root& root) {
    // Polls up to 500 times with 10 ms pauses, about five seconds in total.
    for (int i = 0; i < 500; ++i) {
        if (root.spoolFiles() > 0) return true;
        usleep(10000);
    }
    return false;
}

TEST(FilterSignals, StoppedJobRemovesItsSpoolFile) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        Root root;
        Job job = Start(root, kCover);
        // The input stays open after these pages, so the filter is still waiting for more of the
        // document when the signal arrives.
        ASSERT_TRUE(WriteAll(job.in, "%!PS-Adobe-3.0\n%%EndComments\n" + Pages(1, 50)));
        ASSERT_TRUE(SpoolFileAppears(root)) << "signal " << sig;
        kill(job.pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(job.pid, &status, 0), job.pid);
        // The filter must die of the signal itself; removing the file and then exiting normally
        // would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << "signal " << sig << " status " << status;
        EXPECT_EQ(root.spoolFiles(), 0) << "signal " << sig;
        for (int fd : {job.in, job.out, job.err}) close(fd);
    }
}

TEST(FilterSignals, VanishedReaderIsAWriteError) {
    Root root;
    Job job = Start(root, kCover);
    close(job.out);  // the backend went away before the job's first byte
    ASSERT_TRUE(WriteAll(job.in, "%!PS-Adobe-3.0\n%%EndComments\n" + Pages(1, 2000) + "%%EOF\n"));
    close(job.in);
    std::string err = ReadAll(job.err);
    int status = 0;
    ASSERT_EQ(waitpid(job.pid, &status, 0), job.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err,
              "WARNING: the printer's customization file is missing or unreadable; printing "
              "without a job ticket.\nERROR: unable to write the printer job.\n");
    EXPECT_EQ(root.spoolFiles(), 0);
    close(job.err);
}

// A file size limit (RLIMIT_FSIZE, here `ulimit -f`) is a write that fails, as on a
// full disk, whether the spool file or the printer job reaches it. SIGXFSZ once
// ended the filter with status 153, no ERROR line and spool file A left behind.
TEST(FilterSignals, FileSizeLimitIsAWriteError) {
    const std::string doc = "%!PS-Adobe-3.0\n%%EndComments\n" + Pages(1, 3000) + "%%EOF\n";
    ASSERT_GT(doc.size(), 16u * 1024);
    struct Row {
        const char* options;
        const char* error;
    } rows[] = {
        {kCover, "ERROR: unable to write the spool file.\n"},
        {"", "ERROR: unable to write the printer job.\n"},  // standard output is a file here
    };
    for (const Row& row : rows) {
        Root root;
        testsupport::RunResult r =
            testsupport::Run({"/bin/sh", "-c", "ulimit -f 32 && exec \"$0\" \"$@\"", FILTER_BIN,
                              "3", "user", "title", "1", row.options},
                             {{"OBRENTA_ROOT", root.dir()}, {"PPD", kPpd}}, doc);
        EXPECT_EQ(r.status, 1) << "[" << row.options << "]";
        // The root has no customization file: the job says so first.
        EXPECT_EQ(r.err,
                  "WARNING: the printer's customization file is missing or unreadable; printing "
                  "without a job ticket.\n" +
                      std::string(row.error))
            << "[" << row.options << "]";
        EXPECT_EQ(root.spoolFiles(), 0) << "[" << row.options << "]";
    }
}

}  // namespace

// Running the built programs from tests: child processes with captured output,
// started and stopped by their own process ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testutil {

struct Child {
    pid_t pid = -1;
    int outFd = -1;  // read end of the child's standard output
    int errFd = -1;  // read end of the child's standard error
};

struct Finished {
    int status = -1;  // the exit status, or -1 when the child did not exit normally
    std::string out;
    std::string err;
    std::chrono::milliseconds elapsed{0};
};

// Starts argv[0] with `argv`, its standard input on /dev/null, its standard output
// and error on pipes; `extraEnv` entries ("NAME=value") replace or add to ours.
// `fd3`, when not -1, becomes the child's descriptor 3.
Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
            int fd3 = -1);

// Reads the child's output to its end and waits for it. When the output has not
// ended after `limit` (something else holds the pipes open), reading stops and the
// status is -2.
Finished Finish(Child child, std::chrono::milliseconds limit = std::chrono::seconds(60));

// Start and Finish in one.
Finished Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// A temporary directory, removed with its content at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The process id at the other end of the Unix socket at `path` (-1 when nothing answers).
pid_t ServicePidAt(const std::string& path);

// Waits until something accepts connections at `path`.
bool WaitForListener(const std::string& path, std::chrono::milliseconds limit);

// Sends SIGTERM to `pid` and reaps it when it is our child.
void StopProcess(pid_t pid);

// Number of entries of /proc/PID/fd and /proc/PID/task.
int CountEntries(const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testutil

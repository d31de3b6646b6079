// Round-trip latency of a file-operation call (isFilePathWritable_XPC on an existing
// file) against a real ZovServiceXPC:
//   - through 790Helper: one helper process per call, as the print filter makes it;
//   - through the transport alone: one connection, calls one after the other;
//   - through the transport with a new connection per call.
// Usage: service_roundtrip_bench [CALLS]   (bench/service/run.sh builds and runs it)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ServiceContract.h"
#include "xpc/Client.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Takes the samples by value because it sorts them to read the percentiles.
void report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    auto at = [&](double q) {
        // The rank is cut down to an existing sample, without interpolation: with 500 samples, p99
        // is 0.99 * 499 = 494.01, so index 494 of the sorted values.
        return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
    };
    std::printf("%-34s n=%-5zu min %8.1f  median %8.1f  p90 %8.1f  p99 %8.1f  mean %8.1f us\n",
                what, us.size(), us.front(), at(0.5), at(0.9), at(0.99),
                sum / static_cast<double>(us.size()));
}

// Starts args[0] with the current environment and stdin from /dev/null. A negative outFd leaves
// stdout shared with the bench. Returns -1 when the process cannot be started; otherwise the
// caller must reap the pid.
pid_t spawn(const std::vector<std::string>& args, int outFd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// One helper run; false unless it printed the expected line.
bool helperCall(const std::string& file) {
    int p[2];
    // Both pipe ends close on exec, but the duplicate that spawn makes on descriptor 1 does not,
    // so the helper holds the pipe only as its stdout.
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    const pid_t pid = spawn({HELPER_BIN, "IsFilePathWritable_XPC", file}, p[1]);
    // The parent's write end must be closed before reading, or read would never report end of
    // file. If the spawn failed, no writer remains, the output stays empty and the call returns
    // false.
    close(p[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so a helper blocked on a full pipe cannot deadlock
    // with the bench.
    if (pid > 0) waitpid(pid, &status, 0);
    return out == "IsFilePathWritable_XPC=TRUE\n";
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    char dirTemplate[] = "/tmp/obrenta-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    const std::string sock = dir + "/svc.sock";
    const std::string file = dir + "/probe";
    if (FILE* f = std::fopen(file.c_str(), "w")) std::fclose(f);
    // Set before the first spawn, since spawn hands environ to the service and to each helper.
    setenv("OBRENTA_SERVICE_SOCKET", sock.c_str(), 1);
    // A write to a connection the service has closed then fails with an error instead of killing
    // the bench before it reaches its cleanup.
    signal(SIGPIPE, SIG_IGN);

    const pid_t service = spawn({SERVICE_BIN}, -1);
    if (service <= 0) return 1;
    int rc = 0;
    {
        std::unique_ptr<xpc::ClientConnection> probe;
        // Retries until the service accepts a connection: up to 500 attempts with 10 ms pauses, so
        // about 5 s of waiting when each attempt fails at once. The probe connection is closed at
        // the end of this block, before anything is timed.
        for (int i = 0; i < 500 && !probe; ++i) {
            probe =
                xpc::ClientConnection::OpenPath(sock, "", Clock::now() + std::chrono::seconds(1));
            if (!probe) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!probe) {
            std::fprintf(stderr, "service did not start\n");
            rc = 1;
        }
    }
    std::printf("%d calls of isFilePathWritable_XPC on an existing file\n", calls);

    std::vector<double> us;
    // Runs body once and appends its duration in microseconds to us. A failed call still leaves a
    // sample, but sets rc, so the bench ends with a nonzero status.
    auto timed = [&](auto&& body) {
        const auto t0 = Clock::now();
        const bool ok = body();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (!ok) rc = 1;
    };

    if (rc == 0) {
        for (int i = 0; i < calls; ++i) timed([&] { return helperCall(file); });
        report("790Helper process per call", us);

        // timed appends to the same vector in all three runs, so it is emptied between them to
        // keep their samples apart.
        us.clear();
        auto c = xpc::ClientConnection::OpenPath(sock, "", Clock::now() + std::chrono::hours(1));
        for (int i = 0; c && i < calls * 10; ++i)
            timed([&] { return c->CallAndWait(svc::kIsFilePathWritable, file) == "TRUE"; });
        report("transport, one connection", us);

        us.clear();
        for (int i = 0; i < calls * 10; ++i)
            timed([&] {
                // The connection is destroyed when the body returns, before the clock is read
                // again, so each sample covers opening, the call and closing.
                auto d = xpc::ClientConnection::OpenPath(sock, "",
                                                         Clock::now() + std::chrono::seconds(5));
                return d && d->CallAndWait(svc::kIsFilePathWritable, file) == "TRUE";
            });
        report("transport, connection per call", us);
    }
    if (rc != 0) std::printf("some calls failed\n");

    kill(service, SIGTERM);
    // Reaping the service before the directory is removed ensures that it no longer uses the
    // socket there.
    waitpid(service, nullptr, 0);
    // mkdtemp replaces only the X characters of the fixed template, so the path holds no quote
    // that could end the quoted argument.
    const std::string cleanup = "rm -rf '" + dir + "'";
    if (std::system(cleanup.c_str()) != 0) rc = 1;
    return rc;
}

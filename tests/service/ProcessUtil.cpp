/*
 * Runs programs for the tests as child processes and collects their output, exit status and
 * running time. Run chains Start, which spawns a child with its output on two pipes, and Finish,
 * which drains both pipes and then reaps the child. A caller that uses the two itself passes a
 * Child to Finish once, because Finish takes over its descriptors and its process id.
 * WaitForListener polls a Unix socket through ServicePidAt, which learns the process behind it by
 * really connecting. The rest handles temporary directories and small files.
 */
#include "ProcessUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testutil {

namespace {

// Copies our environment without the names that `extra` sets, then appends `extra`. With PATH=/bin
// and HOME=/root in ours and HOME=/tmp in `extra`, the result is PATH=/bin, HOME=/tmp. Dropping
// the old entry matters because a program may take the first of two entries with one name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(entry);
    }
    for (const std::string& x : extra) env.push_back(x);
    return env;
}

// The pointers lead into the strings' own buffers, so `strings` must outlive the result and stay
// unchanged while it is used. The null at the end marks where the array stops for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int fd3) {
    int out[2], err[2];
    // Close-on-exec keeps the four original descriptors out of the new program; the copies that
    // dup2 makes on 1 and 2 lack the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, fd3, 3);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(extraEnv);
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(env);
    pid_t pid = -1;
    // No PATH search takes place, so argv[0] must name the file itself. The error comes back as
    // the result, not in errno, hence strerror(rc) below.
    const int rc = posix_spawn(&pid, argp[0], &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // Our write ends are closed by now in both outcomes. If one stayed open here, Finish would not
    // see the end of the output before its limit.
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("posix_spawn " + argv[0] + ": " + std::strerror(rc));
    }
    return Child{pid, out[0], err[0]};
}

Finished Finish(Child child, std::chrono::milliseconds limit) {
    const auto t0 = std::chrono::steady_clock::now();
    Finished f;
    // Both pipes are watched together: reading one to its end first could block for ever on a
    // child that is itself stuck writing into the other, full one.
    pollfd p[2] = {{child.outFd, POLLIN, 0}, {child.errFd, POLLIN, 0}};
    int open = 2;
    bool cut = false;
    char buf[4096];
    while (open > 0) {
        // The time left is computed anew in each round, so a child that keeps trickling output
        // cannot stretch the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            t0 + limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            cut = true;
            for (pollfd& q : p)
                if (q.fd >= 0) ::close(q.fd);
            break;
        }
        const int r = ::poll(p, 2, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe has descriptor -1, which poll skips. Other events than POLLIN count
            // too: a hang-up leads to a read of 0 bytes, which closes the pipe below.
            if (p[i].fd < 0 || !p[i].revents) continue;
            const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? f.out : f.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(p[i].fd);
                p[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // This wait has no limit of its own, also after a cut, so Finish returns only when the child
    // has ended.
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A cut wins over the real exit status. Without one, exit(3) gives 3 and death by a signal
    // gives -1.
    f.status = cut ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    return f;
}

Finished Run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
    const auto t0 = std::chrono::steady_clock::now();
    Finished f = Finish(Start(argv, extraEnv));
    // Replaces the time measured by Finish, which began only after the spawn, with one that
    // includes it.
    f.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    return f;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/obrenta-svc-XXXXXX";
    // mkdtemp overwrites the six X in place, so the template must be a writable string, and
    // afterwards it holds the real name.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
        // Nothing more to do in a destructor.
    }
}

pid_t ServicePidAt(const std::string& path) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    pid_t pid = -1;
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ucred cred{};
        socklen_t len = sizeof cred;
        // For a connected Unix stream socket the kernel reports the credentials of the process
        // that called listen, so no answer from the service is needed.
        if (::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    }
    ::close(s);
    return pid;
}

bool WaitForListener(const std::string& path, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ServicePidAt(path) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void StopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // For a process that is not our child waitpid fails at once, and the polling below takes over,
    // for at least 5 s (500 rounds of 10 ms) before it gives up.
    if (::waitpid(pid, &status, 0) == pid) return;
    // Not our child (a service that a helper started): wait until it is gone.
    for (int i = 0; i < 500; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all;
        std::getline(stat, all);
        // The program name stands in parentheses and may itself hold spaces or ')', so the last
        // ')' is the one that counts. In "12 (a) b) Z 1" the state is two characters after it: Z.
        const std::size_t close = all.rfind(')');
        // An empty line means that the entry in /proc is gone. A zombie counts as ended as well,
        // since reaping it is up to its own parent.
        if (all.empty() || (close != std::string::npos && all.size() > close + 2 &&
                            (all[close + 2] == 'Z' || all[close + 2] == 'X')))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A directory that cannot be opened gives -1, distinct from 0 for an empty one. For our own
// /proc/self/fd the count includes the descriptor that opendir holds.
int CountEntries(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++n;
    ::closedir(d);
    return n;
}

// A missing file reads as "", just like an empty one; a test that must tell them apart has to
// check for existence too.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace testutil

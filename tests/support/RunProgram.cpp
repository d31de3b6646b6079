/*
 * Runs a program in a child process whose standard streams are temporary files, and reads the
 * output files back once the child has ended. Because files are used instead of pipes, neither
 * side can block on a full pipe, however much is written. The remaining functions read and write
 * whole files and set up and clear the directories a test works in.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// mkstemp replaces the X's in place, hence the writable, zero-terminated copy. The file stays
// behind, empty and closed, so the child can open it without O_CREAT; the caller has to unlink it.
std::string tempFile(const char* tag) {
    std::string t = std::string("/tmp/obrenta-test-") + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return buf.data();
}

}  // namespace

RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& stdinData) {
    std::string inPath = tempFile("in"), outPath = tempFile("out"), errPath = tempFile("err");
    WriteFile(inPath, stdinData);

    std::vector<std::string> envStrings;
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char* v = std::getenv(keep);
        // A value given in `env` wins over the inherited one, and the name is not passed twice.
        if (v && env.find(keep) == env.end()) envStrings.push_back(std::string(keep) + "=" + v);
    }
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    // These pointers borrow from the strings, so envStrings must be complete by now: another
    // push_back could move them.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
        int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || err < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // execve does not search PATH, so argv[0] must be a path to the program.
        execve(args[0], args.data(), envp.data());
        // _exit skips the exit handlers and the unflushed stdio buffers the child copied from the
        // test process.
        _exit(127);
    }
    RunResult r;
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 3 gives 3; death by signal 11 gives 128 + 11 = 139.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    unlink(inPath.c_str());
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data, int mode) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    f.close();
    // Setting the mode after the write makes it exact whatever the umask is.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

void MakeDirs(const std::string& path) {
    std::string partial;
    std::stringstream ss(path);
    std::string piece;
    if (!path.empty() && path[0] == '/') partial = "";
    while (std::getline(ss, piece, '/')) {
        // Empty pieces come from the leading slash and from doubled ones: "/a//b" makes "/a", then
        // "/a/b".
        if (piece.empty()) continue;
        partial += "/" + piece;
        mkdir(partial.c_str(), 0755);
    }
}

std::string MakeTempDir(const std::string& tag) {
    std::string t = "/tmp/obrenta-" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // mkdtemp creates the directory with mode 0700; this lets programs running as another user
    // enter and read it.
    chmod(buf.data(), 0755);
    return buf.data();
}

void RemoveTree(const std::string& path) {
    if (path.rfind("/tmp/obrenta-", 0) != 0) return;  // only what MakeTempDir made
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
}

}  // namespace testsupport

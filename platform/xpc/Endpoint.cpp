#include "xpc/Endpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace xpc {

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Whether `dir`, looked at without following a link, is a directory of our own that
// nobody else may enter. Whatever else stands at such a name in a shared directory
// (another user's directory, a link, a file, one of ours that others may enter) may
// hold what someone else has planted there.
bool isPrivateDirectory(const std::string& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// Gives a directory we have just made the mode 0700 that the process's mask may have
// reduced (the service makes its socket and locks inside), never through a link.
void completeMode(const std::string& dir) {
    // A failure shows in the mode check that follows.
    if (::fchmodat(AT_FDCWD, dir.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0) return;
}

// `dir` as a private directory: made now, or made by us before.
bool claimPrivateDirectory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0)
        completeMode(dir);
    else if (errno != EEXIST)
        return false;
    return isPrivateDirectory(dir);
}

// When another user holds the plain name: a private directory `stem`.XXXXXX of a
// name nobody can guess, made with mkdtemp, which later calls find again as the
// first of ours by name.
std::string privateAlternative(const std::string& tmpDir, const std::string& stem) {
    const std::string prefix = stem + ".";
    std::string first;
    if (UniqueDir d{::opendir(tmpDir.c_str())}) {
        while (const dirent* e = ::readdir(d.get())) {
            const std::string_view name = e->d_name;
            if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
                continue;
            std::string candidate = tmpDir + "/" + std::string(name);
            if ((first.empty() || candidate < first) && isPrivateDirectory(candidate))
                first = std::move(candidate);
        }
    }
    if (!first.empty()) return first;
    std::string made = tmpDir + "/" + prefix + "XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) return {};
    completeMode(made);
    return isPrivateDirectory(made) ? made : std::string();
}

}  // namespace

std::string PrivateSocketPath(const std::string& tmpDir, const char* serviceName) {
    const std::string name = serviceName;
    const std::string stem = name + "-" + std::to_string(::geteuid());
    std::string dir = tmpDir + "/" + stem;
    if (!claimPrivateDirectory(dir)) dir = privateAlternative(tmpDir, stem);
    if (dir.empty()) return {};
    return dir + "/" + name + ".sock";
}

std::string SocketPathForService(const char* serviceName) {
    const char* explicitPath = std::getenv("OBRENTA_SERVICE_SOCKET");
    if (explicitPath && *explicitPath) {
        if (explicitPath[0] == '/') return explicitPath;
        // The service a client starts works from "/": a relative path is made
        // absolute here so that both ends mean the same socket.
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return explicitPath;
        return std::string(cwd) + "/" + explicitPath;
    }

    const std::string name = serviceName;
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDir && runtimeDir[0] == '/') return std::string(runtimeDir) + "/" + name + ".sock";

    const std::string uid = std::to_string(::geteuid());
    const std::string userRun = "/run/user/" + uid;
    struct stat st {};
    if (::stat(userRun.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
        return userRun + "/" + name + ".sock";

    return PrivateSocketPath("/tmp", serviceName);
}

std::string InstanceLockPath(const std::string& socketPath) { return socketPath + ".lock"; }

std::string StartLockPath(const std::string& socketPath) { return socketPath + ".start"; }

std::optional<PeerCredentials> PeerOf(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these values, so the peer cannot choose them in what it sends.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

// With effective user 1000, peers 1000 and 0 pass and 1001 fails; root accepts only root.
bool PeerIsTrusted(const PeerCredentials& peer) { return peer.uid == ::geteuid() || peer.uid == 0; }

}  // namespace xpc

/*
 * Derives the socket path and lock paths for a service name, and identifies the process at the
 * other end of a connection. Both locks are suffixes of the socket path, so processes that agree
 * on the socket agree on them too.
 */
#include "xpc/Endpoint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace xpc {

std::string SocketPathForService(const char* serviceName) {
    const char* explicitPath = std::getenv("OBRENTA_SERVICE_SOCKET");
    if (explicitPath && *explicitPath) {
        if (explicitPath[0] == '/') return explicitPath;
        // The service a client starts works from "/": a relative path is made
        // absolute here so that both ends mean the same socket.
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return explicitPath;
        // With "run/s.sock" in /home/u this gives "/home/u/run/s.sock".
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

    // The user id keeps the sockets of different users apart in the shared directory.
    return "/tmp/" + name + "-" + uid + ".sock";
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

// Where a service name lives on this machine, and who is allowed at either end.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace xpc {

// Path of the Unix stream socket that stands for `serviceName`:
//   $OBRENTA_SERVICE_SOCKET when set and not empty, else
//   $XDG_RUNTIME_DIR/<name>.sock when that variable holds an absolute path, else
//   /run/user/<euid>/<name>.sock when that directory exists and belongs to us, else
//   PrivateSocketPath("/tmp", serviceName).
// Empty when none of them can be had.
std::string SocketPathForService(const char* serviceName);

// <tmpDir>/<name>-<euid>/<name>.sock, in a directory of our own with mode 0700, made
// (with mkdir) when it is missing, so that no other user can take, block or plant
// the socket's name or the locks beside it. When something else stands at that
// directory's name (another user's directory, a link, a file, a directory of ours
// with another mode), the directory is instead the first by name of our private
// directories <tmpDir>/<name>-<euid>.XXXXXX, or a new one made with mkdtemp. Empty
// when no private directory can be had.
std::string PrivateSocketPath(const std::string& tmpDir, const char* serviceName);

// The lock a running service holds on its socket path for its whole life, and the
// lock clients hold while one of them starts the service.
std::string InstanceLockPath(const std::string& socketPath);
std::string StartLockPath(const std::string& socketPath);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The credentials of the process at the other end of the connected Unix socket.
std::optional<PeerCredentials> PeerOf(int fd);

// Only our own user and root may be at the other end of a connection.
bool PeerIsTrusted(const PeerCredentials& peer);

}  // namespace xpc

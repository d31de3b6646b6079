#include "LocalAccess.h"

#include "xpc/UniqueFd.h"

#include <dlfcn.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <vector>

// PAPPL 1.3.1's own rule for the control socket's path (mainloop-support.c), which
// its sub-commands and its server both follow.
extern "C" char* _papplMainloopGetServerPath(const char* base_name, uid_t uid, char* buffer,
                                             size_t bufsize);

namespace papp {

namespace {

bool bFillAddress(const char* path, sockaddr_un* address) {
    const std::size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address->sun_path) return false;
    *address = sockaddr_un{};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path, length + 1);
    return true;
}

// 0 when a client connects to the socket at `path`, else connect's errno.
int iConnectError(const std::string& path) {
    sockaddr_un address;
    if (!bFillAddress(path.c_str(), &address)) return ENAMETOOLONG;
    const xpc::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return errno;
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return errno;
    }
    return 0;
}

std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(gid);
    }
    return found->gr_name;
}

const char* BaseName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash != nullptr ? slash + 1 : argv0;
}

}  // namespace

std::string ControlSocketPath(const char* argv0, uid_t uid) {
    char path[1024];
    return _papplMainloopGetServerPath(BaseName(argv0), uid, path, sizeof path);
}

int iListenOwnerOnly(const char* path) {
    sockaddr_un address;
    if (!bFillAddress(path, &address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    xpc::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return -1;
    // A socket left by a server that ended; a live one is taken over, as CUPS does.
    if (unlink(path) != 0 && errno != ENOENT) return -1;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return -1;
    }
    // A connect is refused until listen(), whatever the mode: the mode is set in
    // between, before any client can be queued.
    if (chmod(path, S_IRUSR | S_IWUSR) != 0 || listen(fd.get(), SOMAXCONN) != 0) {
        const int error = errno;
        unlink(path);
        errno = error;
        return -1;
    }
    return fd.release();
}

bool bFindGroup(const char* name, gid_t* gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    *gid = found->gr_gid;
    return true;
}

bool bOpenToGroup(const ControlSocket& socket, std::string* error) {
    struct stat status {};
    if (lstat(socket.path.c_str(), &status) != 0) {
        *error = socket.path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(status.st_mode) || status.st_uid != geteuid()) {
        *error = socket.path + ": not a socket of this server";
        return false;
    }
    if (lchown(socket.path.c_str(), static_cast<uid_t>(-1), socket.group) != 0 ||
        chmod(socket.path.c_str(), S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP) != 0) {
        *error = socket.path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool bOpenControlSocket(pappl_system_t* system, void* data) {
    const auto* socket = static_cast<const ControlSocket*>(data);
    std::string error;
    if (bOpenToGroup(*socket, &error)) {
        papplLog(system, PAPPL_LOGLEVEL_INFO,
                 "The sub-commands of root and the group '%s' reach the server on %s.",
                 GroupName(socket->group).c_str(), socket->path.c_str());
    } else {
        papplLog(system, PAPPL_LOGLEVEL_ERROR,
                 "The control socket stays root's alone, it could not be opened to the admin "
                 "group: %s",
                 error.c_str());
    }
    return false;  // once
}

bool bUsesControlSocket(int argc, const char* const* argv) {
    // Every other first word is a sub-command that asks the server, or a submit's
    // option or file.
    if (argc >= 2 && (std::strcmp(argv[1], "server") == 0 || std::strcmp(argv[1], "drivers") == 0 ||
                      std::strncmp(argv[1], "--", 2) == 0)) {
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strstr(arg, "printer-uri=") != nullptr) return false;
        // -u URI, also among other one-letter options (-du).
        if (arg[0] == '-' && arg[1] != '-' && std::strchr(arg + 1, 'u') != nullptr) return false;
    }
    return true;
}

std::string ControlSocketRefusal(int argc, const char* const* argv) {
    if (getuid() == 0 || argc < 1 || !bUsesControlSocket(argc, argv)) return "";
    const char* name = BaseName(argv[0]);
    // The user's own server comes first, as PAPPL looks for it.
    if (iConnectError(ControlSocketPath(argv[0], getuid())) == 0) return "";
    const std::string system = ControlSocketPath(argv[0], 0);
    if (iConnectError(system) != EACCES) return "";
    struct stat status {};
    std::string who = "root";
    if (stat(system.c_str(), &status) == 0 && (status.st_mode & S_IWGRP) != 0 &&
        status.st_gid != 0) {
        who += " and the group " + GroupName(status.st_gid);
    }
    const std::string prefix = std::string(name) + ": ";
    return prefix + "the printer application's server (" + system + ") takes commands from " + who +
           " only.\n" + prefix + "To print, send the job over IPP: " + name +
           " submit -u ipp://localhost:PORT/ipp/print/PRINTER FILE\n" + prefix +
           "(PORT is the server's, 8000 unless it was started with another server-port).\n";
}

}  // namespace papp

// CUPS's listener, as PAPPL reaches it through the dynamic linker: a Unix-domain
// socket is made by iListenOwnerOnly instead, where CUPS would make it 0777 after
// it listens; other addresses go to CUPS's own.
extern "C" int httpAddrListen(http_addr_t* addr, int port) {
    if (addr != nullptr && addr->addr.sa_family == AF_LOCAL) {
        return papp::iListenOwnerOnly(addr->un.sun_path);
    }
    using Listen = int (*)(http_addr_t*, int);
    static const Listen cups = reinterpret_cast<Listen>(dlsym(RTLD_NEXT, "httpAddrListen"));
    if (cups == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return cups(addr, port);
}

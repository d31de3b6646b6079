// The control socket: made for its owner alone before it listens (also when PAPPL
// asks CUPS's httpAddrListen for it), opened to a group only where it is this
// process's own socket, and which command lines meet a server on it.
#include "LocalAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives a test a directory of its own and removes it with everything in it at the end of the
// scope, also when a failed ASSERT returns early.
class TempDir {
public:
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array. On
    // failure path_ stays empty.
    TempDir() {
        char pattern[] = "/tmp/local-access-test.XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    // The error_code overload reports failure without throwing, which a destructor must not do. An
    // empty path means that no directory was made.
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// lstat reports a symbolic link as itself, not as its target. A path that doesn't exist gives 0,
// which no real file has, since its type bits are set.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode : 0;
}

// connect's errno for a client of this process, 0 when it connects.
int ConnectError(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the array keeps the terminating zero from the
    // initializer; a longer path would be cut.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // The kernel completes a local stream connection as soon as the socket listens, so the tests
    // need no accept and no second thread.
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is read before close, which may overwrite it.
    const int error = result == 0 ? 0 : errno;
    close(fd);
    return error;
}

TEST(ControlSocket, ListensForItsOwnerAlone) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/app.sock";
    // CUPS makes the socket with umask(0); the mode must not depend on the umask.
    const mode_t before = umask(0);
    const int fd = papp::iListenOwnerOnly(path.c_str());
    // The umask belongs to the whole process, so it is put back before the ASSERT below can leave
    // the test.
    umask(before);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_TRUE(S_ISSOCK(ModeOf(path)));
    // 07777 drops the file type and keeps the permission, set-id and sticky bits, so none of these
    // may be set beyond 0600.
    EXPECT_EQ(ModeOf(path) & 07777, static_cast<mode_t>(0600));
    // Close-on-exec keeps the listening socket out of programs that this process starts.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ConnectError(path), 0);
    close(fd);
}

TEST(ControlSocket, ReplacesTheSocketOfAServerThatEnded) {
    TempDir dir;
    const std::string path = dir.path() + "/app.sock";
    const int first = papp::iListenOwnerOnly(path.c_str());
    ASSERT_GE(first, 0);
    // Closing the descriptor leaves the socket's file behind. A client then gets ECONNREFUSED, not
    // ENOENT, and a plain bind to that path would fail with EADDRINUSE.
    close(first);
    EXPECT_EQ(ConnectError(path), ECONNREFUSED);
    const int second = papp::iListenOwnerOnly(path.c_str());
    ASSERT_GE(second, 0) << std::strerror(errno);
    EXPECT_EQ(ConnectError(path), 0);
    close(second);
}

TEST(ControlSocket, FailuresLeaveNothingBehind) {
    TempDir dir;
    // 120 letters alone are more than sun_path holds (108 bytes on Linux), however short the
    // directory is. As a file name they are still legal, so ModeOf can look for leftovers.
    const std::string tooLong = dir.path() + "/" + std::string(120, 's') + ".sock";
    errno = 0;
    EXPECT_EQ(papp::iListenOwnerOnly(tooLong.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    const std::string noDir = dir.path() + "/missing/app.sock";
    EXPECT_EQ(papp::iListenOwnerOnly(noDir.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ModeOf(tooLong), 0u);
}

// PAPPL makes its domain socket with CUPS's httpAddrListen, which this program
// takes over: through CUPS's own API the socket is the owner's alone too.
TEST(ControlSocket, CupsListenerOfADomainSocketIsTheOwners) {
    TempDir dir;
    const std::string path = dir.path() + "/pappl.sock";
    http_addrlist_t* list = httpAddrGetList(path.c_str(), AF_LOCAL, "0");
    ASSERT_NE(list, nullptr);
    const int fd = httpAddrListen(&list->addr, 0);
    // The address is needed only during the call, so the list is freed before an ASSERT can
    // return.
    httpAddrFreeList(list);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ModeOf(path) & 07777, static_cast<mode_t>(0600));
    close(fd);
}

TEST(ControlSocket, OpensOnlyItsOwnSocketToTheGroup) {
    TempDir dir;
    const std::string path = dir.path() + "/app.sock";
    const int fd = papp::iListenOwnerOnly(path.c_str());
    ASSERT_GE(fd, 0);
    std::string error;
    // The process's own effective group is one it may give its files without privileges, so the
    // test runs as any user.
    ASSERT_TRUE(papp::bOpenToGroup({path, getegid()}, &error)) << error;
    EXPECT_EQ(ModeOf(path) & 07777, static_cast<mode_t>(0660));
    close(fd);

    // A file or a link where the socket should be is left as it is.
    const std::string file = dir.path() + "/file";
    std::ofstream(file) << "x";
    chmod(file.c_str(), 0600);
    EXPECT_FALSE(papp::bOpenToGroup({file, getegid()}, &error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_EQ(ModeOf(file) & 07777, static_cast<mode_t>(0600));
    const std::string link = dir.path() + "/link.sock";
    // The link leads to a regular file with mode 0600. Checking the target's mode afterwards shows
    // that the change did not go through the link.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(papp::bOpenToGroup({link, getegid()}, &error));
    EXPECT_EQ(ModeOf(file) & 07777, static_cast<mode_t>(0600));
    EXPECT_FALSE(papp::bOpenToGroup({dir.path() + "/none.sock", getegid()}, &error));
}

struct CommandCase {
    std::vector<const char*> argv;
    bool usesSocket;
};

// Without a command name the line counts as a submit and meets the server. A printer URI, given as
// an argument or as printer-uri, leads elsewhere, and so do commands that need no running server.
TEST(ControlSocket, WhichCommandLinesMeetALocalServer) {
    // clang-format off
    const CommandCase cases[] = {
        {{"app", "add", "-d", "p", "-v", "socket://h", "-m", "obrenta_790"}, true},
        {{"app", "delete", "-d", "p"},                                      true},
        {{"app", "modify", "-d", "p", "-o", "booklet-default=left"},        true},
        {{"app", "submit", "-d", "p", "doc.pdf"},                           true},
        {{"app", "printers"},                                               true},
        {{"app", "shutdown"},                                               true},
        {{"app", "status"},                                                 true},
        {{"app", "doc.pdf"},                                                true},   // submit
        {{"app", "-d", "p", "doc.pdf"},                                     true},   // submit
        {{"app"},                                                           true},   // stdin
        {{"app", "server", "-o", "server-port=8000"},                       false},
        {{"app", "drivers"},                                                false},
        {{"app", "--help"},                                                 false},
        {{"app", "--version"},                                              false},
        {{"app", "submit", "-u", "ipp://localhost:8000/ipp/print/p", "f"},  false},
        {{"app", "jobs", "-du", "p", "ipp://localhost:8000/ipp/print/p"},   false},
        {{"app", "cancel", "-o", "printer-uri=ipp://h/ipp/print/p", "-a"},  false},
    };
    // clang-format on
    for (const CommandCase& c : cases) {
        std::string line;
        for (const char* arg : c.argv) line += std::string(arg) + " ";
        EXPECT_EQ(papp::bUsesControlSocket(static_cast<int>(c.argv.size()), c.argv.data()),
                  c.usesSocket)
            << line;
    }
}

}  // namespace

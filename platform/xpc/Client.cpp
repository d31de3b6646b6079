/*
 * Connects to a service over its Unix socket, starting the service when nothing listens, and
 * exchanges framed calls and replies. OpenPath tries connectOnce, takes the start lock, tries
 * again, launches the program and then polls until it answers. The deadline given at opening also
 * bounds every later send and read. Call and CallAndWait both send through sendCall; they differ
 * in whether receiver_ or the calling thread reads the reply.
 */
#include "xpc/Client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "xpc/Endpoint.h"

extern char** environ;

namespace xpc {

namespace {

// A set fd means success; error is meaningful only when fd is empty.
struct ConnectResult {
    UniqueFd fd;
    int error = 0;  // errno of the failed connect; EPERM for an untrusted peer
};

ConnectResult connectOnce(const std::string& path, Clock::time_point deadline) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero, which addr{} supplies. With Linux's
    // 108-byte sun_path, 107 characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return {UniqueFd(), ENAMETOOLONG};
    std::memcpy(addr.sun_path, path.data(), path.size());

    // Non-blocking, so a full backlog shows up as EAGAIN and the loop below can watch the deadline
    // instead of hanging in connect.
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return {UniqueFd(), errno};
    for (;;) {
        if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        // A full backlog: the service is alive but busy accepting.
        if (errno == EAGAIN && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        return {UniqueFd(), errno};
    }
    // Checked before the descriptor is handed out, so no call reaches a process of another user.
    // EPERM does not count as nothingListens, so OpenPath gives up rather than starting a second
    // service.
    const std::optional<PeerCredentials> peer = PeerOf(s.get());
    if (!peer || !PeerIsTrusted(*peer)) return {UniqueFd(), EPERM};
    return {std::move(s), 0};
}

bool nothingListens(int error) { return error == ECONNREFUSED || error == ENOENT; }

// Starts `executable` as a daemon of its own: a new session, the standard streams on
// /dev/null and no other inherited descriptor, so that it holds none of our output
// pipes open (a print job reads our standard output to its end). The socket path is
// passed on explicitly, so that it listens where we look.
bool startDetached(const std::string& executable, const std::string& socketPath) {
    // The environment and arguments are built before the fork, because allocating in the child
    // could deadlock on a heap lock another thread held.
    std::vector<std::string> envStrings;
    envStrings.push_back("OBRENTA_SERVICE_SOCKET=" + socketPath);
    for (char** e = environ; e && *e; ++e) {
        const char* v = *e;
        // An inherited socket path would compete with the one added above, and the LISTEN_
        // variables describe descriptors the child closes.
        if (!std::strncmp(v, "OBRENTA_SERVICE_SOCKET=", 23) ||
            !std::strncmp(v, "LISTEN_PID=", 11) || !std::strncmp(v, "LISTEN_FDS=", 11) ||
            !std::strncmp(v, "LISTEN_FDNAMES=", 15))
            continue;
        envStrings.emplace_back(v);
    }
    std::vector<char*> envp;
    // These pointers reach into envStrings, which must not change from here on.
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string argv0 = executable;
    char* argv[] = {argv0.data(), nullptr};

    // Forking twice lets the middle process exit at once: waitpid returns quickly and the daemon
    // never becomes our zombie. True therefore says only that the first fork worked; whether the
    // program runs shows in OpenPath's polling.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        if (::fork() != 0) ::_exit(0);
        ::setsid();
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        if (::close_range(3, ~0U, 0) != 0) {
            for (int fd = 3; fd < 65536; ++fd) ::close(fd);
        }
        if (::chdir("/") != 0) ::_exit(127);
        // The signal mask and ignored signals survive execve, so both are reset for the service.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

}  // namespace

std::unique_ptr<ClientConnection> ClientConnection::Open(const char* serviceName,
                                                         const std::string& serviceExecutable,
                                                         Clock::time_point deadline) {
    return OpenPath(SocketPathForService(serviceName), serviceExecutable, deadline);
}

std::unique_ptr<ClientConnection> ClientConnection::OpenPath(const std::string& socketPath,
                                                             const std::string& serviceExecutable,
                                                             Clock::time_point deadline) {
    auto made = [deadline](UniqueFd fd) {
        return std::unique_ptr<ClientConnection>(new ClientConnection(std::move(fd), deadline));
    };
    ConnectResult r = connectOnce(socketPath, deadline);
    if (r.fd) return made(std::move(r.fd));
    if (!nothingListens(r.error) || serviceExecutable.empty()) return nullptr;
    if (::access(serviceExecutable.c_str(), X_OK) != 0) return nullptr;

    // The lock is held until this function returns, so a client waiting for it finds the service
    // already listening on its second connectOnce.
    UniqueFd lock(::open(StartLockPath(socketPath).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock) return nullptr;
    // A blocking flock has no timeout, so the lock is polled to keep to the deadline.
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) return nullptr;
        if (Clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Whoever held the lock before us may have started the service meanwhile.
    r = connectOnce(socketPath, deadline);
    if (r.fd) return made(std::move(r.fd));
    if (!nothingListens(r.error) || !startDetached(serviceExecutable, socketPath)) return nullptr;

    // Pauses run 1, 2, 4, 8, 16 and then 32 ms for the rest, since 16 is the last value below 20
    // to be doubled.
    auto pause = std::chrono::milliseconds(1);
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
        r = connectOnce(socketPath, deadline);
        if (r.fd) return made(std::move(r.fd));
        if (!nothingListens(r.error)) return nullptr;
    }
    return nullptr;
}

// The shutdown wakes a receiver_ blocked in its read, so the join need not last until the
// deadline. A handler already running is waited for, and it must not destroy this connection,
// since a thread cannot join itself.
ClientConnection::~ClientConnection() {
    if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
    if (receiver_.joinable()) receiver_.join();
}

bool ClientConnection::sendCall(std::string_view method, std::string_view argument) {
    // receiver_ stays joinable until the destructor, even after its handler has run, so nothing
    // can be sent after a successful Call. CallAndWait leaves it untouched and can be repeated.
    if (!fd_ || receiver_.joinable()) return false;
    if (interface_ && !interface_->Has(method)) return false;
    if (method.empty() || method.size() > kMaxMethodBytes || argument.size() > kMaxPayloadBytes)
        return false;
    return WriteAll(fd_.get(), EncodeCall(method, argument), deadline_) == IoStatus::kOk;
}

bool ClientConnection::Call(std::string_view method, std::string_view argument,
                            ReplyHandler handler) {
    if (!sendCall(method, argument)) return false;
    try {
        // Capturing this is valid because the destructor joins the thread before the members go.
        // The handler's view points into the local reply and must be copied to outlive the
        // handler.
        receiver_ = std::thread([this, h = std::move(handler)] {
            std::string reply;
            if (ReadReply(fd_.get(), reply, deadline_) == IoStatus::kOk) h(reply);
        });
    } catch (...) {
        // The call has already been sent here, so false does not mean that the service never
        // received it.
        return false;
    }
    return true;
}

std::optional<std::string> ClientConnection::CallAndWait(std::string_view method,
                                                         std::string_view argument) {
    if (!sendCall(method, argument)) return std::nullopt;
    std::string reply;
    if (ReadReply(fd_.get(), reply, deadline_) != IoStatus::kOk) return std::nullopt;
    return reply;
}

}  // namespace xpc

#include "xpc/Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "xpc/Frame.h"

namespace xpc {

// State that the connection threads share with the listener. Each thread holds a
// reference, so the state outlives a listener that is destroyed while the last
// threads are finishing.
struct Listener::Shared {
    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> open;  // descriptors of live connections
    bool stopping = false;
};

namespace {

// Arguments beyond this size are not kept between calls of a connection.
constexpr std::size_t kKeptArgumentCapacity = 64 * 1024;

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Whether something accepts connections on `addr` right now.
bool somethingAnswers(const sockaddr_un& addr) {
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!probe) return true;  // cannot tell: do not touch the path
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return true;
    return errno != ECONNREFUSED && errno != ENOENT;
}

long parsePositive(const char* text) {
    if (!text || !*text) return -1;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v <= 0) return -1;
    return v;
}

bool isListeningUnixStream(int fd) {
    int type = 0, accepting = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
        return false;
    len = sizeof accepting;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || !accepting)
        return false;
    sockaddr_storage addr{};
    len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return false;
    return addr.ss_family == AF_UNIX;
}

// Reads and delivers the calls of one connection until it ends or goes wrong.
void serveConnection(const std::shared_ptr<Listener::Shared>& shared, int fd,
                     const Interface* interface, ExportedObject* object) {
    std::string method;
    std::string argument;
    for (;;) {
        if (ReadCall(fd, method, argument, std::nullopt) != IoStatus::kOk) return;
        if (!object || !interface || !interface->Has(method)) return;
        bool replied = false;
        bool sent = false;
        const ReplyFn reply = [&](std::string_view text) {
            if (replied) return;
            replied = true;
            sent = text.size() <= kMaxPayloadBytes &&
                   WriteAll(fd, EncodeReply(text), std::nullopt) == IoStatus::kOk;
        };
        try {
            object->Deliver(method, argument, reply);
        } catch (...) {
            return;
        }
        if (!sent) return;
        if (argument.capacity() > kKeptArgumentCapacity) std::string().swap(argument);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stopping) return;
        }
    }
}

}  // namespace

Listener::Listener(UniqueFd listening, UniqueFd wake)
    : listening_(std::move(listening)), wake_(std::move(wake)), shared_(std::make_shared<Shared>()) {}

std::unique_ptr<Listener> Listener::Adopt(UniqueFd listening) {
    if (!listening || !isListeningUnixStream(listening.get())) return nullptr;
    const int flags = ::fcntl(listening.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listening.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    ::fcntl(listening.get(), F_SETFD, FD_CLOEXEC);
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return nullptr;
    return std::unique_ptr<Listener>(new Listener(std::move(listening), std::move(wake)));
}

std::unique_ptr<Listener> Listener::ListenAt(const std::string& socketPath) {
    sockaddr_un addr{};
    if (!fillAddress(socketPath, addr)) return nullptr;

    UniqueFd lock(::open(InstanceLockPath(socketPath).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;

    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || somethingAnswers(addr)) return nullptr;
        if (::unlink(socketPath.c_str()) != 0) return nullptr;
    }

    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) return nullptr;
    // Linux gives the bound socket file the mode of the socket's inode: set it first,
    // so the file is 0600 from its creation on without touching the process-wide
    // file-creation mask (other threads may be creating files).
    if (::fchmod(s.get(), 0600) != 0) return nullptr;
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    if (::chmod(socketPath.c_str(), 0600) != 0 || ::listen(s.get(), SOMAXCONN) != 0 ||
        ::lstat(socketPath.c_str(), &st) != 0) {
        ::unlink(socketPath.c_str());
        return nullptr;
    }

    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        ::unlink(socketPath.c_str());
        return nullptr;
    }
    std::unique_ptr<Listener> listener(new Listener(std::move(s), std::move(wake)));
    listener->instanceLock_ = std::move(lock);
    listener->ownedPath_ = socketPath;
    listener->ownedDev_ = static_cast<unsigned long>(st.st_dev);
    listener->ownedIno_ = static_cast<unsigned long>(st.st_ino);
    return listener;
}

std::unique_ptr<Listener> Listener::ServiceListener(const char* serviceName) {
    const long pid = parsePositive(std::getenv("LISTEN_PID"));
    const long count = parsePositive(std::getenv("LISTEN_FDS"));
    if (pid > 0 && count > 0 && pid == static_cast<long>(::getpid())) {
        // Handed over by socket activation: the path belongs to the service manager.
        ::unsetenv("LISTEN_PID");
        ::unsetenv("LISTEN_FDS");
        ::unsetenv("LISTEN_FDNAMES");
        return Adopt(UniqueFd(3));
    }
    return ListenAt(SocketPathForService(serviceName));
}

Listener::~Listener() {
    Stop();
    if (!ownedPath_.empty()) {
        struct stat st {};
        if (::lstat(ownedPath_.c_str(), &st) == 0 &&
            static_cast<unsigned long>(st.st_dev) == ownedDev_ &&
            static_cast<unsigned long>(st.st_ino) == ownedIno_)
            ::unlink(ownedPath_.c_str());
    }
}

void Listener::Stop() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!shared_->stopping) {
        shared_->stopping = true;
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_.get(), &one, sizeof one);
        (void)ignored;
        for (int fd : shared_->open) ::shutdown(fd, SHUT_RDWR);
    }
    shared_->idle.wait(lock, [this] { return shared_->open.empty(); });
}

void Listener::Resume() {
    for (;;) {
        pollfd p[2] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            if (shared_->stopping) return;
        }
        if (p[0].revents & (POLLERR | POLLNVAL)) return;
        if (p[0].revents & POLLIN) acceptOne();
    }
}

void Listener::acceptOne() {
    const int accepted = ::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
        // Out of descriptors or memory: give the running connections time to end
        // instead of spinning on the pending one.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    UniqueFd fd(accepted);
    const std::optional<PeerCredentials> peer = PeerOf(fd.get());
    if (!peer || !PeerIsTrusted(*peer)) return;  // closed unanswered

    auto connection = std::make_unique<Connection>(std::move(fd), *peer);
    if (!delegate_ || !delegate_->ShouldAcceptNewConnection(*this, *connection)) return;
    if (!connection->resumed_) return;

    const int raw = connection->fd_.get();
    std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stopping) return;
        shared->open.insert(raw);
    }
    try {
        std::thread([shared, c = std::move(connection)]() mutable {
            const int connFd = c->fd_.get();
            serveConnection(shared, connFd, c->interface_, c->object_.get());
            // The exported object goes before the descriptor is given back.
            c->object_.reset();
            std::lock_guard<std::mutex> lock(shared->mutex);
            c.reset();  // closes the descriptor while Stop() cannot shut it down
            shared->open.erase(connFd);
            shared->idle.notify_all();
        }).detach();
    } catch (...) {
        // No thread: the lambda never ran, so the connection was destroyed with it.
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->open.erase(raw);
        shared->idle.notify_all();
    }
}

}  // namespace xpc

#include "xpc/Listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "xpc/Frame.h"

namespace xpc {

// State that the connection threads share with the listener. Each thread holds a
// reference, so the state outlives a listener that is destroyed while the last
// threads are finishing.
struct Listener::Shared {
    struct Live {
        uid_t uid = 0;
        bool busy = false;            // a call has begun and is not answered yet
        bool evicted = false;         // closed to make room for a newer connection
        std::uint64_t idleSince = 0;  // the listener's tick when it last became idle
    };
    std::mutex mutex;
    std::condition_variable idle;
    std::map<int, Live> open;  // live connections by descriptor
    std::uint64_t tick = 0;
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

thread_local int tCallFd = -1;  // the connection whose call this thread delivers

// A hang-up means the peer can no longer receive: it closed the connection, or it was
// shut down here. A peer that only shut down its sending side is still there.
bool peerHungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Whether a call's bytes are waiting that the connection's thread has not begun to
// read yet: such a connection is about to be busy, not idle.
bool inputPending(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// Marks the thread's call for CallerGone while it is being delivered.
class CallScope {
public:
    explicit CallScope(int fd) { tCallFd = fd; }
    ~CallScope() { tCallFd = -1; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// Waits, without limit, for the next call's first byte, the end of the stream, or
// the shutdown that Stop() or an eviction gives the descriptor.
bool waitForInput(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, -1);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
    }
}

// Reads and delivers the calls of one connection until it ends or goes wrong.
void serveConnection(const std::shared_ptr<Listener::Shared>& shared, int fd,
                     Listener::Shared::Live* self, const Limits& limits, const Interface* interface,
                     ExportedObject* object) {
    std::string method;
    std::string argument;
    for (;;) {
        if (!waitForInput(fd)) return;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (self->evicted || shared->stopping) return;
            self->busy = true;
        }
        if (ReadCall(fd, method, argument, Clock::now() + limits.callDeadline) != IoStatus::kOk)
            return;
        if (!object || !interface || !interface->Has(method)) return;
        bool replied = false;
        bool sent = false;
        const ReplyFn reply = [&](std::string_view text) {
            if (replied) return;
            replied = true;
            sent = text.size() <= kMaxPayloadBytes &&
                   WriteAll(fd, EncodeReply(text), Clock::now() + limits.replyDeadline) ==
                       IoStatus::kOk;
        };
        try {
            CallScope scope(fd);
            object->Deliver(method, argument, reply);
        } catch (...) {
            return;
        }
        if (!sent) return;
        if (argument.capacity() > kKeptArgumentCapacity) std::string().swap(argument);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (shared->stopping) return;
            self->busy = false;
            self->idleSince = ++shared->tick;
        }
    }
}

}  // namespace

Listener::Listener(UniqueFd listening, UniqueFd wake)
    : listening_(std::move(listening)),
      wake_(std::move(wake)),
      shared_(std::make_shared<Shared>()) {}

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
        for (const auto& live : shared_->open) ::shutdown(live.first, SHUT_RDWR);
    }
    shared_->idle.wait(lock, [this] { return shared_->open.empty(); });
}

void Listener::Resume() {
    using SteadyClock = std::chrono::steady_clock;
    const auto idleExit = limits_.idleExit;
    SteadyClock::time_point busySeen = SteadyClock::now();  // a connection was last seen open then
    for (;;) {
        int timeout = -1;
        if (idleExit.count() > 0) {
            bool quiet = false;
            {
                std::lock_guard<std::mutex> lock(shared_->mutex);
                quiet = shared_->open.empty();
            }
            const SteadyClock::time_point now = SteadyClock::now();
            if (!quiet) busySeen = now;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(busySeen + idleExit - now);
            if (quiet && left.count() <= 0) {
                // Nobody is connected: end, unless a client is just connecting.
                pollfd pending = {listening_.get(), POLLIN, 0};
                if (::poll(&pending, 1, 0) <= 0) return;
                busySeen = now;
            }
            // A connection that ends does not wake the poll: look again now and then.
            const long long wait =
                quiet ? left.count() : std::min<long long>(idleExit.count(), 1000);
            timeout = static_cast<int>(std::max<long long>(1, std::min<long long>(wait, 1000)));
        }
        pollfd p[2] = {{listening_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
        if (r == 0) continue;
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

bool CallerGone() { return tCallFd >= 0 && peerHungUp(tCallFd); }

void Listener::acceptOne() {
    const int accepted =
        ::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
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
    if (!makeRoomFor(peer->uid)) return;         // closed unanswered

    auto connection = std::make_unique<Connection>(std::move(fd), *peer);
    if (!delegate_ || !delegate_->ShouldAcceptNewConnection(*this, *connection)) return;
    if (!connection->resumed_) return;

    const int raw = connection->fd_.get();
    std::shared_ptr<Shared> shared = shared_;
    Shared::Live* live = nullptr;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stopping) return;
        live = &shared->open[raw];
        live->uid = peer->uid;
        live->idleSince = ++shared->tick;
    }
    try {
        std::thread([shared, live, limits = limits_, c = std::move(connection)]() mutable {
            const int connFd = c->fd_.get();
            serveConnection(shared, connFd, live, limits, c->interface_, c->object_.get());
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

bool Listener::makeRoomFor(uid_t uid) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    auto count = [&](bool withHungUp) {
        std::size_t n = 0;
        for (const auto& [liveFd, live] : shared_->open) {
            if (live.uid != uid || live.evicted) continue;
            if (!withHungUp && peerHungUp(liveFd)) continue;
            ++n;
        }
        return n;
    };
    // Only at the cap are the connections looked at: those whose clients have closed
    // already are ending by themselves and take no place.
    if (count(true) < limits_.connectionsPerUser || count(false) < limits_.connectionsPerUser)
        return true;
    Shared::Live* oldestIdle = nullptr;
    int oldestFd = -1;
    for (auto& [liveFd, live] : shared_->open) {
        if (live.uid != uid || live.evicted || live.busy || peerHungUp(liveFd) ||
            inputPending(liveFd))
            continue;
        if (!oldestIdle || live.idleSince < oldestIdle->idleSince) {
            oldestIdle = &live;
            oldestFd = liveFd;
        }
    }
    if (!oldestIdle) return false;
    // Its thread sees the flag when the shutdown wakes it, and ends.
    oldestIdle->evicted = true;
    ::shutdown(oldestFd, SHUT_RDWR);
    return true;
}

}  // namespace xpc

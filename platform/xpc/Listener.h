// Service side of the local transport that stands in for XPC.
//
// A listener owns a listening Unix stream socket. Every accepted connection whose
// peer is our own user or root is offered to the delegate, which gives it an
// exported interface and a fresh exported object and resumes it. Each connection
// then runs on a thread of its own: its calls are read and delivered one after the
// other, while different connections run at the same time. A peer of another user
// is closed at once, unanswered. A malformed frame, a method outside the exported
// interface, or a call that the object leaves unanswered closes that connection
// only.
//
// What one peer can hold is bounded (Limits): a call, once its first byte has
// arrived, must arrive whole within a deadline, and its reply be taken within
// another; the connections of one user are capped, and a connection beyond the cap
// takes the place of that user's longest-idle one (idle: between calls, or not yet
// begun its first) or, when all are busy, is closed unanswered.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "xpc/Endpoint.h"
#include "xpc/Interface.h"
#include "xpc/UniqueFd.h"

namespace xpc {

// Sends the reply string of the call being delivered. Only the first use counts.
using ReplyFn = std::function<void(std::string_view)>;

// Whether the client of the call being delivered on this thread has closed its
// connection (or the listener is stopping), so that nobody will take the reply.
// A client that only ended its sending side still waits for its replies. False on a
// thread that is not delivering a call of a listener.
bool CallerGone();

struct Limits {
    // Connections of one peer user at a time.
    std::size_t connectionsPerUser = 64;
    // From a call's first byte to its last.
    std::chrono::milliseconds callDeadline{5000};
    // For the peer to take a reply.
    std::chrono::milliseconds replyDeadline{5000};
    // Resume() returns once no connection has been open for this long (0: never), as
    // a service started on demand ends when nobody needs it.
    std::chrono::milliseconds idleExit{0};
};

class ExportedObject {
public:
    virtual ~ExportedObject() = default;
    // Runs one call of a method of the exported interface on the connection's
    // thread, calling `reply` before it returns.
    virtual void Deliver(std::string_view method, const std::string& argument,
                         const ReplyFn& reply) = 0;
};

class Connection {
public:
    Connection(UniqueFd fd, PeerCredentials peer) : fd_(std::move(fd)), peer_(peer) {}

    void SetExportedInterface(const Interface* interface) { interface_ = interface; }
    void SetExportedObject(std::unique_ptr<ExportedObject> object) { object_ = std::move(object); }
    void Resume() { resumed_ = true; }
    const PeerCredentials& Peer() const { return peer_; }

private:
    friend class Listener;
    UniqueFd fd_;
    PeerCredentials peer_;
    const Interface* interface_ = nullptr;
    std::unique_ptr<ExportedObject> object_;
    bool resumed_ = false;
};

class Listener;

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    // Called on the listener's thread for every connection from a trusted peer.
    // A connection that is refused, or left without Resume, is closed.
    virtual bool ShouldAcceptNewConnection(Listener& listener, Connection& connection) = 0;
};

class Listener {
public:
    // The process's service listener: the socket handed over by socket activation
    // (LISTEN_PID naming this process, LISTEN_FDS at least 1, descriptor 3) or else a
    // socket of its own at SocketPathForService(serviceName). Null when the inherited
    // descriptor is not a listening Unix stream socket, when another instance holds
    // or answers on the path, or when the socket cannot be made.
    static std::unique_ptr<Listener> ServiceListener(const char* serviceName);

    // A listener of its own at `socketPath`: takes the instance lock, replaces a stale
    // socket (never another kind of file, never one that answers), binds with mode
    // 0600 and listens. The path is removed again when the listener is destroyed.
    static std::unique_ptr<Listener> ListenAt(const std::string& socketPath);

    // Takes over a socket that already listens (socket activation).
    static std::unique_ptr<Listener> Adopt(UniqueFd listening);

    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    void SetDelegate(ListenerDelegate* delegate) { delegate_ = delegate; }
    // The bounds of every connection accepted from now on (the defaults otherwise).
    void SetLimits(const Limits& limits) { limits_ = limits; }

    // Accepts and serves connections until Stop() is called, or until the listener
    // has been idle for Limits::idleExit.
    void Resume();

    // Ends Resume(), closes every connection and waits until their threads are gone.
    // Safe from any thread, and more than once.
    void Stop();

    struct Shared;

private:
    Listener(UniqueFd listening, UniqueFd wake);
    void acceptOne();
    // Whether a new connection of `uid` may be served, closing that user's
    // longest-idle connection when the user is at the cap.
    bool makeRoomFor(uid_t uid);

    UniqueFd listening_;
    UniqueFd wake_;
    UniqueFd instanceLock_;
    std::string ownedPath_;  // removed on destruction when it is still our socket
    unsigned long ownedDev_ = 0;
    unsigned long ownedIno_ = 0;
    ListenerDelegate* delegate_ = nullptr;
    Limits limits_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace xpc

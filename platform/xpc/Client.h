// Client side of the local transport that stands in for XPC.
//
// A client connects to the socket of a service name (see SocketPathForService),
// sends calls of one method name and one argument string and receives one reply
// string for each. Every wait of a connection ends at the deadline it was opened
// with, so a service that hangs can never hold a client for longer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "xpc/Frame.h"
#include "xpc/Interface.h"
#include "xpc/UniqueFd.h"

namespace xpc {

class ClientConnection {
public:
    using ReplyHandler = std::function<void(std::string_view)>;

    // Connects to the socket of `serviceName` before `deadline`. When nothing answers
    // there (no socket, or a stale one) and `serviceExecutable` is not empty, starts
    // that program detached -- one client at a time, under the start lock, so racing
    // clients start one service -- and connects as soon as it listens. The process at
    // the other end must run as our own user or as root. Null when no trusted
    // connection came about in time.
    static std::unique_ptr<ClientConnection> Open(const char* serviceName,
                                                  const std::string& serviceExecutable,
                                                  Clock::time_point deadline);
    static std::unique_ptr<ClientConnection> OpenPath(const std::string& socketPath,
                                                      const std::string& serviceExecutable,
                                                      Clock::time_point deadline);

    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;
    // Releases the connection: the socket is shut down and the transport thread of a
    // pending Call ends without running its handler.
    ~ClientConnection();

    // Calls are refused for methods outside the remote interface, once one is set.
    void SetRemoteInterface(const Interface* interface) { interface_ = interface; }

    // Sends one call from the calling thread and returns at once; `handler` runs
    // later, exactly once, on a transport thread, when the reply arrives before the
    // deadline -- never otherwise. False (and no handler) when the call cannot be
    // sent: a method outside the interface, sizes beyond the frame limits, a call
    // already pending, or a failed send.
    bool Call(std::string_view method, std::string_view argument, ReplyHandler handler);

    // The same call, waiting on the calling thread. Empty on any failure.
    std::optional<std::string> CallAndWait(std::string_view method, std::string_view argument);

private:
    ClientConnection(UniqueFd fd, Clock::time_point deadline)
        : fd_(std::move(fd)), deadline_(deadline) {}
    bool sendCall(std::string_view method, std::string_view argument);

    UniqueFd fd_;
    Clock::time_point deadline_;
    const Interface* interface_ = nullptr;
    std::thread receiver_;
};

}  // namespace xpc

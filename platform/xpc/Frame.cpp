#include "xpc/Frame.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace xpc {

namespace {

void appendLength(std::string& out, std::size_t length) {
    const auto n = static_cast<std::uint32_t>(length);
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
}

// Waits until `fd` is ready for `events` or the deadline passes.
IoStatus waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - Clock::now());
        if (left.count() <= 0) return IoStatus::kTimedOut;
        pollfd p{fd, events, 0};
        const int timeoutMs = left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return IoStatus::kOk;  // readable, writable, or an error the I/O call reports
        if (r < 0 && errno != EINTR) return IoStatus::kError;
    }
}

// Reads exactly `size` bytes. `atBoundary` says whether an end of the stream before
// the first byte is a clean close rather than a cut frame.
IoStatus readExact(int fd, char* data, std::size_t size, bool atBoundary,
                   const std::optional<Clock::time_point>& deadline) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::recv(fd, data + done, size - done, 0);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) return (done == 0 && atBoundary) ? IoStatus::kClosed : IoStatus::kMalformed;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
            const IoStatus w = waitReady(fd, POLLIN, *deadline);
            if (w != IoStatus::kOk) return w;
            continue;
        }
        if (errno == ECONNRESET && done == 0 && atBoundary) return IoStatus::kClosed;
        return IoStatus::kError;
    }
    return IoStatus::kOk;
}

IoStatus readLength(int fd, std::uint32_t& length, bool atBoundary,
                    const std::optional<Clock::time_point>& deadline) {
    unsigned char b[4];
    const IoStatus s = readExact(fd, reinterpret_cast<char*>(b), sizeof b, atBoundary, deadline);
    if (s != IoStatus::kOk) return s;
    length = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
             (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    return IoStatus::kOk;
}

// One length-prefixed string of at most `maxBytes` bytes (and at least `minBytes`).
IoStatus readString(int fd, std::string& out, std::size_t minBytes, std::size_t maxBytes,
                    bool atBoundary, const std::optional<Clock::time_point>& deadline) {
    std::uint32_t length = 0;
    const IoStatus s = readLength(fd, length, atBoundary, deadline);
    if (s != IoStatus::kOk) return s;
    if (length < minBytes || length > maxBytes) return IoStatus::kMalformed;
    out.resize(length);
    if (length == 0) return IoStatus::kOk;
    const IoStatus b = readExact(fd, out.data(), length, false, deadline);
    return b == IoStatus::kClosed ? IoStatus::kMalformed : b;
}

}  // namespace

std::string EncodeCall(std::string_view method, std::string_view argument) {
    std::string out;
    out.reserve(8 + method.size() + argument.size());
    appendLength(out, method.size());
    out.append(method);
    appendLength(out, argument.size());
    out.append(argument);
    return out;
}

std::string EncodeReply(std::string_view reply) {
    std::string out;
    out.reserve(4 + reply.size());
    appendLength(out, reply.size());
    out.append(reply);
    return out;
}

IoStatus WriteAll(int fd, std::string_view bytes, std::optional<Clock::time_point> deadline) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t r = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r >= 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
            const IoStatus w = waitReady(fd, POLLOUT, *deadline);
            if (w != IoStatus::kOk) return w;
            continue;
        }
        return IoStatus::kError;
    }
    return IoStatus::kOk;
}

IoStatus ReadCall(int fd, std::string& method, std::string& argument,
                  std::optional<Clock::time_point> deadline) {
    const IoStatus s = readString(fd, method, 1, kMaxMethodBytes, true, deadline);
    if (s != IoStatus::kOk) return s;
    const IoStatus a = readString(fd, argument, 0, kMaxPayloadBytes, false, deadline);
    return a == IoStatus::kClosed ? IoStatus::kMalformed : a;
}

IoStatus ReadReply(int fd, std::string& reply, std::optional<Clock::time_point> deadline) {
    return readString(fd, reply, 0, kMaxPayloadBytes, true, deadline);
}

}  // namespace xpc

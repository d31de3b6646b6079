/*
 * Turns calls and replies into length-prefixed frames and moves them over a stream socket. The
 * encoders build a whole frame in one string for WriteAll to send. For reading, ReadCall and
 * ReadReply each set up a decoder over the caller's strings and loop: ask Wanted() how much may be
 * read, receive at most that, and pass it to Feed() until the state leaves kNeedMore. All partial
 * progress lives in the decoder, so a frame may arrive in pieces of any size.
 */
#include "xpc/Frame.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace xpc {

namespace {

// A string's first reservation: larger ones grow with their bytes.
constexpr std::size_t kInitialReserve = 64 * 1024;
// One read from the socket at most, into the reader's own buffer.
constexpr std::size_t kReadChunk = 16 * 1024;

// Shifting makes the byte order independent of the host: 300 becomes 00 00 01 2C. The cast keeps
// only the low 32 bits, so a larger length would be written wrongly.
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
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return IoStatus::kTimedOut;
        pollfd p{fd, events, 0};
        // The cast to milliseconds truncates, so one is added: with 2.7 ms left, `left` is 2 and
        // the poll waits 3, past the deadline, instead of waking early. The 60-second cap keeps
        // the value within an int; a longer wait takes further rounds.
        const int timeoutMs = left.count() > 60000 ? 60000 : static_cast<int>(left.count()) + 1;
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return IoStatus::kOk;  // readable, writable, or an error the I/O call reports
        // A timeout or an interruption loops and recomputes the time left from the fixed deadline,
        // so repeated signals cannot extend the wait.
        if (r < 0 && errno != EINTR) return IoStatus::kError;
    }
}

// Reads one frame into `decoder`, never beyond it. An end of the stream before the
// frame's first byte is a clean close; inside the frame it is a cut frame.
IoStatus readFrame(int fd, FrameDecoder& decoder,
                   const std::optional<Clock::time_point>& deadline) {
    char buffer[kReadChunk];
    for (;;) {
        // Never zero while the decoder needs more, which matters because a zero-size recv would
        // return 0 and look like the end of the stream.
        const std::size_t want = std::min(sizeof buffer, decoder.Wanted());
        const ssize_t r = ::recv(fd, buffer, want, 0);
        if (r > 0) {
            decoder.Feed(buffer, static_cast<std::size_t>(r));
            if (decoder.state() == FrameDecoder::State::kComplete) return IoStatus::kOk;
            if (decoder.state() == FrameDecoder::State::kMalformed) return IoStatus::kMalformed;
            continue;
        }
        if (r == 0) return decoder.Started() ? IoStatus::kMalformed : IoStatus::kClosed;
        if (errno == EINTR) continue;
        // Without a deadline, EAGAIN falls through to kError rather than spinning.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && deadline) {
            const IoStatus w = waitReady(fd, POLLIN, *deadline);
            if (w != IoStatus::kOk) return w;
            continue;
        }
        if (errno == ECONNRESET && !decoder.Started()) return IoStatus::kClosed;
        return IoStatus::kError;
    }
}

}  // namespace

FrameDecoder::FrameDecoder(Field first, Field second, std::size_t fields)
    : fields_{first, second}, fieldCount_(fields) {
    for (std::size_t i = 0; i < fieldCount_; ++i) fields_[i].out->clear();
}

FrameDecoder FrameDecoder::ForCall(std::string& method, std::string& argument) {
    return FrameDecoder({&method, 1, kMaxMethodBytes}, {&argument, 0, kMaxPayloadBytes}, 2);
}

// The second field only fills the array: a field count of 1 completes the frame before it is
// reached.
FrameDecoder FrameDecoder::ForReply(std::string& reply) {
    return FrameDecoder({&reply, 0, kMaxPayloadBytes}, {&reply, 0, kMaxPayloadBytes}, 1);
}

std::size_t FrameDecoder::Wanted() const {
    if (state_ != State::kNeedMore) return 0;
    return lengthBytes_ < sizeof length_ ? sizeof length_ - lengthBytes_ : remaining_;
}

// Finishes the current field and moves to the next, or completes the frame after the last, so Feed
// never indexes past the fields in use.
void FrameDecoder::beginField() {
    lengthBytes_ = 0;
    remaining_ = 0;
    if (++field_ == fieldCount_) state_ = State::kComplete;
}

// For method "hi" and an empty argument, the frame is 10 bytes: length 2, two bytes, length 0.
// Given 12 bytes, Feed returns 10 and leaves two.
std::size_t FrameDecoder::Feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size && state_ == State::kNeedMore) {
        started_ = true;
        Field& f = fields_[field_];
        if (lengthBytes_ < sizeof length_) {
            length_[lengthBytes_++] = static_cast<unsigned char>(data[used++]);
            if (lengthBytes_ < sizeof length_) continue;
            // Each byte is widened before shifting; as a promoted int, a high first byte would
            // shift into the sign bit.
            const std::size_t length = (std::size_t{length_[0]} << 24) |
                                       (std::size_t{length_[1]} << 16) |
                                       (std::size_t{length_[2]} << 8) | std::size_t{length_[3]};
            if (length < f.minBytes || length > f.maxBytes) {
                state_ = State::kMalformed;
                break;
            }
            remaining_ = length;
            // An empty string has no bytes to trigger the completion below, so its field ends
            // here.
            if (length == 0) {
                beginField();
            } else {
                f.out->reserve(std::min(length, kInitialReserve));
            }
            continue;
        }
        const std::size_t take = std::min(remaining_, size - used);
        f.out->append(data + used, take);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) beginField();
    }
    return used;
}

std::string EncodeCall(std::string_view method, std::string_view argument) {
    std::string out;
    // Eight is the two 4-byte length prefixes.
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
    // A send may take only part of the bytes, so each round resumes at `done`. After a failure,
    // the peer may already hold part of a frame.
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
    // The decoder writes straight into the caller's strings, so after any status but kOk they may
    // hold partial data.
    FrameDecoder decoder = FrameDecoder::ForCall(method, argument);
    return readFrame(fd, decoder, deadline);
}

IoStatus ReadReply(int fd, std::string& reply, std::optional<Clock::time_point> deadline) {
    FrameDecoder decoder = FrameDecoder::ForReply(reply);
    return readFrame(fd, decoder, deadline);
}

}  // namespace xpc

// Wire format of the local transport.
//
// A call is two length-prefixed byte strings, the method name and the argument
// string; a reply is one, the reply string. Every length is 4 bytes, unsigned,
// most significant byte first, and counts the bytes that follow it. Any byte value
// may appear in the strings, zero bytes included.
//
//   call:  len(method) method len(argument) argument
//   reply: len(reply) reply
//
// A method name has 1 to kMaxMethodBytes bytes; an argument and a reply at most
// kMaxPayloadBytes. A frame outside these limits is malformed: the reader stops at
// the length that breaks them. Within them, the strings grow only as their bytes
// arrive, so a declared length costs nothing until it is sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xpc {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kMaxMethodBytes = 255;
inline constexpr std::size_t kMaxPayloadBytes = std::size_t{4} << 20;  // 4 MiB

enum class IoStatus {
    kOk,
    kClosed,     // the peer closed the connection at a frame boundary
    kMalformed,  // a length outside the limits, or the connection ended inside a frame
    kTimedOut,   // the deadline passed
    kError,      // any other failure of the socket
};

// Frames for the given strings. The caller keeps the lengths within the limits.
std::string EncodeCall(std::string_view method, std::string_view argument);
std::string EncodeReply(std::string_view reply);

// Decodes one frame from bytes fed in pieces of any size. It never takes a byte
// beyond its frame, so what is left over after kComplete belongs to the next one.
// The strings it fills belong to the caller and keep their capacity between frames.
class FrameDecoder {
public:
    enum class State { kNeedMore, kComplete, kMalformed };

    // A call fills `method` and `argument`; a reply fills `reply`.
    static FrameDecoder ForCall(std::string& method, std::string& argument);
    static FrameDecoder ForReply(std::string& reply);

    // Takes bytes from `data` up to the end of the frame, or up to the length that
    // makes it malformed; returns how many it took. Nothing once the frame is over.
    std::size_t Feed(const char* data, std::size_t size);
    // The most bytes the frame takes before its next length or string boundary: a
    // read of no more than this never reaches into the next frame. 0 once over.
    std::size_t Wanted() const;
    State state() const { return state_; }
    // Whether any byte of the frame arrived.
    bool Started() const { return started_; }

private:
    struct Field {
        std::string* out;
        std::size_t minBytes;
        std::size_t maxBytes;
    };
    FrameDecoder(Field first, Field second, std::size_t fields);
    void beginField();

    Field fields_[2];
    std::size_t fieldCount_;
    std::size_t field_ = 0;         // the field being read
    unsigned char length_[4] = {};  // its length, as far as it arrived
    std::size_t lengthBytes_ = 0;
    std::size_t remaining_ = 0;  // bytes of its string still to come, once its length is known
    State state_ = State::kNeedMore;
    bool started_ = false;
};

// Socket I/O. Without a deadline the calls block (the descriptor must be blocking);
// with one, the descriptor must be non-blocking and the calls give up at the
// deadline. Interrupted system calls are resumed. Writes never raise SIGPIPE.
IoStatus WriteAll(int fd, std::string_view bytes, std::optional<Clock::time_point> deadline);
IoStatus ReadCall(int fd, std::string& method, std::string& argument,
                  std::optional<Clock::time_point> deadline);
IoStatus ReadReply(int fd, std::string& reply, std::optional<Clock::time_point> deadline);

}  // namespace xpc

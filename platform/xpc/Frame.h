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
// kMaxPayloadBytes. A frame outside these limits is malformed: the reader stops
// before allocating anything for it.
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

// Socket I/O. Without a deadline the calls block (the descriptor must be blocking);
// with one, the descriptor must be non-blocking and the calls give up at the
// deadline. Interrupted system calls are resumed. Writes never raise SIGPIPE.
IoStatus WriteAll(int fd, std::string_view bytes, std::optional<Clock::time_point> deadline);
IoStatus ReadCall(int fd, std::string& method, std::string& argument,
                  std::optional<Clock::time_point> deadline);
IoStatus ReadReply(int fd, std::string& reply, std::optional<Clock::time_point> deadline);

}  // namespace xpc

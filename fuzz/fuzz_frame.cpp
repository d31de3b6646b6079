// The transport's frame decoder on arbitrary bytes: a stream of calls (or replies)
// fed in pieces whose sizes the input chooses must decode as it does fed whole, as
// the socket reader decodes it, and every frame it completes must be exactly the
// bytes it took. The first input byte chooses the pieces and the frame kind.
// fuzz-link: platform_xpc
// fuzz-seeds: fuzz/corpus/fuzz_frame
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xpc/Frame.h"

namespace {

using xpc::FrameDecoder;

struct Frame {
    std::string first;
    std::string second;
};

// Every frame the stream holds, and how the stream ends: at a frame boundary
// (kNeedMore, nothing started), cut inside one (kNeedMore, started) or malformed.
struct Decoded {
    std::vector<Frame> frames;
    FrameDecoder::State end = FrameDecoder::State::kNeedMore;
    bool cut = false;
};

void require(bool condition) {
    if (!condition) std::abort();
}

Decoded decode(const char* data, std::size_t size, bool call, unsigned pieceSeed) {
    Decoded out;
    std::size_t at = 0;
    unsigned seed = pieceSeed;
    for (;;) {
        Frame f;
        FrameDecoder d =
            call ? FrameDecoder::ForCall(f.first, f.second) : FrameDecoder::ForReply(f.first);
        const std::size_t begin = at;
        while (d.state() == FrameDecoder::State::kNeedMore && at < size) {
            const std::size_t wanted = d.Wanted();
            require(wanted > 0);
            // Pieces of 1 to 32 bytes, or the rest at once when the seed is 0.
            seed = seed * 1103515245u + 12345u;
            std::size_t piece = pieceSeed == 0 ? size - at : 1 + (seed >> 16) % 32;
            if (piece > size - at) piece = size - at;
            const std::size_t took = d.Feed(data + at, piece);
            require(took <= piece);
            // Up to its next boundary a frame takes all it is given.
            if (piece <= wanted)
                require(took == piece || d.state() == FrameDecoder::State::kMalformed);
            at += took;
            if (took < piece) break;  // the frame ended inside the piece
        }
        if (d.state() == FrameDecoder::State::kComplete) {
            require(d.Wanted() == 0);
            const std::string again =
                call ? xpc::EncodeCall(f.first, f.second) : xpc::EncodeReply(f.first);
            require(again == std::string(data + begin, at - begin));
            require(!call || (!f.first.empty() && f.first.size() <= xpc::kMaxMethodBytes));
            require(f.second.size() <= xpc::kMaxPayloadBytes);
            out.frames.push_back(std::move(f));
            if (at == size) return out;
            continue;
        }
        out.end = d.state();
        out.cut = d.state() == FrameDecoder::State::kNeedMore && d.Started();
        require(d.state() == FrameDecoder::State::kMalformed || at == size);
        return out;
    }
}

bool sameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].second != b[i].second) return false;
    return true;
}

// The same stream through a socket and the blocking reader.
void readThroughSocket(const char* data, std::size_t size, bool call, const Decoded& expected) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t w = ::send(sv[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
    }
    ::close(sv[0]);
    if (sent == size) {
        std::size_t frames = 0;
        for (;;) {
            Frame f;
            const xpc::IoStatus s = call ? xpc::ReadCall(sv[1], f.first, f.second, std::nullopt)
                                         : xpc::ReadReply(sv[1], f.first, std::nullopt);
            if (s == xpc::IoStatus::kOk) {
                require(frames < expected.frames.size());
                require(f.first == expected.frames[frames].first &&
                        f.second == expected.frames[frames].second);
                ++frames;
                continue;
            }
            require(frames == expected.frames.size());
            if (expected.end == FrameDecoder::State::kMalformed || expected.cut)
                require(s == xpc::IoStatus::kMalformed);
            else
                require(s == xpc::IoStatus::kClosed);
            break;
        }
    }
    ::close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1) return 0;
    const unsigned control = input[0];
    const char* data = reinterpret_cast<const char*>(input + 1);
    size -= 1;
    const bool call = (control & 0x80) == 0;
    const Decoded whole = decode(data, size, call, 0);
    const Decoded pieces = decode(data, size, call, (control & 0x7F) + 1);
    require(sameFrames(whole.frames, pieces.frames));
    require(whole.end == pieces.end && whole.cut == pieces.cut);
    // A socket buffer holds the whole of a small input.
    if (size <= 64 * 1024) readThroughSocket(data, size, call, whole);
    return 0;
}

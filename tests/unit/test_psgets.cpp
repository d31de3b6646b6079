// The line reader must hand back every byte of its input, in order, split where
// the filter's line rules say.
#include "SpoolUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// A stream over `data` (fmemopen copies nothing, so `data` must outlive it).
struct MemStream {
    explicit MemStream(const std::string& data) : bytes(data) {
        fp = fmemopen(bytes.empty() ? nullptr : &bytes[0], bytes.size(), "rb");
        if (bytes.empty()) fp = fopen("/dev/null", "rb");
    }
    ~MemStream() {
        if (fp) fclose(fp);
    }
    std::string bytes;
    FILE* fp = nullptr;
};

std::vector<std::string> readPieces(const std::string& input, std::size_t cap) {
    MemStream s(input);
    std::vector<char> buf(cap + 1, 'Z');
    std::vector<std::string> pieces;
    for (int guard = 0; guard < 100000; ++guard) {
        std::size_t len = cap;
        char* r = psgets(buf.data(), &len, s.fp);
        if (r == nullptr) {
            EXPECT_EQ(len, 0u);
            break;
        }
        EXPECT_LT(len, cap);
        EXPECT_EQ(buf[len], '\0');
        pieces.emplace_back(buf.data(), len);
    }
    return pieces;
}

struct Case {
    const char* name;
    std::string input;
    std::size_t cap;
    std::vector<std::string> expected;
};

std::string S(const char* p, std::size_t n) { return std::string(p, n); }

TEST(Psgets, SplitsAsTheLineRulesSay) {
    const std::string long4095(4095, 'a');
    std::string crlfAtEnd(4094, 'b');
    crlfAtEnd += "\r\n";
    const std::vector<Case> cases = {
        {"lf, cr lf and a lone cr", "a\r\nb\rc\n", 4096, {"a\r\n", "b\r", "c\n"}},
        {"empty input", "", 4096, {}},
        {"single byte, no terminator", "x", 4096, {"x"}},
        {"exactly 4095 bytes", long4095, 4096, {long4095}},
        {"4096 bytes split", long4095 + "q", 4096, {long4095, "q"}},
        {"cr lf across the limit", crlfAtEnd, 4096, {std::string(4094, 'b') + "\r", "\n"}},
        {"nul and ctrl-d kept", S("a\0b\004\n", 5), 4096, {S("a\0b\004\n", 5)}},
        {"cr at end of input", "abc\r", 4096, {"abc\r"}},
        {"cr cr lf", "\r\r\n", 4096, {"\r", "\r\n"}},
        {"cr then text", "\rx", 4096, {"\r", "x"}},
        {"capacity 2", "ab\r\n", 2, {"a", "b", "\r", "\n"}},
        {"capacity 3 cr lf", "a\r\nb", 3, {"a\r", "\n", "b"}},
        {"capacity 1 reads nothing", "abc", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readPieces(c.input, c.cap), c.expected);
    }
}

// Whatever the bytes, the pieces put together are the input, and only the last
// byte of a piece can be a line end, unless the piece filled the buffer.
TEST(Psgets, RandomBytesComeBackExactly) {
    std::mt19937 rng(12345);
    const char alphabet[] = {'a', '\r', '\n', '\0', '\004', '%', (char)0xff};
    for (int round = 0; round < 200; ++round) {
        std::string input;
        std::size_t size = rng() % 3000;
        for (std::size_t i = 0; i < size; ++i) input += alphabet[rng() % sizeof alphabet];
        std::size_t cap = 2 + rng() % 40;
        std::string joined;
        for (const std::string& p : readPieces(input, cap)) {
            ASSERT_FALSE(p.empty());
            for (std::size_t i = 0; i + 1 < p.size(); ++i) {
                ASSERT_NE(p[i], '\n');
                // A CR may only be followed by the LF of the same piece.
                if (p[i] == '\r') ASSERT_TRUE(i + 2 == p.size() && p[i + 1] == '\n');
            }
            joined += p;
        }
        ASSERT_EQ(joined, input) << "round " << round;
    }
}

}  // namespace

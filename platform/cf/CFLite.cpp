#include "cf/CFLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cf {

namespace {

// Property lists the system reads are small settings files; refuse anything that
// could not be one rather than reading an arbitrary device or huge file into memory.
constexpr off_t kMaxPlistBytes = 4 * 1024 * 1024;

// libplist builds, copies and frees trees recursively and expands every shared
// object of a binary list into a copy of its own. A damaged or hostile file nested
// a hundred thousand levels deep overflows the stack, and a few hundred bytes of
// binary list whose arrays each hold the next one twice expand to gigabytes. Such
// shapes are refused before libplist sees them; real settings files are nowhere near.
constexpr std::size_t kMaxDepth = 256;
constexpr std::uint64_t kMaxNodes = 200000;
// The text and data a binary list expands to: a string shared by many references is
// copied for each, so 1 MB of file can hold gigabytes of it. Twice the largest file
// leaves room for the sharing a writer does of equal strings.
constexpr std::uint64_t kMaxExpandedBytes = 2 * static_cast<std::uint64_t>(kMaxPlistBytes);

// XML: container nesting and element count, by a scan of the tags.
bool xmlShapeIsSane(const char* data, std::size_t length) {
    std::size_t depth = 0;
    std::uint64_t elements = 0;
    const char* end = data + length;
    for (const char* p = data; p < end; ++p) {
        if (*p != '<') continue;
        const char* q = p + 1;
        bool closing = q < end && *q == '/';
        if (closing) ++q;
        auto is = [&](const char* name, std::size_t n) {
            return static_cast<std::size_t>(end - q) > n && std::memcmp(q, name, n) == 0 &&
                   (q[n] == '>' || q[n] == '/' || q[n] == ' ');
        };
        bool container = is("array", 5) || is("dict", 4);
        if (!closing && q < end && *q != '?' && *q != '!' && ++elements > kMaxNodes) return false;
        if (!container) continue;
        const char* gt =
            static_cast<const char*>(std::memchr(q, '>', static_cast<std::size_t>(end - q)));
        bool selfClosing = gt != nullptr && gt > q && gt[-1] == '/';
        if (closing) {
            if (depth > 0) --depth;
        } else if (!selfClosing && ++depth > kMaxDepth) {
            return false;
        }
    }
    return true;
}

std::uint64_t readBigEndian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Binary: depth and expanded size of the object graph, walked without recursion.
// Only the graph's shape is judged; anything malformed is left to libplist to reject.
bool binaryShapeIsSane(const unsigned char* data, std::size_t length) {
    if (length < 8 + 32) return true;
    const unsigned char* trailer = data + length - 32;
    const std::size_t offsetSize = trailer[6], refSize = trailer[7];
    const std::uint64_t objects = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    const std::uint64_t table = readBigEndian(trailer + 24, 8);
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || objects == 0 ||
        objects > length || top >= objects || table >= length ||
        objects > (length - table) / offsetSize)
        return true;
    auto offsetOf = [&](std::uint64_t i) {
        return readBigEndian(data + table + i * offsetSize, offsetSize);
    };
    // The references an array or dictionary holds: where they start and how many.
    auto children = [&](std::uint64_t obj, const unsigned char** refs) -> std::uint64_t {
        std::uint64_t off = offsetOf(obj);
        if (off >= length) return 0;
        unsigned char marker = data[off];
        unsigned type = marker >> 4;
        if (type != 0xA && type != 0xD && type != 0xC) return 0;
        std::uint64_t count = marker & 0x0F;
        std::uint64_t at = off + 1;
        if (count == 0x0F) {
            if (at >= length || (data[at] >> 4) != 0x1) return 0;
            std::size_t n = std::size_t{1} << (data[at] & 0x3);
            if (at + 1 + n > length) return 0;
            count = readBigEndian(data + at + 1, n);
            at += 1 + n;
        }
        if (type == 0xD) count *= 2;  // keys, then values
        if (count > length || at + count * refSize > length) return 0;
        *refs = data + at;
        return count;
    };
    // The bytes of text or data an object holds (UTF-16 at up to three a unit in UTF-8).
    auto payload = [&](std::uint64_t obj) -> std::uint64_t {
        std::uint64_t off = offsetOf(obj);
        if (off >= length) return 0;
        unsigned char marker = data[off];
        unsigned type = marker >> 4;
        if (type != 0x4 && type != 0x5 && type != 0x6) return 0;
        std::uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            std::uint64_t at = off + 1;
            if (at >= length || (data[at] >> 4) != 0x1) return 0;
            std::size_t n = std::size_t{1} << (data[at] & 0x3);
            if (at + 1 + n > length) return 0;
            count = readBigEndian(data + at + 1, n);
        }
        if (count > length) return length;  // libplist refuses it; judged as its bytes
        return type == 0x6 ? 3 * count : count;
    };
    // Per object once it is done: the nodes and the bytes it expands to (each kept
    // below its limit, so 32 bits hold it).
    struct Expanded {
        std::uint32_t nodes = 0;  // 0: not done
        std::uint32_t bytes = 0;
    };
    std::vector<Expanded> expanded(static_cast<std::size_t>(objects));
    std::vector<std::uint32_t> depth(static_cast<std::size_t>(objects), 0);
    std::vector<unsigned char> onPath(static_cast<std::size_t>(objects), 0);
    struct Frame {
        std::uint64_t obj;
        std::uint64_t next;
    };
    std::vector<Frame> stack{{top, 0}};
    onPath[top] = 1;
    while (!stack.empty()) {
        Frame& f = stack.back();
        const unsigned char* refs = nullptr;
        std::uint64_t count = children(f.obj, &refs);
        if (f.next < count) {
            std::uint64_t child = readBigEndian(refs + f.next * refSize, refSize);
            ++f.next;
            if (child >= objects || expanded[child].nodes != 0) continue;
            if (onPath[child]) return false;  // a cycle
            if (stack.size() >= kMaxDepth) return false;
            onPath[child] = 1;
            stack.push_back({child, 0});
            continue;
        }
        std::uint64_t total = 1;
        std::uint64_t bytes = payload(f.obj);
        std::uint32_t deepest = 0;
        if (bytes > kMaxExpandedBytes) return false;
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint64_t child = readBigEndian(refs + i * refSize, refSize);
            if (child >= objects) continue;
            total += expanded[child].nodes;
            bytes += expanded[child].bytes;
            if (depth[child] > deepest) deepest = depth[child];
            if (total > kMaxNodes || bytes > kMaxExpandedBytes) return false;
        }
        if (deepest + 1u > kMaxDepth) return false;
        expanded[f.obj].nodes = static_cast<std::uint32_t>(total);
        expanded[f.obj].bytes = static_cast<std::uint32_t>(bytes);
        depth[f.obj] = deepest + 1;
        onPath[f.obj] = 0;
        stack.pop_back();
    }
    return true;
}

}  // namespace

Plist PropertyListCreateFromData(const char* data, std::size_t length) {
    if (data == nullptr || length == 0 || length > UINT32_MAX) return Plist();
    const bool binary = length >= 8 && std::memcmp(data, "bplist00", 8) == 0;
    if (binary ? !binaryShapeIsSane(reinterpret_cast<const unsigned char*>(data), length)
               : !xmlShapeIsSane(data, length))
        return Plist();
    plist_t root = nullptr;
    plist_from_memory(data, static_cast<uint32_t>(length), &root);
    return Plist(root);
}

Plist PropertyListCreateFromFile(const char* path) {
    if (path == nullptr) return Plist();
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Plist();
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        st.st_size > kMaxPlistBytes) {
        close(fd);
        return Plist();
    }
    std::vector<char> buf(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    if (got != buf.size()) return Plist();
    return PropertyListCreateFromData(buf.data(), buf.size());
}

bool IsKind(plist_t node, int kind) {
    if (node == nullptr) return false;
    plist_type t = plist_get_node_type(node);
    switch (kind) {
        case kKindDictionary:
            return t == PLIST_DICT;
        case kKindArray:
            return t == PLIST_ARRAY;
        case kKindString:
            return t == PLIST_STRING;
        case kKindURL:
            return false;
        case kKindNumber:
            return t == PLIST_UINT || t == PLIST_REAL;
        case kKindBoolean:
            return t == PLIST_BOOLEAN;
        default:
            return true;
    }
}

plist_t DictionaryGetValue(plist_t dict, const char* key) {
    if (dict == nullptr || key == nullptr || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

std::size_t DictionaryGetCount(plist_t dict) {
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT) return 0;
    return plist_dict_get_size(dict);
}

std::size_t ArrayGetCount(plist_t array) {
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY) return 0;
    return plist_array_get_size(array);
}

plist_t ArrayGetValueAtIndex(plist_t array, std::size_t index) {
    if (index >= ArrayGetCount(array)) return nullptr;
    return plist_array_get_item(array, static_cast<uint32_t>(index));
}

const char* StringGetBytes(plist_t node, std::size_t* length) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return nullptr;
    uint64_t len = 0;
    const char* p = plist_get_string_ptr(node, &len);
    if (p == nullptr) return nullptr;
    if (length) *length = static_cast<std::size_t>(len);
    return p;
}

bool StringGetUTF8(plist_t node, std::string* out) {
    std::size_t len = 0;
    const char* p = StringGetBytes(node, &len);
    if (p == nullptr || out == nullptr) return false;
    out->assign(p, len);
    return true;
}

bool NumberGetInt64(plist_t node, std::int64_t* out) {
    if (node == nullptr || out == nullptr) return false;
    plist_type t = plist_get_node_type(node);
    if (t == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // libplist keeps signed integers as their two's-complement bit pattern.
        *out = static_cast<std::int64_t>(v);
        return true;
    }
    if (t == PLIST_REAL) {
        double d = 0;
        plist_get_real_val(node, &d);
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return false;
        *out = static_cast<std::int64_t>(d);
        return true;
    }
    return false;
}

bool BooleanGetValue(plist_t node, bool* out) {
    if (node == nullptr || out == nullptr || plist_get_node_type(node) != PLIST_BOOLEAN)
        return false;
    uint8_t v = 0;
    plist_get_bool_val(node, &v);
    *out = v != 0;
    return true;
}

}  // namespace cf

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
// The depth counts the arrays and dictionaries around an element, in both formats.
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

// The shape of a binary list, read as libplist reads it. Every length, offset and
// reference that decides the shape is read here in full and must be one libplist
// reads the same way: lengths of 1, 2, 4 or 8 bytes, offsets and references of 1 to 8
// bytes (libplist reads only the last 8 of a longer one). Anything else, and anything
// libplist would refuse on the way (an offset, length or reference past the table, a
// cycle), refuses the list, so what passes is what was measured.
class BinaryShape {
public:
    BinaryShape(const unsigned char* data, std::size_t length) : data_(data), length_(length) {}
    bool isSane();

private:
    // One object as its marker and length say: `refs` references (keys and values
    // for a dictionary) or `bytes` of text or data, starting at `at`.
    struct Object {
        std::uint64_t at = 0;
        std::uint64_t refs = 0;
        std::uint64_t bytes = 0;
    };
    bool read(std::uint64_t index, Object* out) const;
    std::uint64_t reference(const Object& o, std::uint64_t i) const {
        return readBigEndian(data_ + o.at + i * refSize_, refSize_);
    }

    const unsigned char* data_;
    std::size_t length_;
    std::uint64_t table_ = 0;
    std::uint64_t objects_ = 0;
    std::size_t offsetSize_ = 0;
    std::size_t refSize_ = 0;
};

bool BinaryShape::read(std::uint64_t index, Object* out) const {
    const std::uint64_t off = readBigEndian(data_ + table_ + index * offsetSize_, offsetSize_);
    if (off >= table_) return false;
    const unsigned type = data_[off] >> 4;
    std::uint64_t count = data_[off] & 0x0F;
    std::uint64_t at = off + 1;
    const bool counted =
        type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
    if (counted && count == 0x0F) {
        // The length follows as an integer object of 1, 2, 4 or 8 bytes.
        if (at >= table_ || (data_[at] >> 4) != 0x1 || (data_[at] & 0x0F) > 3) return false;
        const std::size_t n = std::size_t{1} << (data_[at] & 0x0F);
        if (table_ - (at + 1) < n) return false;
        count = readBigEndian(data_ + at + 1, n);
        at += 1 + n;
    }
    const std::uint64_t room = table_ - at;
    *out = Object{};
    out->at = at;
    switch (type) {
        case 0x4:  // data
        case 0x5:  // ASCII text
            if (count > room) return false;
            out->bytes = count;
            break;
        case 0x6:  // UTF-16 text, up to three bytes a unit in UTF-8
            if (count > room / 2) return false;
            out->bytes = 3 * count;
            break;
        case 0xA:  // array
        case 0xC:  // set, read as an array
        case 0xD:  // dictionary: the keys' references, then the values'
            if (count > room) return false;
            out->refs = type == 0xD ? 2 * count : count;
            if (out->refs > room / refSize_) return false;
            break;
        default:  // numbers, dates, booleans, UIDs: one node of fixed size
            break;
    }
    return true;
}

// Depth and expanded size of the object graph, walked without recursion; each object
// is measured once, however many references share it.
bool BinaryShape::isSane() {
    if (length_ < 8 + 32) return false;
    const unsigned char* trailer = data_ + length_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    objects_ = readBigEndian(trailer + 8, 8);
    const std::uint64_t top = readBigEndian(trailer + 16, 8);
    table_ = readBigEndian(trailer + 24, 8);
    const std::uint64_t tableEnd = length_ - 32;
    if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || objects_ == 0 ||
        top >= objects_ || table_ < 8 || table_ >= tableEnd ||
        objects_ > (tableEnd - table_) / offsetSize_)
        return false;
    // Per object once it is done: the nodes and bytes it expands to (each kept below
    // its limit, so 32 bits hold it) and the arrays and dictionaries nested in it.
    struct Measured {
        std::uint32_t nodes = 0;
        std::uint32_t bytes = 0;
        std::uint16_t inner = 0;
        unsigned char state = 0;  // 0: not seen, 1: on the path, 2: done
    };
    std::vector<Measured> measured(static_cast<std::size_t>(objects_));
    struct Frame {
        std::uint64_t index;
        Object object;
        std::uint64_t next;
    };
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t index) {
        Object o;
        if (!read(index, &o)) return false;
        measured[index].state = 1;
        path.push_back({index, o, 0});
        return true;
    };
    if (!enter(top)) return false;
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.next < f.object.refs) {
            const std::uint64_t child = reference(f.object, f.next++);
            if (child >= objects_) return false;
            if (measured[child].state == 2) continue;
            if (measured[child].state == 1) return false;  // a cycle
            // The child lies inside every array and dictionary on the path.
            if (path.size() > kMaxDepth || !enter(child)) return false;
            continue;
        }
        std::uint64_t nodes = 1;
        std::uint64_t bytes = f.object.bytes;
        std::uint64_t inner = 0;
        if (bytes > kMaxExpandedBytes) return false;
        for (std::uint64_t i = 0; i < f.object.refs; ++i) {
            const Measured& c = measured[reference(f.object, i)];
            nodes += c.nodes;
            bytes += c.bytes;
            if (c.inner + 1u > inner) inner = c.inner + 1u;
            if (nodes > kMaxNodes || bytes > kMaxExpandedBytes || inner > kMaxDepth) return false;
        }
        Measured& m = measured[f.index];
        m.nodes = static_cast<std::uint32_t>(nodes);
        m.bytes = static_cast<std::uint32_t>(bytes);
        m.inner = static_cast<std::uint16_t>(inner);
        m.state = 2;
        path.pop_back();
    }
    return true;
}

}  // namespace

Plist PropertyListCreateFromData(const char* data, std::size_t length) {
    if (data == nullptr || length == 0 || length > UINT32_MAX) return Plist();
    const bool binary = length >= 8 && std::memcmp(data, "bplist00", 8) == 0;
    if (binary ? !BinaryShape(reinterpret_cast<const unsigned char*>(data), length).isSane()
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

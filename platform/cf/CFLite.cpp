#include "cf/CFLite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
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
// libplist decodes each entity or character reference of a text by moving the rest of
// that text down over it, so a text's references cost its length each: a 4 MB string
// of `&amp;` takes tens of seconds. Each reference is charged the length of the text
// it stands in; this many bytes of moving take milliseconds.
constexpr std::uint64_t kMaxEntityWork = 64 * 1024 * 1024;

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The shape of an XML list as libplist 2.2's reader sees it: this scan takes the same
// steps over the text (where a tag's name ends, which text is skipped as a comment, a
// processing instruction, a document type, a quoted attribute or CDATA, where an
// element's text ends), so that what it counts is what libplist builds. Wherever
// libplist would fail the whole list, the scan refuses it at once; it stops where
// libplist stops reading (the root element closed).
class XmlShape {
public:
    XmlShape(const char* data, std::size_t length) : p_(data), end_(data + length) {}
    bool isSane();

private:
    enum Kind : char { kPlist = 'p', kArray = 'a', kDict = 'd' };

    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    bool at(const char* s, std::size_t n) const {
        return left() >= n && std::memcmp(p_, s, n) == 0;
    }
    void skipSpace() {
        while (p_ < end_ && isXmlSpace(*p_)) ++p_;
    }
    // To the next `c`, or to the end.
    void toChar(char c) {
        const void* hit = std::memchr(p_, c, left());
        p_ = hit != nullptr ? static_cast<const char*>(hit) : end_;
    }
    // To the next `s` (with `quotes`, none inside double quotes); false when none.
    bool toString(const char* s, std::size_t n, bool quotes) {
        while (left() > n) {
            if (std::memcmp(p_, s, n) == 0) return true;
            if (quotes && *p_ == '"') {
                ++p_;
                toChar('"');
                if (p_ >= end_) return false;
            }
            ++p_;
        }
        return at(s, n);
    }
    // To the next of the `n` characters `stops` (with `quotes`, none inside double
    // quotes); false when none.
    bool toAny(const char* stops, std::size_t n, bool quotes) {
        while (p_ < end_) {
            if (quotes && *p_ == '"') {
                ++p_;
                toChar('"');
                if (p_ >= end_) return false;
            }
            if (std::memchr(stops, *p_, n) != nullptr) return true;
            ++p_;
        }
        return false;
    }
    bool text(const char* tag, std::size_t tagLength, bool skipLeadingSpace, bool decoded);
    bool charge(const char* begin, const char* end, bool decoded);

    const char* p_;
    const char* end_;
    std::uint64_t entityWork_ = 0;
};

// The references of one piece of an element's text that libplist decodes on its own
// (the text between two comments or CDATA sections).
bool XmlShape::charge(const char* begin, const char* end, bool decoded) {
    if (!decoded || end <= begin) return true;
    const auto length = static_cast<std::uint64_t>(end - begin);
    const auto references = static_cast<std::uint64_t>(std::count(begin, end, '&'));
    if (references == 0) return true;
    if (references > kMaxEntityWork / length) return false;
    entityWork_ += references * length;
    return entityWork_ <= kMaxEntityWork;
}

// An element's text up to and past its end tag `</tag>`, which may hold comments and
// CDATA sections and nothing else that starts with `<`.
bool XmlShape::text(const char* tag, std::size_t tagLength, bool skipLeadingSpace, bool decoded) {
    if (skipLeadingSpace) skipSpace();
    const char* piece = p_;
    const char* lt = p_;
    for (;;) {
        piece = p_;
        toChar('<');
        if (p_ >= end_) return false;
        lt = p_;
        if (++p_ >= end_) return false;
        if (*p_ == '/') break;
        if (*p_ != '!') return false;
        ++p_;
        if (left() <= 1) return false;
        if (p_[0] == '-' && p_[1] == '-') {
            if (!charge(piece, lt, decoded)) return false;
            p_ += 2;
            if (!toString("-->", 3, false)) return false;
            p_ += 3;
        } else if (*p_ == '[') {
            ++p_;
            if (left() <= 8 || !at("CDATA[", 6)) return false;
            if (!charge(piece, lt, decoded)) return false;
            p_ += 6;
            if (!toString("]]>", 3, false)) return false;
            p_ += 3;
        } else {
            return false;
        }
    }
    ++p_;
    if (left() <= tagLength || std::memcmp(p_, tag, tagLength) != 0) return false;
    p_ += tagLength;
    skipSpace();
    if (p_ >= end_ || *p_ != '>') return false;
    ++p_;
    return charge(piece, lt, decoded);
}

bool XmlShape::isSane() {
    std::string open;  // the elements libplist has open: <plist>, arrays, dictionaries
    // The arrays and dictionaries from the root down to the element new ones join:
    // `parents` of them, the innermost of kind parentKind[parents - 1].
    Kind parentKind[kMaxDepth + 1] = {};
    std::size_t parents = 0;
    bool haveRoot = false;
    bool hasContent = false;
    bool haveKey = false;
    std::uint64_t elements = 0;
    while (p_ < end_) {
        skipSpace();
        if (p_ >= end_) break;
        if (*p_ != '<' || ++p_ >= end_) return false;
        if (*p_ == '?') {
            if (!toString("?>", 2, true)) return false;
            p_ += 2;
            continue;
        }
        if (*p_ == '!') {
            if (left() > 3 && at("!--", 3)) {
                p_ += 3;
                if (!toString("-->", 3, false)) return false;
                p_ += 3;
            } else if (left() > 8 && at("!DOCTYPE", 8)) {
                p_ += 8;
                bool internalSubset = false;
                while (p_ < end_) {
                    if (!toAny(" \t\r\n[>", 6, true)) return false;
                    if (*p_ == '[') {
                        internalSubset = true;
                        break;
                    }
                    if (*p_ == '>') {
                        ++p_;
                        break;
                    }
                    skipSpace();
                }
                if (internalSubset) {
                    if (!toString("]>", 2, true)) return false;
                    p_ += 2;
                }
            } else {
                return false;
            }
            continue;
        }
        // A tag: its name ends at white space or `<`/`>`; the rest (attributes) runs
        // to the `>` outside quotes; `/` before that `>` makes it empty.
        const char* name = p_;
        if (!toAny(" \r\n\t<>", 6, false)) return false;
        auto nameLength = static_cast<std::size_t>(p_ - name);
        if (*p_ != '>' && (!toAny("<>", 2, true) || *p_ != '>')) return false;
        const bool empty = p_[-1] == '/';
        if (empty && static_cast<std::size_t>(p_ - name - 1) < nameLength)
            nameLength = static_cast<std::size_t>(p_ - name - 1);
        ++p_;
        auto is = [&](const char* s) {
            return nameLength == std::strlen(s) && std::memcmp(name, s, nameLength) == 0;
        };
        if (is("plist")) {
            hasContent = false;
            if (open.empty() && haveRoot) break;  // a second list: libplist ends there
            if (empty) return false;
            open += kPlist;
            continue;
        }
        if (is("/plist")) {
            if (!hasContent || open.empty() || open.back() != kPlist) return false;
            open.pop_back();
            continue;
        }
        hasContent = true;
        if (name[0] == '/') {
            const bool array = is("/array");
            if (open.empty() || !(array || is("/dict")) || open.back() != (array ? kArray : kDict))
                return false;
            open.pop_back();
            haveKey = false;
            if (--parents == 0) return true;  // the root is complete: libplist stops
            continue;
        }
        const bool array = is("array");
        const bool container = array || is("dict");
        const bool key = is("key");
        if (container) {
        } else if (is("string") || key) {
            if (!empty && !text(name, nameLength, false, true)) return false;
        } else if (is("integer") || is("real") || is("data") || is("date") || is("true") ||
                   is("false")) {
            if (!empty && !text(name, nameLength, true, false)) return false;
        } else {
            return false;
        }
        if (++elements > kMaxNodes) return false;
        if (parents > kMaxDepth) return false;
        if (!haveRoot) {
            haveRoot = true;
            if (!container) return true;  // a list of one value: libplist stops
        } else if (parentKind[parents - 1] == kDict) {
            if (key && !empty && !haveKey) {  // a key with text names the next value
                haveKey = true;
                continue;
            }
            if (!haveKey) return false;
        }
        haveKey = false;
        if (container && (!empty || parents == 0)) {
            parentKind[parents++] = array ? kArray : kDict;
            if (!empty) open += array ? kArray : kDict;
        }
    }
    return haveRoot && open.empty();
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
               : !XmlShape(data, length).isSane())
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

#include "cf/CFLite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cf {

namespace {

// Property lists the system reads are small settings files; refuse anything that
// could not be one rather than reading an arbitrary device or huge file into memory.
constexpr off_t kMaxPlistBytes = 64 * 1024 * 1024;

}  // namespace

Plist PropertyListCreateFromData(const char* data, std::size_t length) {
    if (data == nullptr || length == 0 || length > UINT32_MAX) return Plist();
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
        case kKindDictionary: return t == PLIST_DICT;
        case kKindArray: return t == PLIST_ARRAY;
        case kKindString: return t == PLIST_STRING;
        case kKindURL: return false;
        case kKindNumber: return t == PLIST_UINT || t == PLIST_REAL;
        case kKindBoolean: return t == PLIST_BOOLEAN;
        default: return true;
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

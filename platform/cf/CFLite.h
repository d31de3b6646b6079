// Property lists for a system without CoreFoundation.
//
// Property lists are libplist node trees. A tree read from a file is owned by one
// `cf::Plist`; everything reached from it (dictionary values, array elements) is a
// borrowed `plist_t` that lives as long as its root and is never freed by itself.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cf {

// Move-only owner of a property-list tree (plist_free on destruction).
class Plist {
public:
    Plist() = default;
    explicit Plist(plist_t node) : node_(node) {}
    ~Plist() { reset(); }
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;
    Plist(Plist&& o) noexcept : node_(o.node_) { o.node_ = nullptr; }
    Plist& operator=(Plist&& o) noexcept {
        if (this != &o) {
            reset();
            node_ = o.node_;
            o.node_ = nullptr;
        }
        return *this;
    }
    plist_t get() const { return node_; }
    explicit operator bool() const { return node_ != nullptr; }
    // Gives up ownership; the caller frees the tree with plist_free.
    plist_t release() {
        plist_t n = node_;
        node_ = nullptr;
        return n;
    }
    void reset(plist_t node = nullptr) {
        if (node_) plist_free(node_);
        node_ = node;
    }

private:
    plist_t node_ = nullptr;
};

// Value kinds, numbered as the dictionary getters take them.
enum ValueKind : int {
    kKindDictionary = 1,
    kKindArray = 2,
    kKindString = 3,
    kKindURL = 4,
    kKindNumber = 5,
    kKindBoolean = 6,
};

// Reads a whole file and parses it as an XML or binary property list.
// Returns an empty Plist when the file cannot be read, is empty or does not parse.
Plist PropertyListCreateFromFile(const char* path);

// Parses a property list held in memory (XML or binary); empty on failure.
Plist PropertyListCreateFromData(const char* data, std::size_t length);

// True when `node` is non-null and of the given kind. A URL never occurs in a
// property list, so kKindURL matches nothing; kinds outside 1..6 match any node.
bool IsKind(plist_t node, int kind);

// Borrowed value of `key`, or null when `dict` is not a dictionary or lacks the key.
plist_t DictionaryGetValue(plist_t dict, const char* key);
std::size_t DictionaryGetCount(plist_t dict);

std::size_t ArrayGetCount(plist_t array);
plist_t ArrayGetValueAtIndex(plist_t array, std::size_t index);  // borrowed or null

// The UTF-8 bytes of a string node (not zero-terminated-safe: use the length),
// or null when the node is not a string.
const char* StringGetBytes(plist_t node, std::size_t* length);
// Copies a string node into `out`; false when the node is not a string.
bool StringGetUTF8(plist_t node, std::string* out);

// Integer value of a number node (reals are truncated toward zero); false when the
// node is not a number.
bool NumberGetInt64(plist_t node, std::int64_t* out);
// Boolean value; false when the node is not a boolean.
bool BooleanGetValue(plist_t node, bool* out);

}  // namespace cf

#include "CommonUtil.h"

#include "cf/RootPath.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

int str2num(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Once value reaches 2147483648, further digits are read but no longer added, so a long
        // run cannot overflow the long long. The bound lies one above INT_MAX so that
        // "-2147483648" still comes out exactly.
        if (value < static_cast<long long>(INT_MAX) + 1) value = value * 10 + (*p - '0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

cf::Plist CreateDictionaryFromPath(const char* path) {
    if (path == nullptr) return cf::Plist();
    return cf::PropertyListCreateFromFile(path);
}

const char* GetSystemVersionStr() {
    // Kept for the life of the process once read; an unreadable file is tried again.
    // The system is the process's, whichever job asks: one lock for every thread.
    static std::mutex lock;
    static std::string versionStr;
    static bool haveVersion = false;
    std::lock_guard<std::mutex> held(lock);
    if (haveVersion) return versionStr.c_str();
    std::string path = cf::RootedPath("/System/Library/CoreServices/SystemVersion.plist");
    cf::Plist dict = CreateDictionaryFromPath(path.c_str());
    plist_t value = CFDictionaryGetValueWithType(dict.get(), "ProductVersion", cf::kKindString);
    if (value == nullptr || !cf::StringGetUTF8(value, &versionStr)) return nullptr;
    haveVersion = true;
    return versionStr.c_str();
}

namespace {

// Numeric string comparison: runs of digits compare by value, other bytes one by one.
int compareNumerically(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t si = i, sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            std::size_t la = i - si, lb = j - sj;
            // With leading zeros skipped, the longer run is the larger number, and runs of equal
            // length can be compared as text: "10" beats "5" by length, "05" equals "5".
            if (la != lb) return la < lb ? -1 : 1;
            int c = a.compare(si, la, b, sj, lb);
            if (c != 0) return c < 0 ? -1 : 1;
            continue;
        }
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// The first three components of a dotted version; missing ones are "0".
void splitVersion(const char* v, std::string parts[3]) {
    // Filling in "0" first keeps the early return below correct: "10.5" becomes "10", "5", "0". A
    // fourth component is dropped.
    for (int k = 0; k < 3; ++k) parts[k] = "0";
    const char* p = v;
    for (int k = 0; k < 3; ++k) {
        const char* dot = std::strchr(p, '.');
        if (dot == nullptr) {
            parts[k].assign(p);
            return;
        }
        parts[k].assign(p, static_cast<std::size_t>(dot - p));
        p = dot + 1;
    }
}

}  // namespace

int CompareVersionStr(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return 0;
    std::string pa[3], pb[3];
    splitVersion(a, pa);
    splitVersion(b, pb);
    for (int k = 0; k < 3; ++k) {
        int c = compareNumerically(pa[k], pb[k]);
        if (c != 0) return c;
    }
    return 0;
}

// An unreadable version compares as 0, and that false answer is kept too, even if the file could
// be read later.
bool bIsPre105System() {
    // Asked on every line of a job; a missing version file would otherwise be
    // looked for again each time, so the answer is kept for the process.
    static const bool pre105 = CompareVersionStr(GetSystemVersionStr(), "10.5.0") == -1;
    return pre105;
}

plist_t CFDictionaryGetValueWithType(plist_t dict, const char* key, int kind) {
    if (dict == nullptr || key == nullptr || !cf::IsKind(dict, cf::kKindDictionary)) return nullptr;
    if (cf::DictionaryGetCount(dict) == 0) return nullptr;
    plist_t value = cf::DictionaryGetValue(dict, key);
    if (!cf::IsKind(value, kind)) return nullptr;
    return value;
}

bool CFDictionaryGetValueIfPresentWithType(plist_t dict, const char* key, plist_t* value,
                                           int kind) {
    if (value == nullptr) return false;
    // A failed lookup overwrites *value with null, so a default placed there by the caller is
    // lost.
    plist_t v = CFDictionaryGetValueWithType(dict, key, kind);
    *value = v;
    return v != nullptr;
}

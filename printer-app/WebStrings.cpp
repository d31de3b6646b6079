#include "WebStrings.h"

#include <dirent.h>

#include <algorithm>
#include <memory>

namespace papp {

namespace {

bool bIsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool bIsDigit(char c) { return c >= '0' && c <= '9'; }

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool bIsLanguageTag(const std::string& tag) {
    // A primary language of 2 or 3 letters, then subtags of 1 to 8 letters or digits.
    std::size_t at = 0;
    while (at < tag.size() && bIsAlpha(tag[at])) ++at;
    if (at < 2 || at > 3) return false;
    while (at < tag.size()) {
        if (tag[at] != '-') return false;
        const std::size_t start = ++at;
        while (at < tag.size() && (bIsAlpha(tag[at]) || bIsDigit(tag[at]))) ++at;
        if (at == start || at - start > 8) return false;
    }
    return true;
}

std::vector<WebStringsFile> FindWebStrings(const std::string& dir) {
    static const std::string kSuffix = ".strings";
    std::vector<WebStringsFile> files;
    std::unique_ptr<DIR, DirCloser> handle(opendir(dir.c_str()));
    if (!handle) return files;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string name = entry->d_name;
        if (name.size() <= kSuffix.size() ||
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        std::string language = name.substr(0, name.size() - kSuffix.size());
        if (!bIsLanguageTag(language)) continue;
        files.push_back({std::move(language), dir + '/' + name});
    }
    std::sort(files.begin(), files.end(), [](const WebStringsFile& a, const WebStringsFile& b) {
        return a.language < b.language;
    });
    return files;
}

}  // namespace papp

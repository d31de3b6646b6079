#include "cf/RootPath.h"

#include <cstdlib>

// Compiled in so that an installed package finds its files with no environment at
// all (CUPS hands filters only what cups-files.conf names).
#ifndef OBRENTA_DEFAULT_ROOT
#define OBRENTA_DEFAULT_ROOT "/"
#endif

namespace cf {

const std::string& RootPrefix() {
    static const std::string prefix = [] {
        const char* r = std::getenv("OBRENTA_ROOT");
        std::string s = (r != nullptr && r[0] != '\0') ? r : OBRENTA_DEFAULT_ROOT;
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
    }();
    return prefix;
}

std::string RootedPath(const char* absolutePath) {
    std::string s = RootPrefix();
    s += absolutePath ? absolutePath : "";
    return s;
}

}  // namespace cf

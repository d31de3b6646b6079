#include "cf/RootPath.h"

#include <cstdlib>

namespace cf {

const std::string& RootPrefix() {
    static const std::string prefix = [] {
        const char* r = std::getenv("OBRENTA_ROOT");
        std::string s = r ? r : "";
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

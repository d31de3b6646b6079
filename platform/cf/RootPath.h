// Fixed absolute paths of the system, relocated under $OBRENTA_ROOT.
#pragma once

#include <string>

namespace cf {

// The value of OBRENTA_ROOT without trailing slashes ("" when unset, empty or "/").
const std::string& RootPrefix();

// `absolutePath` (which starts with "/") under the root: "/tmp/r" + "/Library/...".
std::string RootedPath(const char* absolutePath);

}  // namespace cf

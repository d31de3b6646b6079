// Fixed absolute paths of the system, relocated under a root directory: the value of
// $OBRENTA_ROOT, or the build's default root (the CMake cache variable
// OBRENTA_DEFAULT_ROOT, "/" unless a package sets it) when that is unset or empty.
#pragma once

#include <string>

namespace cf {

// The root without trailing slashes ("" for "/"), read once per process.
const std::string& RootPrefix();

// `absolutePath` (which starts with "/") under the root: "/tmp/r" + "/Library/...".
std::string RootedPath(const char* absolutePath);

}  // namespace cf

// The filter's own tree for the library's tests: a fresh root under /tmp with the
// spool directory and the sample customization file, removed with the value.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace librarytest {

class FilterRoot {
public:
    explicit FilterRoot(const char* stem) {
        std::string pattern = std::string("/tmp/") + stem + ".XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make " << pattern;
            return;
        }
        path_ = pattern;
        namespace fs = std::filesystem;
        fs::create_directories(spool());
        fs::create_directories(path_ + "/Library/Printers/OBRENTA/790/Plist");
        fs::copy_file(EXAMPLES_DIR "/FilterCustomize.plist",
                      path_ + "/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist");
    }
    ~FilterRoot() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    FilterRoot(const FilterRoot&) = delete;
    FilterRoot& operator=(const FilterRoot&) = delete;

    const std::string& path() const { return path_; }
    std::string spool() const { return path_ + "/private/var/spool/cups/tmp"; }

private:
    std::string path_;
};

}  // namespace librarytest

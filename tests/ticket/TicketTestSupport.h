// Shared pieces of the job-ticket tests: a private OBRENTA_ROOT for the customization
// files, job options, property-list builders and output capture.
#pragma once

#include "cf/RootPath.h"
#include "plistAccessInternal.h"

#include <cups/cups.h>
#include <plist/plist.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace tt {

// The test process's OBRENTA_ROOT (a fresh temporary directory, set before any test
// runs and removed at exit).
const std::string& TestRoot();

// The job's CUPS options; freed with cupsFreeOptions.
class Options {
public:
    Options() = default;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    Options(std::initializer_list<std::pair<std::string, std::string>> pairs);
    explicit Options(const Pairs& pairs);
    ~Options();
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    Options& add(const char* name, const char* value);
    Options& add(const std::string& name, const std::string& value);
    int count() const { return count_; }
    cups_option_t* get() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// Property-list builders; each returns a new tree and containers take ownership of
// the trees given to them.
plist_t Str(const std::string& s);
plist_t Int(std::int64_t v);
plist_t Bool(bool b);
plist_t Real(double d);
plist_t Arr(std::initializer_list<plist_t> items);
plist_t Dict(std::initializer_list<std::pair<const char*, plist_t>> items);
// Replaces (or adds) the element at `path` (dictionary keys, "#n" for array element n).
void SetPath(plist_t root, const std::vector<std::string>& path, plist_t value);

enum class Format { kXml, kBinary };
// Serialises `tree` and writes it as the customization file of `model` under the
// test root (the tree stays with the caller). Returns the path written.
std::string WriteCustomize(const std::string& model, plist_t tree, Format format);
// Writes raw bytes as the customization file of `model`.
std::string WriteCustomizeBytes(const std::string& model, const std::string& bytes);
std::string ToBytes(plist_t tree, Format format);
std::string ReadFile(const std::string& path);

// A readable dump of every field the tables hold; equal dumps mean equal tables. On
// the way it marks "BROKEN" what the writers must never meet: a text longer than its
// field or holding a zero byte, an entry with both arguments and complex items, more
// arguments than a template fills.
std::string DumpTables(const PsPjlTables& tables);

// Loaded tables that release themselves.
struct LoadedTables {
    PsPjlTables t{};
    int rc = -1;
    explicit LoadedTables(const std::string& model) {
        rc = ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), model.c_str());
    }
    ~LoadedTables() { ossFilterFreePsPjlTables(&t); }
    LoadedTables(const LoadedTables&) = delete;
    LoadedTables& operator=(const LoadedTables&) = delete;
};

// A temporary stream whose bytes can be read back.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    FILE* stream() const { return fp_; }
    // Everything written so far.
    std::string bytes();

private:
    FILE* fp_ = nullptr;
};

// Makes a fresh model folder name, so that each case has a file of its own.
std::string UniqueModel(const char* stem);

}  // namespace tt

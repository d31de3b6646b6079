// The customization loader's entry points for its tests and fuzz targets, beside the
// tables' interface in plistAccess.h: the load from bytes in memory, the built-in
// category table, and the model's file read whole or by one root-level key. The filter
// itself includes only plistAccess.h.
#pragma once

#include "cf/CFLite.h"
#include "plistAccess.h"

#include <cstddef>
#include <utility>
#include <vector>

// The same load from the bytes of a customization file (XML or binary) held in
// memory; the caller bounds `length` as the file's size is bounded.
int ossFilterCreatePsPjlTablesFromData(PsPjlTables* tables, const char* data, std::size_t length);

// The built-in category table.
extern const std::vector<DictEntry> stDictEntries;

// The value of one root-level key of a customization file, owned together with the
// file's tree that holds it. The value is not copied: libplist's copy cuts a string
// at its first zero byte but keeps its whole length.
class CustomValue {
public:
    CustomValue() = default;
    CustomValue(cf::Plist root, plist_t value) : root_(std::move(root)), value_(value) {}
    // Borrowed; lives as long as this value.
    plist_t get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

private:
    cf::Plist root_;
    plist_t value_ = nullptr;
};

// The value of the root-level `key` of the customization file of `modelFolder`;
// empty when the path cannot be formed, the file cannot be read or parsed, or the
// key is absent.
CustomValue MyEntryPListCreateCustomDictionary(const std::string& root, const char* modelFolder,
                                               const char* key);

// The property list in the file at `path` (XML or binary), owned by the caller;
// empty when the file cannot be read or parsed.
cf::Plist MyPListCreateDictionaryFromPath(const char* path);

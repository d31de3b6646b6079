// The customization loader's entry points for its tests and fuzz targets, beside the
// tables' interface in plistAccess.h: the load from bytes in memory, the built-in
// category table, and the model's file read whole or by one root-level key. The filter
// itself includes only plistAccess.h.
#pragma once

#include "cf/CFLite.h"
#include "plistAccess.h"

#include <cstddef>
#include <utility>

// The same load from the bytes of a customization file (XML or binary) held in
// memory; the caller bounds `length` as the file's size is bounded.
int ossFilterCreatePsPjlTablesFromData(PsPjlTables* tables, const char* data, std::size_t length);

// The built-in category table, ended by a row with a null key.
extern const DictEntry stDictEntries[];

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
CustomValue MyEntryPListCreateCustomDictionary(const char* modelFolder, const char* key);

// The property list in the file at `path` (XML or binary), owned by the caller;
// empty when the file cannot be read or parsed.
cf::Plist MyPListCreateDictionaryFromPath(const char* path);

// Loading steps (exposed for the tests; the load calls them in this order).

// Adds to the counters the names of one category row whose description has the PDL
// type "PJL" or "PS".
void ossCountItems(const char* categoryKey, const PsPjlNameSlot* names, std::int32_t count,
                   plist_t components, std::int32_t* pjlCounter, std::int32_t* psCounter);
// Fills the next free PJL or PS record (either may be null when none is left) from
// the description of `name` in `categoryKey`: 2 when it filled the PJL record, 1 the
// PS record, 3 neither.
int iStoreDetailFor2nd(const char* categoryKey, const char* name, plist_t components,
                       OptionRecord* nextPjl, OptionRecord* nextPs);
// Builds the record's syntax list from a "Syntax" array.
void vStoreDetailFor3rd(OptionRecord* record, plist_t syntaxArray);
// Stores element `index` of an "Argument" array into `slot` (empty when unusable).
void vStoreDetailFor4th(char* slot, plist_t array, std::size_t index);
// Fills `item` from element `index` of a "Complex" array.
void vStoreDetailFor5th(ComplexItem* item, plist_t complexArray, std::size_t index);
// Fills one slot per element of `array` (`slots` holds as many as the array has).
void vStoreDetailForEncodeTable(PsPjlNameSlot* slots, plist_t array);

// Release steps.
void vFreeDetail2nd(OptionRecord* record);
void vFreeDetail3rd(SyntaxEntry* entry);
void vFreeDetail5th(ComplexItem* item);

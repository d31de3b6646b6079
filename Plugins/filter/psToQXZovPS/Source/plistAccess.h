// Customization tables of the filter: which job options become job-ticket text and
// what text, read once per job from the model's FilterCustomize.plist.
//
// The tables are plain records over fixed name fields. Everything they point to is
// owned by the tables and released by ossFilterFreePsPjlTables; the built-in category
// table is static and never released.
#pragma once

#include "cf/CFLite.h"

#include <cstddef>
#include <cstdint>

// Name, keyword and value fields: up to 1024 bytes of UTF-8 and a terminating zero.
constexpr std::size_t kPsPjlNameField = 1025;
constexpr std::size_t kPsPjlMaxName = kPsPjlNameField - 1;
// Longest "String" template that is stored.
constexpr std::size_t kPsPjlMaxTemplate = 2048;

typedef char PsPjlNameSlot[kPsPjlNameField];

// One element of a "Complex" array: a template that applies when the option named
// by `item` has the value `value`.
struct ComplexItem {
    char item[kPsPjlNameField];
    char value[kPsPjlNameField];
    PsPjlNameSlot* arguments;  // argCount slots, or null
    std::int32_t argCount;
    char* templateText;  // zero-terminated, or null
};

// One element of "Syntax". `count` is the number of argument slots when "Argument"
// was read (its first kMaxTemplateArguments names: no template fills more), else the
// number of complex items, else 0.
struct SyntaxEntry {
    SyntaxEntry* next;
    SyntaxEntry* prev;
    std::int32_t count;
    char value[kPsPjlNameField];
    PsPjlNameSlot* arguments;   // count slots when "Argument" was read, else null
    char* templateText;         // "String", or null
    ComplexItem* complexItems;  // count items when "Complex" was read, else null
};

// One loaded option description.
struct OptionRecord {
    std::int32_t serial;
    char name[kPsPjlNameField];
    char dscKeyword[kPsPjlNameField];  // PS records only
    std::int32_t syntaxCount;
    SyntaxEntry* syntax;  // doubly linked, in "Syntax" order
};

// One row of a category table: a category of "PDL_Compornents" and the option names
// looked up in it, in order. `names` holds `count` names and then an empty slot; a
// row with a null key ends the table.
struct DictEntry {
    const char* key;
    const PsPjlNameSlot* names;
    std::int32_t count;
};

struct PsPjlTables {
    std::int32_t psCount;
    OptionRecord* psRecords;
    std::int32_t pjlCount;
    OptionRecord* pjlRecords;
    std::int32_t encodeCount;
    PsPjlNameSlot* encodeNames;
    std::int32_t desCount;
    PsPjlNameSlot* desNames;
    std::int32_t aesCount;
    PsPjlNameSlot* aesNames;
    bool embedEnabled;
    // The category table the load used: stDictEntries, or a table built from the
    // file's "Reserve" (then owned by these tables); null before a load and after
    // the release.
    const DictEntry* pstDictEntriesPlist;
};

// The tables of the running job. Written once by the driver's load, read-only after.
extern PsPjlTables ctrl1st;

// The budget of one table set. The tables are not the size of the file: every name
// the category table lists copies its option's whole description, and every element
// costs a fixed record of 1 to 2 KB however small it is written, so a file of a few
// dozen KB could ask for gigabytes. A file whose tables would exceed any of these
// limits is refused like an unreadable one. They lie far above what a model needs:
// the sample file of model 790 lists 9 names and makes 7 records with 15 syntax
// entries, 4 complex items, 12 argument names, 17 templates of 681 bytes in all and
// 6 type-list names; the built-in category table lists 72 names. At the limits the
// tables take about 22 MB, besides the category names' own text. docs/customization.md
// lists them for the makers of the files.
constexpr std::int32_t kPsPjlMaxListedNames = 2048;       // elements of the rows' name arrays
constexpr std::int32_t kPsPjlMaxRecords = 1024;           // PJL and PS records together
constexpr std::int32_t kPsPjlMaxSyntaxEntries = 4096;     // elements of "Syntax", all records
constexpr std::int32_t kPsPjlMaxComplexItems = 2048;      // elements of "Complex", all entries
constexpr std::int32_t kPsPjlMaxArguments = 4096;         // argument names kept, all templates
constexpr std::int32_t kPsPjlMaxTemplateBytes = 2 << 20;  // stored templates, each with its zero
constexpr std::int32_t kPsPjlMaxTypeListNames = 1024;     // the three type lists together

// Loads the customization file of `modelFolder` ("790") into `tables`, which must be
// zeroed or released. Returns 0 when the file has "PDL_Compornents" (the tables may
// still be empty), -1 otherwise, leaving `tables` zeroed. Parts of the wrong type or
// too long are skipped; a file whose tables would exceed the budget is refused (-1).
int ossFilterCreatePsPjlTables(PsPjlTables* tables, const char* modelFolder);

// Releases everything the load allocated and zeroes `tables`. Returns 0.
int ossFilterFreePsPjlTables(PsPjlTables* tables);

// Customization tables of the filter: which job options become job-ticket text and
// what text, read once per job from the model's FilterCustomize.plist.
//
// The tables own everything they hold, in strings and vectors; ossFilterFreePsPjlTables
// empties them. Every text they hold is as a C string reads it (up to the file's first
// zero byte, if it has one), so that c_str() and size() agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Names, keywords and values: up to 1024 bytes of UTF-8 (with a terminating zero, the
// 1025 bytes the readers' buffers hold).
constexpr std::size_t kPsPjlNameField = 1025;
constexpr std::size_t kPsPjlMaxName = kPsPjlNameField - 1;
// Longest "String" template that is stored.
constexpr std::size_t kPsPjlMaxTemplate = 2048;
// Arguments fetched for one template; further ones are ignored.
constexpr int kMaxTemplateArguments = 30;

// One element of a "Complex" array: a template that applies when the option named
// by `item` has the value `value`.
struct ComplexItem {
    std::string item;
    std::string value;
    std::vector<std::string> arguments;       // "Argument", when it was read
    std::optional<std::string> templateText;  // "String", read only beside "Argument"

    std::int32_t argCount() const { return static_cast<std::int32_t>(arguments.size()); }
};

// One element of "Syntax" (an element that is not a dictionary stays empty).
struct SyntaxEntry {
    std::string value;
    // "Argument", when it was read: its first kMaxTemplateArguments names (no template
    // fills more).
    std::vector<std::string> arguments;
    std::optional<std::string> templateText;  // "String", read only beside "Argument"
    std::vector<ComplexItem> complexItems;    // "Complex", read only without "Argument"

    // The number of argument names when "Argument" was read, else of complex items.
    std::int32_t count() const {
        return static_cast<std::int32_t>(arguments.size() + complexItems.size());
    }
};

// One loaded option description.
struct OptionRecord {
    std::int32_t serial = 0;
    std::string name;
    std::string dscKeyword;           // PS records only
    std::vector<SyntaxEntry> syntax;  // in "Syntax" order

    std::int32_t syntaxCount() const { return static_cast<std::int32_t>(syntax.size()); }
};

// One row of a category table: a category of "PDL_Compornents" and the option names
// looked up in it, in order.
struct DictEntry {
    std::string key;
    std::vector<std::string> names;

    std::int32_t count() const { return static_cast<std::int32_t>(names.size()); }
};

struct PsPjlTables {
    std::vector<OptionRecord> psRecords;   // in load order
    std::vector<OptionRecord> pjlRecords;  // in load order
    // "JobTicketEncodeType", "JobTicketDesType", "JobTicketAesType": one name an
    // element, empty where the element is not a string or too long.
    std::vector<std::string> encodeNames;
    std::vector<std::string> desNames;
    std::vector<std::string> aesNames;
    bool embedEnabled = false;
    // The category table the load used: none before a load and after the release,
    // the built-in one, or `reserveCategories`, built from the file's "Reserve".
    enum class Categories { kNone, kBuiltIn, kReserve } categories = Categories::kNone;
    std::vector<DictEntry> reserveCategories;

    std::int32_t psCount() const { return static_cast<std::int32_t>(psRecords.size()); }
    std::int32_t pjlCount() const { return static_cast<std::int32_t>(pjlRecords.size()); }
    std::int32_t encodeCount() const { return static_cast<std::int32_t>(encodeNames.size()); }
    std::int32_t desCount() const { return static_cast<std::int32_t>(desNames.size()); }
    std::int32_t aesCount() const { return static_cast<std::int32_t>(aesNames.size()); }
    // The rows of the category table the load used; null when none was.
    const std::vector<DictEntry>* pstDictEntriesPlist() const;
};

// The budget of one table set, checked while the tables are made: nothing is stored
// that the budget has not admitted. The tables are not the size of the file: every
// name the category table lists copies its option's whole description, so a file of
// a few dozen KB could ask for gigabytes. A file whose tables would exceed any of
// these limits is refused like an unreadable one. They lie far above what a model
// needs: the sample file of model 790 lists 9 names and makes 7 records with 15
// syntax entries, 4 complex items, 12 argument names, 17 templates of 681 bytes in
// all and 6 type-list names; the built-in category table lists 72 names. At the
// limits, with every text at its longest, the tables take about 21 MB, besides the
// category names' own text. docs/customization.md lists them for the makers of the
// files.
constexpr std::int32_t kPsPjlMaxListedNames = 2048;       // elements of the rows' name arrays
constexpr std::int32_t kPsPjlMaxRecords = 1024;           // PJL and PS records together
constexpr std::int32_t kPsPjlMaxSyntaxEntries = 4096;     // elements of "Syntax", all records
constexpr std::int32_t kPsPjlMaxComplexItems = 2048;      // elements of "Complex", all entries
constexpr std::int32_t kPsPjlMaxArguments = 4096;         // argument names kept, all templates
constexpr std::int32_t kPsPjlMaxTemplateBytes = 2 << 20;  // stored templates, each with its zero
constexpr std::int32_t kPsPjlMaxTypeListNames = 1024;     // the three type lists together

// Loads the customization file of `modelFolder` ("790"), under `root` (a prefix such
// as cf::RootPrefix() gives, "" for "/"), into `tables`, replacing what
// they held. Returns 0 when the file has "PDL_Compornents" (the tables may still be
// empty), -1 otherwise, leaving `tables` empty. Parts of the wrong type or too long
// are skipped; a file whose tables would exceed the budget is refused (-1).
int ossFilterCreatePsPjlTables(PsPjlTables* tables, const std::string& root,
                               const char* modelFolder);

// Empties `tables`. Returns 0.
int ossFilterFreePsPjlTables(PsPjlTables* tables);

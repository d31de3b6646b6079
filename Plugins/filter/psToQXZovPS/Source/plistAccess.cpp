#include "plistAccess.h"
#include "plistAccessInternal.h"

#include "CommonUtil.h"
#include "Filter_Debug.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace {

// "PP-Enable_01" to "PP-Enable_30".
std::vector<std::string> perPageNames() {
    std::vector<std::string> names;
    for (int k = 1; k <= 30; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "PP-Enable_%02d", k);
        names.emplace_back(name);
    }
    return names;
}

}  // namespace

// clang-format off
const std::vector<DictEntry> stDictEntries = {
    {"GENERAL", {"obrenta.printers.loginName", "JobNameType", "com.apple.print.JobInfo.PMJobName"}},
    {"Output", {"QXCollate", "Offset", "OutputMethod", "SendEMail", "QXAuthentication",
                "QXSection", "CertServerType", "CertServerNum"}},
    {"Finishing", {"ImageShift", "Chapter", "DivideOutput", "EdgeMatching"}},
    {"Tray", {}},
    {"Cover", {}},
    {"PerPage", perPageNames()},
    {"Image", {}},
    {"Stamp", {"CopyProtectSet",
               "DateTimeSet",
               "DtstpColorOption",
               "DtstpDateOption",
               "DtstpPageOption",
               "DtstpPositionOption",
               "DtstpTimeOption",
               "JimonCharacter",
               "JimonBackPatternOption",
               "JimonJobIDSet",
               "JimonDateTimeSet",
               "JimonModeHideOption",
               "JimonNumberingSet",
               "JimonPattern",
               "JimonTextSet",
               "PageColorOption",
               "PageNumberSet",
               "PagePositionOption",
               "HeaderFooterSet",
               "HFRecallOption",
               "HFPrintInHeaderSet",
               "HFPrintInFooterSet",
               "HFNumberingOption",
               "HFPageOption",
               "HFColorOption",
               "HeaderFooterStartNum",
               "HFNumberingOption_01"}},
};
// clang-format on

const std::vector<DictEntry>* PsPjlTables::pstDictEntriesPlist() const {
    switch (categories) {
        case Categories::kBuiltIn:
            return &stDictEntries;
        case Categories::kReserve:
            return &reserveCategories;
        case Categories::kNone:
            break;
    }
    return nullptr;
}

namespace {

constexpr char kCustomizePathHead[] = "/Library/Printers/OBRENTA/";
constexpr char kCustomizePathTail[] = "/Plist/FilterCustomize.plist";

enum PdlType { kPdlNone = 0, kPdlPs = 1, kPdlPjl = 2 };

// What the tables hold, counted against the limits while they are made. The first
// count that would pass its limit refuses the file: from then on every spend fails,
// so nothing more is stored, and the load gives up when it next looks.
class Budget {
public:
    enum Count {
        kListedNames,
        kRecords,
        kSyntaxEntries,
        kComplexItems,
        kArguments,
        kTemplateBytes,
        kTypeListNames,
        kCounts,
    };
    // Adds `n` to `count`; false, adding nothing, when that would pass its limit or
    // the file is refused already.
    bool spend(Count count, std::size_t n) {
        if (exceeded_ || n > static_cast<std::size_t>(kLimits[count] - used_[count])) {
            exceeded_ = true;
            return false;
        }
        used_[count] += static_cast<std::int32_t>(n);
        return true;
    }
    bool exceeded() const { return exceeded_; }

private:
    static constexpr std::int32_t kLimits[kCounts] = {
        kPsPjlMaxListedNames, kPsPjlMaxRecords,       kPsPjlMaxSyntaxEntries, kPsPjlMaxComplexItems,
        kPsPjlMaxArguments,   kPsPjlMaxTemplateBytes, kPsPjlMaxTypeListNames,
    };
    std::int32_t used_[kCounts] = {};
    bool exceeded_ = false;
};

// What the tables take at the limits with every text at its longest, beside the
// category names' own text: each listed name, record, entry, item, argument and
// type-list name with its texts, the rows, and the templates with the zero after each.
constexpr std::size_t kLongestName = sizeof(std::string) + kPsPjlNameField;
constexpr std::size_t kBudgetBytes =
    std::size_t{kPsPjlMaxListedNames} * (kLongestName + sizeof(DictEntry)) +
    std::size_t{kPsPjlMaxRecords} * (sizeof(OptionRecord) + 2 * kPsPjlNameField) +
    std::size_t{kPsPjlMaxSyntaxEntries} * (sizeof(SyntaxEntry) + kPsPjlNameField) +
    std::size_t{kPsPjlMaxComplexItems} * (sizeof(ComplexItem) + 2 * kPsPjlNameField) +
    (std::size_t{kPsPjlMaxArguments} + kPsPjlMaxTypeListNames) * kLongestName +
    std::size_t{kPsPjlMaxTemplateBytes};
static_assert(kBudgetBytes < 22'000'000, "the budget documented beside the limits");

// A string node as a C string reads it, when its UTF-8 form has at most `limit`
// bytes; none when it is not a string or is longer.
std::optional<std::string> textOf(plist_t node, std::size_t limit) {
    std::size_t len = 0;
    const char* bytes = cf::StringGetBytes(node, &len);
    if (bytes == nullptr || len > limit) return std::nullopt;
    return std::string(bytes, strnlen(bytes, len));
}

// A name field: the name, or empty when it is not a string or is too long.
std::string nameOf(plist_t node) { return textOf(node, kPsPjlMaxName).value_or(std::string()); }

// The bytes a stored "String" is charged: its UTF-8 length and a zero; 0 when it is
// not stored.
std::size_t templateCost(plist_t node) {
    std::size_t len = 0;
    if (cf::StringGetBytes(node, &len) == nullptr || len > kPsPjlMaxTemplate) return 0;
    return len + 1;
}

// Array elements as a 32-bit count (an array that large is not a settings file).
std::int32_t arrayCount(plist_t array) {
    std::size_t n = cf::ArrayGetCount(array);
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) return 0;
    return static_cast<std::int32_t>(n);
}

// The dictionary of option descriptions of one category, or null. The walk looks it
// up once a row: a category name may be long, and a row may list many names.
plist_t categoryOf(plist_t components, const std::string& categoryKey) {
    return CFDictionaryGetValueWithType(components, categoryKey.c_str(), cf::kKindDictionary);
}

// The option description of `name` in a category's dictionary, or null.
plist_t descriptionIn(plist_t category, const std::string& name) {
    if (name.empty()) return nullptr;
    return CFDictionaryGetValueWithType(category, name.c_str(), cf::kKindDictionary);
}

PdlType pdlTypeOf(plist_t description) {
    std::size_t len = 0;
    const char* type = cf::StringGetBytes(
        CFDictionaryGetValueWithType(description, "PDL_Type", cf::kKindString), &len);
    if (type == nullptr) return kPdlNone;
    if (len == 3 && std::memcmp(type, "PJL", 3) == 0) return kPdlPjl;
    if (len == 2 && std::memcmp(type, "PS", 2) == 0) return kPdlPs;
    return kPdlNone;
}

// "Serial" as a 32-bit signed number; out-of-range values saturate, which keeps
// them outside the serials the job header writes.
std::int32_t readSerial(plist_t description) {
    std::int64_t v = 0;
    if (!cf::NumberGetInt64(CFDictionaryGetValueWithType(description, "Serial", cf::kKindNumber),
                            &v))
        return 0;
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The argument names of an "Argument" array that are kept. A template fills at most
// kMaxTemplateArguments placeholders, so arguments beyond those can never be used.
std::int32_t keptArguments(plist_t argumentArray) {
    std::int32_t n = arrayCount(argumentArray);
    return n < kMaxTemplateArguments ? n : kMaxTemplateArguments;
}

// Stores element `index` of an "Argument" array into `slot` (empty when unusable).
void vStoreDetailFor4th(std::string* slot, plist_t array, std::size_t index) {
    *slot = nameOf(cf::ArrayGetValueAtIndex(array, index));
}

// The kept argument names of an element's "Argument" array and the "String" beside
// it (a syntax entry or a complex item alike), once the budget has admitted both.
void storeTemplate(plist_t element, plist_t argumentArray, Budget* budget,
                   std::vector<std::string>* arguments, std::optional<std::string>* templateText) {
    const std::int32_t kept = keptArguments(argumentArray);
    plist_t text = CFDictionaryGetValueWithType(element, "String", cf::kKindString);
    if (!budget->spend(Budget::kArguments, static_cast<std::size_t>(kept)) ||
        !budget->spend(Budget::kTemplateBytes, templateCost(text)))
        return;
    arguments->resize(static_cast<std::size_t>(kept));
    for (std::int32_t i = 0; i < kept; ++i)
        vStoreDetailFor4th(&(*arguments)[static_cast<std::size_t>(i)], argumentArray,
                           static_cast<std::size_t>(i));
    *templateText = textOf(text, kPsPjlMaxTemplate);
}

// Fills `item` from element `index` of a "Complex" array (an element that is not a
// dictionary leaves it empty).
void vStoreDetailFor5th(ComplexItem* item, plist_t complexArray, std::size_t index,
                        Budget* budget) {
    plist_t element = cf::ArrayGetValueAtIndex(complexArray, index);
    if (!cf::IsKind(element, cf::kKindDictionary)) return;
    item->item = nameOf(CFDictionaryGetValueWithType(element, "Item", cf::kKindString));
    item->value = nameOf(CFDictionaryGetValueWithType(element, "Value", cf::kKindString));
    plist_t arguments = CFDictionaryGetValueWithType(element, "Argument", cf::kKindArray);
    if (arguments != nullptr)
        storeTemplate(element, arguments, budget, &item->arguments, &item->templateText);
}

// Builds the record's syntax entries from a "Syntax" array: one entry an element,
// also for one that is not a dictionary, which stays empty.
void vStoreDetailFor3rd(OptionRecord* record, plist_t syntaxArray, Budget* budget) {
    const std::int32_t n = arrayCount(syntaxArray);
    if (!budget->spend(Budget::kSyntaxEntries, static_cast<std::size_t>(n))) return;
    record->syntax.resize(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n && !budget->exceeded(); ++i) {
        SyntaxEntry& entry = record->syntax[static_cast<std::size_t>(i)];
        plist_t element = cf::ArrayGetValueAtIndex(syntaxArray, static_cast<std::size_t>(i));
        if (!cf::IsKind(element, cf::kKindDictionary)) continue;
        entry.value = nameOf(CFDictionaryGetValueWithType(element, "Value", cf::kKindString));

        plist_t arguments = CFDictionaryGetValueWithType(element, "Argument", cf::kKindArray);
        if (arguments != nullptr) {
            storeTemplate(element, arguments, budget, &entry.arguments, &entry.templateText);
            continue;
        }
        plist_t complex = CFDictionaryGetValueWithType(element, "Complex", cf::kKindArray);
        const std::int32_t items = arrayCount(complex);
        if (!budget->spend(Budget::kComplexItems, static_cast<std::size_t>(items))) return;
        entry.complexItems.resize(static_cast<std::size_t>(items));
        for (std::int32_t k = 0; k < items && !budget->exceeded(); ++k)
            vStoreDetailFor5th(&entry.complexItems[static_cast<std::size_t>(k)], complex,
                               static_cast<std::size_t>(k), budget);
    }
}

// Adds the record of `name`, described in a category's dictionary, to the PJL or PS
// records: 2 when it made a PJL record, 1 a PS record, 3 none (no description, a PDL
// type other than "PJL" and "PS", or the budget refused it).
int iStoreDetailFor2nd(plist_t category, const std::string& name, Budget* budget,
                       PsPjlTables* tables) {
    plist_t description = descriptionIn(category, name);
    const PdlType type = pdlTypeOf(description);
    if (type == kPdlNone || !budget->spend(Budget::kRecords, 1)) return 3;
    OptionRecord& record =
        (type == kPdlPjl ? tables->pjlRecords : tables->psRecords).emplace_back();
    record.name = name;
    vStoreDetailFor3rd(&record, CFDictionaryGetValueWithType(description, "Syntax", cf::kKindArray),
                       budget);
    record.serial = readSerial(description);
    if (type == kPdlPjl) return 2;
    record.dscKeyword =
        nameOf(CFDictionaryGetValueWithType(description, "PS_DSC", cf::kKindString));
    return 1;
}

// A name element that a row keeps: a string of 1 to 1024 bytes that a C string reads
// as non-empty.
bool usableName(plist_t node) {
    std::size_t len = 0;
    const char* bytes = cf::StringGetBytes(node, &len);
    return bytes != nullptr && len > 0 && len <= kPsPjlMaxName && bytes[0] != '\0';
}

enum class RowResult { kRow, kNoNames, kRefused };

// The names of one "JobTicketName" array: every string element that fits a name, in
// order. kNoNames when none is usable; kRefused when the array passes the budget
// (every element counts, used or not, since every one is looked at).
RowResult buildNameRow(plist_t nameArray, Budget* budget, std::vector<std::string>* names) {
    const std::int32_t n = arrayCount(nameArray);
    if (!budget->spend(Budget::kListedNames, static_cast<std::size_t>(n)))
        return RowResult::kRefused;
    for (std::int32_t i = 0; i < n; ++i) {
        plist_t node = cf::ArrayGetValueAtIndex(nameArray, static_cast<std::size_t>(i));
        if (usableName(node)) names->push_back(nameOf(node));
    }
    return names->empty() ? RowResult::kNoNames : RowResult::kRow;
}

enum class TableResult { kBuiltIn, kReserve, kRefused };

// The category table of a "Reserve" dictionary into `rows`; kBuiltIn when it has no
// "PDEName" array. Rows follow "PDEName" up to the first category that has no usable
// names: that row would be empty, and an empty row ends the table. Every row lists at
// least one name, so the budget of names bounds the rows too.
TableResult buildCategoryTable(plist_t reserve, Budget* budget, std::vector<DictEntry>* rows) {
    plist_t pdeNames = CFDictionaryGetValueWithType(reserve, "PDEName", cf::kKindArray);
    if (pdeNames == nullptr) return TableResult::kBuiltIn;
    plist_t ticketNames =
        CFDictionaryGetValueWithType(reserve, "JobTicketName", cf::kKindDictionary);
    const std::int32_t n = arrayCount(pdeNames);
    for (std::int32_t i = 0; i < n; ++i) {
        DictEntry row;
        if (!cf::StringGetUTF8(cf::ArrayGetValueAtIndex(pdeNames, static_cast<std::size_t>(i)),
                               &row.key) ||
            row.key.find('\0') != std::string::npos)
            break;
        RowResult result =
            buildNameRow(CFDictionaryGetValueWithType(ticketNames, row.key.c_str(), cf::kKindArray),
                         budget, &row.names);
        if (result == RowResult::kRefused) return TableResult::kRefused;
        if (result == RowResult::kNoNames) break;
        rows->push_back(std::move(row));
    }
    return TableResult::kReserve;
}

// Fills one name per element of a type-list array.
void vStoreDetailForEncodeTable(std::vector<std::string>* names, plist_t array) {
    const auto n = static_cast<std::size_t>(arrayCount(array));
    names->reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        names->push_back(nameOf(cf::ArrayGetValueAtIndex(array, i)));
}

// The customization file's path under the root; false when the model folder cannot
// name one directory.
bool customizePath(const std::string& root, const char* modelFolder, std::string* path) {
    if (modelFolder == nullptr || modelFolder[0] == '\0' ||
        std::strchr(modelFolder, '/') != nullptr || std::strcmp(modelFolder, ".") == 0 ||
        std::strcmp(modelFolder, "..") == 0)
        return false;
    std::string absolute = kCustomizePathHead;
    absolute += modelFolder;
    absolute += kCustomizePathTail;
    *path = root + absolute;
    return true;
}

cf::Plist readCustomizeFile(const std::string& root, const char* modelFolder) {
    std::string path;
    if (!customizePath(root, modelFolder, &path)) {
        vDebugMessage("EntryPList: entryPListPath is invalid\n");
        return cf::Plist();
    }
    return MyPListCreateDictionaryFromPath(path.c_str());
}

// The load from a parsed customization file into empty tables, in one walk over the
// category table that charges the budget before it stores. -1 leaves the tables for
// the caller to empty.
int loadTables(PsPjlTables* tables, plist_t root) {
    plist_t components = CFDictionaryGetValueWithType(root, "PDL_Compornents", cf::kKindDictionary);
    if (components == nullptr) return -1;

    Budget budget;
    switch (buildCategoryTable(CFDictionaryGetValueWithType(root, "Reserve", cf::kKindDictionary),
                               &budget, &tables->reserveCategories)) {
        case TableResult::kRefused:
            return -1;
        case TableResult::kBuiltIn:
            tables->categories = PsPjlTables::Categories::kBuiltIn;
            break;
        case TableResult::kReserve:
            tables->categories = PsPjlTables::Categories::kReserve;
            break;
    }
    for (const DictEntry& row : *tables->pstDictEntriesPlist()) {
        plist_t category = categoryOf(components, row.key);
        if (category == nullptr) continue;
        for (const std::string& name : row.names) {
            iStoreDetailFor2nd(category, name, &budget, tables);
            if (budget.exceeded()) return -1;
        }
    }

    const std::pair<const char*, std::vector<std::string>*> typeLists[] = {
        {"JobTicketEncodeType", &tables->encodeNames},
        {"JobTicketDesType", &tables->desNames},
        {"JobTicketAesType", &tables->aesNames},
    };
    for (const auto& list : typeLists) {
        plist_t array = CFDictionaryGetValueWithType(root, list.first, cf::kKindArray);
        if (!budget.spend(Budget::kTypeListNames, static_cast<std::size_t>(arrayCount(array))))
            return -1;
        vStoreDetailForEncodeTable(list.second, array);
    }

    bool embed = false;
    if (cf::BooleanGetValue(CFDictionaryGetValueWithType(root, "PJLEmbedEnable", cf::kKindBoolean),
                            &embed))
        tables->embedEnabled = embed;
    return 0;
}

// The load into `tables`, which it empties first; a refused file, or memory that runs
// out, leaves them empty.
template <typename ReadRoot>
int loadRefusingWhole(PsPjlTables* tables, ReadRoot readRoot) {
    if (tables == nullptr) return -1;
    ossFilterFreePsPjlTables(tables);
    try {
        const cf::Plist root = readRoot();
        if (loadTables(tables, root.get()) == 0) return 0;
    } catch (const std::bad_alloc&) {
    }
    ossFilterFreePsPjlTables(tables);
    return -1;
}

}  // namespace

cf::Plist MyPListCreateDictionaryFromPath(const char* path) {
    return cf::PropertyListCreateFromFile(path);
}

CustomValue MyEntryPListCreateCustomDictionary(const std::string& root, const char* modelFolder,
                                               const char* key) {
    cf::Plist file = readCustomizeFile(root, modelFolder);
    plist_t value = CFDictionaryGetValueWithType(file.get(), key, 0);
    if (value == nullptr) return CustomValue();
    return CustomValue(std::move(file), value);
}

int ossFilterFreePsPjlTables(PsPjlTables* tables) {
    if (tables != nullptr) *tables = PsPjlTables{};
    return 0;
}

int ossFilterCreatePsPjlTables(PsPjlTables* tables, const std::string& root,
                               const char* modelFolder) {
    return loadRefusingWhole(tables,
                             [&root, modelFolder] { return readCustomizeFile(root, modelFolder); });
}

int ossFilterCreatePsPjlTablesFromData(PsPjlTables* tables, const char* data, std::size_t length) {
    return loadRefusingWhole(
        tables, [data, length] { return cf::PropertyListCreateFromData(data, length); });
}

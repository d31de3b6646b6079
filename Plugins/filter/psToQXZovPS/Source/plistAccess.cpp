#include "plistAccess.h"
#include "plistAccessInternal.h"

#include "CommonUtil.h"
#include "Filter_Debug.h"
#include "PJLUtil.h"
#include "cf/RootPath.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

PsPjlTables ctrl1st = {};

namespace {

// clang-format off
const PsPjlNameSlot stGeneralEntries[] = {
    "obrenta.printers.loginName",
    "JobNameType",
    "com.apple.print.JobInfo.PMJobName",
    "",
};

const PsPjlNameSlot stOutputEntries[] = {
    "QXCollate",        "Offset",  "OutputMethod",   "SendEMail",
    "QXAuthentication", "QXSection", "CertServerType", "CertServerNum",
    "",
};

const PsPjlNameSlot stFinishingEntries[] = {
    "ImageShift", "Chapter", "DivideOutput", "EdgeMatching", "",
};

const PsPjlNameSlot stTrayEntries[] = {""};
const PsPjlNameSlot stCoverEntries[] = {""};

const PsPjlNameSlot stPerPageEntries[] = {
    "PP-Enable_01", "PP-Enable_02", "PP-Enable_03", "PP-Enable_04", "PP-Enable_05",
    "PP-Enable_06", "PP-Enable_07", "PP-Enable_08", "PP-Enable_09", "PP-Enable_10",
    "PP-Enable_11", "PP-Enable_12", "PP-Enable_13", "PP-Enable_14", "PP-Enable_15",
    "PP-Enable_16", "PP-Enable_17", "PP-Enable_18", "PP-Enable_19", "PP-Enable_20",
    "PP-Enable_21", "PP-Enable_22", "PP-Enable_23", "PP-Enable_24", "PP-Enable_25",
    "PP-Enable_26", "PP-Enable_27", "PP-Enable_28", "PP-Enable_29", "PP-Enable_30",
    "",
};

const PsPjlNameSlot stImageEntries[] = {""};

const PsPjlNameSlot stStampEntries[] = {
    "CopyProtectSet",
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
    "HFNumberingOption_01",
    "",
};
// clang-format on

constexpr char kCustomizePathHead[] = "/Library/Printers/OBRENTA/";
constexpr char kCustomizePathTail[] = "/Plist/FilterCustomize.plist";

enum PdlType { kPdlNone = 0, kPdlPs = 1, kPdlPjl = 2 };

// Copies a string node into a name field when its UTF-8 form fits (at most 1024
// bytes); anything else leaves the field empty.
void storeName(char* field, plist_t node) {
    field[0] = '\0';
    std::size_t len = 0;
    const char* bytes = cf::StringGetBytes(node, &len);
    if (bytes == nullptr || len > kPsPjlMaxName) return;
    std::memcpy(field, bytes, len);
    field[len] = '\0';
}

// A heap copy of a "String" template, or null when absent, not a string or longer
// than 2048 bytes.
char* copyTemplate(plist_t node) {
    std::size_t len = 0;
    const char* bytes = cf::StringGetBytes(node, &len);
    if (bytes == nullptr || len > kPsPjlMaxTemplate) return nullptr;
    char* text = static_cast<char*>(std::malloc(len + 1));
    if (text == nullptr) return nullptr;
    std::memcpy(text, bytes, len);
    text[len] = '\0';
    return text;
}

// Array elements as a 32-bit count (an array that large is not a settings file).
std::int32_t arrayCount(plist_t array) {
    std::size_t n = cf::ArrayGetCount(array);
    if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2)) return 0;
    return static_cast<std::int32_t>(n);
}

PsPjlNameSlot* allocSlots(std::size_t n) {
    if (n == 0) return nullptr;
    return static_cast<PsPjlNameSlot*>(std::calloc(n, sizeof(PsPjlNameSlot)));
}

// The dictionary of option descriptions of one category, or null. The loops look it
// up once a row: a category name may be long, and a row may list many names.
plist_t categoryOf(plist_t components, const char* categoryKey) {
    if (categoryKey == nullptr) return nullptr;
    return CFDictionaryGetValueWithType(components, categoryKey, cf::kKindDictionary);
}

// The option description of `name` in a category's dictionary, or null.
plist_t descriptionIn(plist_t category, const char* name) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    return CFDictionaryGetValueWithType(category, name, cf::kKindDictionary);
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

// Fills the argument slots of an "Argument" array; false when they cannot be allocated.
bool storeArguments(plist_t argumentArray, PsPjlNameSlot** slots, std::int32_t* count) {
    std::int32_t kept = keptArguments(argumentArray);
    *slots = nullptr;
    *count = 0;
    if (kept == 0) return true;
    PsPjlNameSlot* s = allocSlots(static_cast<std::size_t>(kept));
    if (s == nullptr) return false;
    for (std::int32_t i = 0; i < kept; ++i)
        vStoreDetailFor4th(s[i], argumentArray, static_cast<std::size_t>(i));
    *slots = s;
    *count = kept;
    return true;
}

void freeCategoryTable(const DictEntry* table) {
    if (table == nullptr || table == stDictEntries) return;
    for (const DictEntry* row = table; row->key != nullptr; ++row) {
        std::free(const_cast<char*>(row->key));
        std::free(const_cast<PsPjlNameSlot*>(row->names));
    }
    std::free(const_cast<DictEntry*>(table));
}

// What a table set will hold, added up against the budget before anything is
// allocated. Every step of the measuring walk adds at least one unit to one of these
// counts, so the walk itself stops within the budget as well.
struct TableCost {
    std::int32_t listedNames = 0;
    std::int32_t records = 0;
    std::int32_t syntaxEntries = 0;
    std::int32_t complexItems = 0;
    std::int32_t arguments = 0;
    std::int32_t templateBytes = 0;
    std::int32_t typeListNames = 0;
};

// What the tables take at the limits, beside the category names' own text: every
// listed name and the empty slot after each row, the rows, records, entries, items,
// argument and type-list slots, and the templates with the zero after each.
constexpr std::size_t kBudgetBytes =
    2 * std::size_t{kPsPjlMaxListedNames} * sizeof(PsPjlNameSlot) +
    (std::size_t{kPsPjlMaxListedNames} + 2) * sizeof(DictEntry) +
    std::size_t{kPsPjlMaxRecords} * sizeof(OptionRecord) +
    std::size_t{kPsPjlMaxSyntaxEntries} * sizeof(SyntaxEntry) +
    std::size_t{kPsPjlMaxComplexItems} * sizeof(ComplexItem) +
    (std::size_t{kPsPjlMaxArguments} + kPsPjlMaxTypeListNames) * sizeof(PsPjlNameSlot) +
    std::size_t{kPsPjlMaxTemplateBytes};
static_assert(kBudgetBytes < 23'000'000, "the budget documented beside the limits");

// Adds `n` to `*total`; false, leaving it as it was, when that would pass `limit`.
bool spend(std::int32_t* total, std::size_t n, std::int32_t limit) {
    if (n > static_cast<std::size_t>(limit - *total)) return false;
    *total += static_cast<std::int32_t>(n);
    return true;
}

// The bytes copyTemplate allocates for a "String" node.
std::size_t templateBytes(plist_t node) {
    std::size_t len = 0;
    if (cf::StringGetBytes(node, &len) == nullptr || len > kPsPjlMaxTemplate) return 0;
    return len + 1;
}

// The argument names and the template that an element with an "Argument" array keeps
// (a syntax entry or a complex item alike).
bool spendTemplate(plist_t element, plist_t argumentArray, TableCost* cost) {
    return spend(&cost->arguments, static_cast<std::size_t>(keptArguments(argumentArray)),
                 kPsPjlMaxArguments) &&
           spend(&cost->templateBytes,
                 templateBytes(CFDictionaryGetValueWithType(element, "String", cf::kKindString)),
                 kPsPjlMaxTemplateBytes);
}

// One record made from `description`: what vStoreDetailFor3rd and vStoreDetailFor5th
// will store for it. Elements that are not dictionaries still cost their entry or item.
bool spendRecord(plist_t description, TableCost* cost) {
    if (!spend(&cost->records, 1, kPsPjlMaxRecords)) return false;
    plist_t syntax = CFDictionaryGetValueWithType(description, "Syntax", cf::kKindArray);
    std::int32_t entries = arrayCount(syntax);
    if (!spend(&cost->syntaxEntries, static_cast<std::size_t>(entries), kPsPjlMaxSyntaxEntries))
        return false;
    for (std::int32_t i = 0; i < entries; ++i) {
        plist_t element = cf::ArrayGetValueAtIndex(syntax, static_cast<std::size_t>(i));
        if (!cf::IsKind(element, cf::kKindDictionary)) continue;
        plist_t arguments = CFDictionaryGetValueWithType(element, "Argument", cf::kKindArray);
        if (arguments != nullptr) {
            if (!spendTemplate(element, arguments, cost)) return false;
            continue;
        }
        plist_t complex = CFDictionaryGetValueWithType(element, "Complex", cf::kKindArray);
        std::int32_t items = arrayCount(complex);
        if (!spend(&cost->complexItems, static_cast<std::size_t>(items), kPsPjlMaxComplexItems))
            return false;
        for (std::int32_t k = 0; k < items; ++k) {
            plist_t item = cf::ArrayGetValueAtIndex(complex, static_cast<std::size_t>(k));
            plist_t itemArguments = CFDictionaryGetValueWithType(item, "Argument", cf::kKindArray);
            if (itemArguments != nullptr && !spendTemplate(item, itemArguments, cost)) return false;
        }
    }
    return true;
}

// Whether the records the category table makes, and the type lists, stay within the
// budget. Walks the names as the storing pass does and stops at the first limit passed.
bool recordsWithinBudget(plist_t root, plist_t components, const DictEntry* categories,
                         TableCost* cost) {
    for (const DictEntry* row = categories; row->key != nullptr; ++row) {
        plist_t category = categoryOf(components, row->key);
        if (category == nullptr) continue;
        for (std::int32_t i = 0; i < row->count && row->names[i][0] != '\0'; ++i) {
            plist_t description = descriptionIn(category, row->names[i]);
            if (pdlTypeOf(description) == kPdlNone) continue;
            if (!spendRecord(description, cost)) return false;
        }
    }
    for (const char* key : {"JobTicketEncodeType", "JobTicketDesType", "JobTicketAesType"}) {
        std::int32_t n = arrayCount(CFDictionaryGetValueWithType(root, key, cf::kKindArray));
        if (!spend(&cost->typeListNames, static_cast<std::size_t>(n), kPsPjlMaxTypeListNames))
            return false;
    }
    return true;
}

// A name element that storeName keeps as a non-empty name.
bool usableName(plist_t node) {
    std::size_t len = 0;
    const char* bytes = cf::StringGetBytes(node, &len);
    return bytes != nullptr && len > 0 && len <= kPsPjlMaxName && bytes[0] != '\0';
}

enum class RowResult { kRow, kNoNames, kRefused };

// The names of one "JobTicketName" array: every string element that fits a slot, in
// order, followed by an empty slot. kNoNames when none is usable; kRefused when the
// array passes the budget (every element counts, used or not, since every one is
// looked at) or its slots cannot be allocated.
RowResult buildNameRow(plist_t nameArray, TableCost* cost, PsPjlNameSlot** row,
                       std::int32_t* count) {
    *row = nullptr;
    *count = 0;
    std::int32_t n = arrayCount(nameArray);
    if (!spend(&cost->listedNames, static_cast<std::size_t>(n), kPsPjlMaxListedNames))
        return RowResult::kRefused;
    std::int32_t used = 0;
    for (std::int32_t i = 0; i < n; ++i)
        if (usableName(cf::ArrayGetValueAtIndex(nameArray, static_cast<std::size_t>(i)))) ++used;
    if (used == 0) return RowResult::kNoNames;
    PsPjlNameSlot* slots = allocSlots(static_cast<std::size_t>(used) + 1);
    if (slots == nullptr) return RowResult::kRefused;
    std::int32_t next = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        plist_t node = cf::ArrayGetValueAtIndex(nameArray, static_cast<std::size_t>(i));
        if (usableName(node)) storeName(slots[next++], node);
    }
    *row = slots;
    *count = used;
    return RowResult::kRow;
}

// The category table of a "Reserve" dictionary, or null when it has no "PDEName"
// array. Rows follow "PDEName" up to the first category that has no usable names:
// that row would be empty, and an empty row ends the table. *refused is set (and the
// rows built so far returned for release) when the names pass the budget or memory
// runs out.
DictEntry* buildCategoryTable(plist_t reserve, TableCost* cost, bool* refused) {
    *refused = false;
    plist_t pdeNames = CFDictionaryGetValueWithType(reserve, "PDEName", cf::kKindArray);
    if (pdeNames == nullptr) return nullptr;
    plist_t ticketNames =
        CFDictionaryGetValueWithType(reserve, "JobTicketName", cf::kKindDictionary);
    std::int32_t n = arrayCount(pdeNames);
    // Every row lists at least one name, so the budget of names bounds the rows too.
    if (n > kPsPjlMaxListedNames) n = kPsPjlMaxListedNames + 1;
    DictEntry* rows =
        static_cast<DictEntry*>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(DictEntry)));
    if (rows == nullptr) {
        *refused = true;
        return nullptr;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        std::string key;
        if (!cf::StringGetUTF8(cf::ArrayGetValueAtIndex(pdeNames, static_cast<std::size_t>(i)),
                               &key) ||
            key.find('\0') != std::string::npos)
            break;
        PsPjlNameSlot* names = nullptr;
        std::int32_t count = 0;
        RowResult result =
            buildNameRow(CFDictionaryGetValueWithType(ticketNames, key.c_str(), cf::kKindArray),
                         cost, &names, &count);
        if (result == RowResult::kNoNames) break;
        char* keyCopy =
            result == RowResult::kRow ? static_cast<char*>(std::malloc(key.size() + 1)) : nullptr;
        if (keyCopy == nullptr) {
            std::free(names);
            *refused = true;
            break;
        }
        std::memcpy(keyCopy, key.c_str(), key.size() + 1);
        rows[i].key = keyCopy;
        rows[i].names = names;
        rows[i].count = count;
    }
    return rows;
}

void freeRecords(OptionRecord* records, std::int32_t count) {
    if (records == nullptr) return;
    for (std::int32_t i = 0; i < count; ++i) vFreeDetail2nd(&records[i]);
    std::free(records);
}

// A fresh name list from one of the type-list arrays; empty when absent or empty.
void loadNameList(plist_t root, const char* key, PsPjlNameSlot** slots, std::int32_t* count) {
    *slots = nullptr;
    *count = 0;
    plist_t array = CFDictionaryGetValueWithType(root, key, cf::kKindArray);
    std::int32_t n = arrayCount(array);
    if (n == 0) return;
    PsPjlNameSlot* s = allocSlots(static_cast<std::size_t>(n));
    if (s == nullptr) return;
    vStoreDetailForEncodeTable(s, array);
    *slots = s;
    *count = n;
}

// The customization file's path under the root; false when the model folder cannot
// name one directory.
bool customizePath(const char* modelFolder, std::string* path) {
    if (modelFolder == nullptr || modelFolder[0] == '\0' ||
        std::strchr(modelFolder, '/') != nullptr || std::strcmp(modelFolder, ".") == 0 ||
        std::strcmp(modelFolder, "..") == 0)
        return false;
    std::string absolute = kCustomizePathHead;
    absolute += modelFolder;
    absolute += kCustomizePathTail;
    *path = cf::RootedPath(absolute.c_str());
    return true;
}

cf::Plist readCustomizeFile(const char* modelFolder) {
    std::string path;
    if (!customizePath(modelFolder, &path)) {
        vDebugMessage("EntryPList: entryPListPath is invalid\n");
        return cf::Plist();
    }
    return MyPListCreateDictionaryFromPath(path.c_str());
}

}  // namespace

const DictEntry stDictEntries[] = {
    {"GENERAL", stGeneralEntries, 3},
    {"Output", stOutputEntries, 8},
    {"Finishing", stFinishingEntries, 4},
    {"Tray", stTrayEntries, 0},
    {"Cover", stCoverEntries, 0},
    {"PerPage", stPerPageEntries, 30},
    {"Image", stImageEntries, 0},
    {"Stamp", stStampEntries, 27},
    {nullptr, nullptr, 0},
};

cf::Plist MyPListCreateDictionaryFromPath(const char* path) {
    return cf::PropertyListCreateFromFile(path);
}

CustomValue MyEntryPListCreateCustomDictionary(const char* modelFolder, const char* key) {
    cf::Plist root = readCustomizeFile(modelFolder);
    plist_t value = CFDictionaryGetValueWithType(root.get(), key, 0);
    if (value == nullptr) return CustomValue();
    return CustomValue(std::move(root), value);
}

void ossCountItems(const char* categoryKey, const PsPjlNameSlot* names, std::int32_t count,
                   plist_t components, std::int32_t* pjlCounter, std::int32_t* psCounter) {
    if (names == nullptr) return;
    plist_t category = categoryOf(components, categoryKey);
    if (category == nullptr) return;
    for (std::int32_t i = 0; i < count && names[i][0] != '\0'; ++i) {
        switch (pdlTypeOf(descriptionIn(category, names[i]))) {
            case kPdlPjl:
                ++*pjlCounter;
                break;
            case kPdlPs:
                ++*psCounter;
                break;
            case kPdlNone:
                break;
        }
    }
}

namespace {

// iStoreDetailFor2nd once the description has been looked up.
int storeRecord(plist_t description, const char* name, OptionRecord* nextPjl,
                OptionRecord* nextPs) {
    PdlType type = pdlTypeOf(description);
    OptionRecord* record = nullptr;
    if (type == kPdlPjl) record = nextPjl;
    if (type == kPdlPs) record = nextPs;
    if (record == nullptr) return 3;

    std::size_t nameLen = std::strlen(name);
    if (nameLen <= kPsPjlMaxName) std::memcpy(record->name, name, nameLen + 1);
    vStoreDetailFor3rd(record, CFDictionaryGetValueWithType(description, "Syntax", cf::kKindArray));
    record->serial = readSerial(description);
    if (type == kPdlPs) {
        storeName(record->dscKeyword,
                  CFDictionaryGetValueWithType(description, "PS_DSC", cf::kKindString));
        return 1;
    }
    return 2;
}

}  // namespace

int iStoreDetailFor2nd(const char* categoryKey, const char* name, plist_t components,
                       OptionRecord* nextPjl, OptionRecord* nextPs) {
    return storeRecord(descriptionIn(categoryOf(components, categoryKey), name), name, nextPjl,
                       nextPs);
}

void vStoreDetailFor3rd(OptionRecord* record, plist_t syntaxArray) {
    record->syntaxCount = 0;
    record->syntax = nullptr;
    std::int32_t n = arrayCount(syntaxArray);
    SyntaxEntry* tail = nullptr;
    for (std::int32_t i = 0; i < n; ++i) {
        SyntaxEntry* entry = static_cast<SyntaxEntry*>(std::calloc(1, sizeof(SyntaxEntry)));
        if (entry == nullptr) break;
        entry->prev = tail;
        if (tail != nullptr)
            tail->next = entry;
        else
            record->syntax = entry;
        tail = entry;
        ++record->syntaxCount;

        plist_t element = cf::ArrayGetValueAtIndex(syntaxArray, static_cast<std::size_t>(i));
        if (!cf::IsKind(element, cf::kKindDictionary)) continue;  // stays empty
        storeName(entry->value, CFDictionaryGetValueWithType(element, "Value", cf::kKindString));

        plist_t arguments = CFDictionaryGetValueWithType(element, "Argument", cf::kKindArray);
        if (arguments != nullptr) {
            char* text =
                copyTemplate(CFDictionaryGetValueWithType(element, "String", cf::kKindString));
            // Without its argument names a template would come out unfilled: drop both.
            if (!storeArguments(arguments, &entry->arguments, &entry->count)) {
                std::free(text);
                text = nullptr;
            }
            entry->templateText = text;
            continue;
        }
        plist_t complex = CFDictionaryGetValueWithType(element, "Complex", cf::kKindArray);
        std::int32_t items = arrayCount(complex);
        if (items == 0) continue;
        entry->complexItems = static_cast<ComplexItem*>(
            std::calloc(static_cast<std::size_t>(items), sizeof(ComplexItem)));
        if (entry->complexItems == nullptr) continue;
        entry->count = items;
        for (std::int32_t k = 0; k < items; ++k)
            vStoreDetailFor5th(&entry->complexItems[k], complex, static_cast<std::size_t>(k));
    }
}

void vStoreDetailFor4th(char* slot, plist_t array, std::size_t index) {
    storeName(slot, cf::ArrayGetValueAtIndex(array, index));
}

void vStoreDetailFor5th(ComplexItem* item, plist_t complexArray, std::size_t index) {
    plist_t element = cf::ArrayGetValueAtIndex(complexArray, index);
    if (!cf::IsKind(element, cf::kKindDictionary)) return;  // stays empty
    storeName(item->item, CFDictionaryGetValueWithType(element, "Item", cf::kKindString));
    storeName(item->value, CFDictionaryGetValueWithType(element, "Value", cf::kKindString));
    plist_t arguments = CFDictionaryGetValueWithType(element, "Argument", cf::kKindArray);
    if (arguments == nullptr) return;
    if (!storeArguments(arguments, &item->arguments, &item->argCount)) return;
    item->templateText =
        copyTemplate(CFDictionaryGetValueWithType(element, "String", cf::kKindString));
}

void vStoreDetailForEncodeTable(PsPjlNameSlot* slots, plist_t array) {
    std::size_t n = cf::ArrayGetCount(array);
    for (std::size_t i = 0; i < n; ++i) storeName(slots[i], cf::ArrayGetValueAtIndex(array, i));
}

void vFreeDetail5th(ComplexItem* item) {
    if (item == nullptr) return;
    std::free(item->arguments);
    std::free(item->templateText);
    item->arguments = nullptr;
    item->templateText = nullptr;
    item->argCount = 0;
}

void vFreeDetail3rd(SyntaxEntry* entry) {
    if (entry == nullptr) return;
    std::free(entry->templateText);
    std::free(entry->arguments);
    if (entry->complexItems != nullptr) {
        for (std::int32_t k = 0; k < entry->count; ++k) vFreeDetail5th(&entry->complexItems[k]);
        std::free(entry->complexItems);
    }
    entry->templateText = nullptr;
    entry->arguments = nullptr;
    entry->complexItems = nullptr;
    entry->count = 0;
}

void vFreeDetail2nd(OptionRecord* record) {
    if (record == nullptr) return;
    SyntaxEntry* entry = record->syntax;
    while (entry != nullptr) {
        SyntaxEntry* next = entry->next;
        vFreeDetail3rd(entry);
        std::free(entry);
        entry = next;
    }
    record->syntax = nullptr;
    record->syntaxCount = 0;
}

int ossFilterFreePsPjlTables(PsPjlTables* tables) {
    if (tables == nullptr) return 0;
    freeRecords(tables->pjlRecords, tables->pjlCount);
    freeRecords(tables->psRecords, tables->psCount);
    std::free(tables->encodeNames);
    std::free(tables->desNames);
    std::free(tables->aesNames);
    freeCategoryTable(tables->pstDictEntriesPlist);
    *tables = PsPjlTables{};
    return 0;
}

namespace {

// The load from a parsed customization file; `tables` is released before it starts.
int loadTables(PsPjlTables* tables, const cf::Plist& root) {
    plist_t components =
        CFDictionaryGetValueWithType(root.get(), "PDL_Compornents", cf::kKindDictionary);
    if (components == nullptr) return -1;

    // Nothing below allocates more than the budget has admitted: the category table
    // is measured while it is built, the records and type lists before the storing pass.
    TableCost cost;
    bool refused = false;
    DictEntry* fromReserve = buildCategoryTable(
        CFDictionaryGetValueWithType(root.get(), "Reserve", cf::kKindDictionary), &cost, &refused);
    if (refused) {
        freeCategoryTable(fromReserve);
        return -1;
    }
    const DictEntry* categories = fromReserve != nullptr ? fromReserve : stDictEntries;
    tables->pstDictEntriesPlist = categories;
    if (!recordsWithinBudget(root.get(), components, categories, &cost)) {
        ossFilterFreePsPjlTables(tables);
        return -1;
    }

    std::int32_t pjlCount = 0;
    std::int32_t psCount = 0;
    for (const DictEntry* row = categories; row->key != nullptr; ++row)
        ossCountItems(row->key, row->names, row->count, components, &pjlCount, &psCount);

    if (pjlCount > 0) {
        tables->pjlRecords = static_cast<OptionRecord*>(
            std::calloc(static_cast<std::size_t>(pjlCount), sizeof(OptionRecord)));
    }
    if (psCount > 0) {
        tables->psRecords = static_cast<OptionRecord*>(
            std::calloc(static_cast<std::size_t>(psCount), sizeof(OptionRecord)));
    }
    if ((pjlCount > 0 && tables->pjlRecords == nullptr) ||
        (psCount > 0 && tables->psRecords == nullptr)) {
        ossFilterFreePsPjlTables(tables);
        return -1;
    }

    // The counts grow as records are filled, so a release at any point frees exactly
    // what has been stored.
    for (const DictEntry* row = categories; row->key != nullptr; ++row) {
        plist_t category = categoryOf(components, row->key);
        if (category == nullptr) continue;
        for (std::int32_t i = 0; i < row->count && row->names[i][0] != '\0'; ++i) {
            OptionRecord* nextPjl =
                tables->pjlCount < pjlCount ? &tables->pjlRecords[tables->pjlCount] : nullptr;
            OptionRecord* nextPs =
                tables->psCount < psCount ? &tables->psRecords[tables->psCount] : nullptr;
            int filled =
                storeRecord(descriptionIn(category, row->names[i]), row->names[i], nextPjl, nextPs);
            if (filled == 2) ++tables->pjlCount;
            if (filled == 1) ++tables->psCount;
        }
    }

    loadNameList(root.get(), "JobTicketEncodeType", &tables->encodeNames, &tables->encodeCount);
    loadNameList(root.get(), "JobTicketDesType", &tables->desNames, &tables->desCount);
    loadNameList(root.get(), "JobTicketAesType", &tables->aesNames, &tables->aesCount);

    bool embed = false;
    if (cf::BooleanGetValue(
            CFDictionaryGetValueWithType(root.get(), "PJLEmbedEnable", cf::kKindBoolean), &embed))
        tables->embedEnabled = embed;
    return 0;
}

}  // namespace

int ossFilterCreatePsPjlTables(PsPjlTables* tables, const char* modelFolder) {
    if (tables == nullptr) return -1;
    // A second load replaces the first instead of leaking it.
    ossFilterFreePsPjlTables(tables);
    return loadTables(tables, readCustomizeFile(modelFolder));
}

int ossFilterCreatePsPjlTablesFromData(PsPjlTables* tables, const char* data, std::size_t length) {
    if (tables == nullptr) return -1;
    ossFilterFreePsPjlTables(tables);
    return loadTables(tables, cf::PropertyListCreateFromData(data, length));
}

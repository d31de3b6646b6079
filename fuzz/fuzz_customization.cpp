// libFuzzer target: the customization loader on arbitrary property-list bytes (XML or
// binary), then the job-ticket writer over whatever tables it loaded.
//
// Whatever the bytes, the load ends with 0 or -1; refused bytes leave the tables
// zeroed; loaded tables are well formed (list links, counts, terminated fields) and
// within the budget; the writer composes from them without touching anything it
// does not own; the release frees everything (LeakSanitizer watches).
// fuzz-link: filtercore
// fuzz-seeds: fuzz/corpus/fuzz_customization examples/FilterCustomize.plist
// fuzz-seeds: tests/ticket/fixtures/collate-jobname-offset.plist
// fuzz-options: -max_len=16384
#include "PJLUtil.h"
#include "PS_DSC.h"
#include "plistAccessInternal.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_customization: %s\n", what);
    std::abort();
}

bool terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

void checkSlots(const PsPjlNameSlot* slots, std::int32_t count) {
    require(count >= 0, "negative slot count");
    require(count == 0 || slots != nullptr, "a count without slots");
    for (std::int32_t i = 0; i < count; ++i)
        require(terminated(slots[i], kPsPjlNameField), "unterminated name slot");
}

void checkTemplate(const char* text) {
    if (text != nullptr)
        require(std::strlen(text) <= kPsPjlMaxTemplate, "template longer than stored ones");
}

struct Totals {
    std::int64_t entries = 0;
    std::int64_t items = 0;
    std::int64_t arguments = 0;
};

void checkRecord(const OptionRecord& r, Totals* totals) {
    require(terminated(r.name, kPsPjlNameField), "unterminated record name");
    require(terminated(r.dscKeyword, kPsPjlNameField), "unterminated keyword");
    std::int32_t seen = 0;
    const SyntaxEntry* prev = nullptr;
    for (const SyntaxEntry* e = r.syntax; e != nullptr; e = e->next, ++seen) {
        require(e->prev == prev, "broken prev link");
        require(seen < r.syntaxCount, "list longer than syntaxCount");
        prev = e;
        require(terminated(e->value, kPsPjlNameField), "unterminated entry value");
        require(e->arguments == nullptr || e->complexItems == nullptr, "arguments and items");
        checkTemplate(e->templateText);
        if (e->arguments != nullptr) {
            require(e->count > 0 && e->count <= kMaxTemplateArguments, "argument count");
            checkSlots(e->arguments, e->count);
            totals->arguments += e->count;
        }
        if (e->complexItems != nullptr) {
            require(e->count > 0, "complex count");
            totals->items += e->count;
            for (std::int32_t k = 0; k < e->count; ++k) {
                const ComplexItem& c = e->complexItems[k];
                require(terminated(c.item, kPsPjlNameField), "unterminated item");
                require(terminated(c.value, kPsPjlNameField), "unterminated item value");
                require(c.argCount <= kMaxTemplateArguments, "item argument count");
                checkSlots(c.arguments, c.argCount);
                checkTemplate(c.templateText);
                totals->arguments += c.argCount;
            }
        }
    }
    require(seen == r.syntaxCount, "syntaxCount differs from the list");
    totals->entries += seen;
}

void checkTables(const PsPjlTables& t) {
    require(t.pjlCount >= 0 && t.psCount >= 0, "negative record count");
    require(t.pjlCount + t.psCount <= kPsPjlMaxRecords, "records past the budget");
    Totals totals;
    for (std::int32_t i = 0; i < t.pjlCount; ++i) checkRecord(t.pjlRecords[i], &totals);
    for (std::int32_t i = 0; i < t.psCount; ++i) checkRecord(t.psRecords[i], &totals);
    require(totals.entries <= kPsPjlMaxSyntaxEntries, "syntax entries past the budget");
    require(totals.items <= kPsPjlMaxComplexItems, "complex items past the budget");
    require(totals.arguments <= kPsPjlMaxArguments, "arguments past the budget");
    checkSlots(t.encodeNames, t.encodeCount);
    checkSlots(t.desNames, t.desCount);
    checkSlots(t.aesNames, t.aesCount);
    require(t.encodeCount + t.desCount + t.aesCount <= kPsPjlMaxTypeListNames,
            "type lists past the budget");
    require(t.pstDictEntriesPlist != nullptr, "loaded tables without a category table");
}

bool isZeroed(const PsPjlTables& t) {
    return t.psCount == 0 && t.psRecords == nullptr && t.pjlCount == 0 && t.pjlRecords == nullptr &&
           t.encodeCount == 0 && t.encodeNames == nullptr && t.desCount == 0 &&
           t.desNames == nullptr && t.aesCount == 0 && t.aesNames == nullptr && !t.embedEnabled &&
           t.pstDictEntriesPlist == nullptr;
}

// The job's options, freed at the end of the input.
class Options {
public:
    Options() = default;
    ~Options() { cupsFreeOptions(count_, options_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    // Adds a non-empty name (a bounded number of them: cupsAddOption is linear).
    void add(const char* name, const char* value) {
        if (name[0] == '\0' || count_ >= kMaxOptions) return;
        count_ = cupsAddOption(name, value, count_, &options_);
    }
    int count() const { return count_; }
    cups_option_t* get() const { return options_; }

private:
    static constexpr int kMaxOptions = 256;
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// Options that make the tables write: each record's option set to the value of one of
// its entries, and every argument and complex item named by the tables given a value
// from the file itself (which exercises the hex decoders on arbitrary text).
void addOptionsFor(const OptionRecord& r, std::size_t pick, Options* options) {
    const SyntaxEntry* chosen = r.syntax;
    for (std::size_t i = 0; chosen != nullptr && chosen->next != nullptr && i < pick; ++i)
        chosen = chosen->next;
    options->add(r.name, chosen != nullptr ? chosen->value : "1");
    for (const SyntaxEntry* e = r.syntax; e != nullptr; e = e->next) {
        if (e->arguments != nullptr)
            for (std::int32_t k = 0; k < e->count; ++k)
                options->add(e->arguments[k], e->value[0] ? e->value : e->arguments[k]);
        if (e->complexItems != nullptr) {
            for (std::int32_t k = 0; k < e->count; ++k) {
                const ComplexItem& c = e->complexItems[k];
                options->add(c.item, c.value);
                for (std::int32_t a = 0; a < c.argCount; ++a)
                    options->add(c.arguments[a], c.value[0] ? c.value : c.arguments[a]);
            }
        }
    }
}

FILE* sink() {
    static FILE* devNull = std::fopen("/dev/null", "w");
    return devNull;
}

void writeTicket(PsPjlTables* t, std::size_t pick) {
    Options options;
    for (std::int32_t i = 0; i < t->pjlCount; ++i) addOptionsFor(t->pjlRecords[i], pick, &options);
    for (std::int32_t i = 0; i < t->psCount; ++i) addOptionsFor(t->psRecords[i], pick, &options);
    WritePJLHeader_TypeGeneral(nullptr, options.count(), options.get(), sink(), t);
    for (std::int32_t i = 0; i < t->psCount && i < 16; ++i) {
        std::string line = "%%BeginFeature: *";
        line += t->psRecords[i].dscKeyword;
        line += " x\n";
        char keyword[kDscKeywordBuffer] = {};
        if (bJudgementPsDscEntries(line.c_str(), keyword, t))
            iWritePS_DscEntry(options.count(), options.get(), sink(), keyword, t);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (sink() == nullptr) return 0;
    PsPjlTables t{};
    int rc = ossFilterCreatePsPjlTablesFromData(&t, reinterpret_cast<const char*>(data), size);
    require(rc == 0 || rc == -1, "load result other than 0 or -1");
    if (rc == -1) {
        require(isZeroed(t), "refused load left tables behind");
        return 0;
    }
    checkTables(t);
    // Which entry's value each record's option takes: from the input, so that the
    // fuzzer can steer the writer through the entries.
    writeTicket(&t, size > 0 ? data[size - 1] % 4 : 0);
    require(ossFilterFreePsPjlTables(&t) == 0, "release result");
    require(isZeroed(t), "release left tables behind");
    return 0;
}

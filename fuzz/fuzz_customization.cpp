// libFuzzer target: the customization loader on arbitrary property-list bytes (XML or
// binary), then the job-ticket writer over whatever tables it loaded.
//
// Whatever the bytes, the load ends with 0 or -1; refused bytes leave the tables
// empty; loaded tables are well formed (texts within their fields and without zero
// bytes, arguments or complex items, at most 30 arguments) and within the budget; the
// writer composes from them without touching anything it does not own; the release
// frees everything (LeakSanitizer watches).
// fuzz-link: filtercore
// fuzz-seeds: fuzz/corpus/fuzz_customization examples/FilterCustomize.plist
// fuzz-seeds: tests/ticket/fixtures/collate-jobname-offset.plist
// fuzz-options: -max_len=16384
#include "PJLUtil.h"
#include "PS_DSC.h"
#include "plistAccessInternal.h"

#include <cups/cups.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz_customization: %s\n", what);
    std::abort();
}

// What the writers rely on in every text of the tables: no longer than its field and
// read whole as a C string.
void checkText(const std::string& text, std::size_t limit, const char* what) {
    require(text.size() <= limit, what);
    require(text.find('\0') == std::string::npos, "a zero byte in a text");
}

void checkNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) checkText(name, kPsPjlMaxName, "name past its field");
}

void checkTemplate(const std::optional<std::string>& text) {
    if (text) checkText(*text, kPsPjlMaxTemplate, "template longer than stored ones");
}

struct Totals {
    std::int64_t entries = 0;
    std::int64_t items = 0;
    std::int64_t arguments = 0;
};

void checkRecord(const OptionRecord& r, Totals* totals) {
    checkText(r.name, kPsPjlMaxName, "record name past its field");
    checkText(r.dscKeyword, kPsPjlMaxName, "keyword past its field");
    for (const SyntaxEntry& e : r.syntax) {
        checkText(e.value, kPsPjlMaxName, "entry value past its field");
        require(e.arguments.empty() || e.complexItems.empty(), "arguments and items");
        require(e.arguments.size() <= static_cast<std::size_t>(kMaxTemplateArguments),
                "argument count");
        checkNames(e.arguments);
        checkTemplate(e.templateText);
        totals->arguments += static_cast<std::int64_t>(e.arguments.size());
        totals->items += static_cast<std::int64_t>(e.complexItems.size());
        for (const ComplexItem& c : e.complexItems) {
            checkText(c.item, kPsPjlMaxName, "item past its field");
            checkText(c.value, kPsPjlMaxName, "item value past its field");
            require(c.argCount() <= kMaxTemplateArguments, "item argument count");
            checkNames(c.arguments);
            checkTemplate(c.templateText);
            totals->arguments += c.argCount();
        }
    }
    totals->entries += r.syntaxCount();
}

void checkTables(const PsPjlTables& t) {
    require(t.pjlCount() + t.psCount() <= kPsPjlMaxRecords, "records past the budget");
    Totals totals;
    for (const OptionRecord& r : t.pjlRecords) checkRecord(r, &totals);
    for (const OptionRecord& r : t.psRecords) checkRecord(r, &totals);
    require(totals.entries <= kPsPjlMaxSyntaxEntries, "syntax entries past the budget");
    require(totals.items <= kPsPjlMaxComplexItems, "complex items past the budget");
    require(totals.arguments <= kPsPjlMaxArguments, "arguments past the budget");
    checkNames(t.encodeNames);
    checkNames(t.desNames);
    checkNames(t.aesNames);
    require(t.encodeCount() + t.desCount() + t.aesCount() <= kPsPjlMaxTypeListNames,
            "type lists past the budget");
    require(t.pstDictEntriesPlist() != nullptr, "loaded tables without a category table");
}

bool isZeroed(const PsPjlTables& t) {
    return t.psRecords.empty() && t.pjlRecords.empty() && t.encodeNames.empty() &&
           t.desNames.empty() && t.aesNames.empty() && !t.embedEnabled &&
           t.pstDictEntriesPlist() == nullptr && t.reserveCategories.empty();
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
    const SyntaxEntry* chosen =
        r.syntax.empty() ? nullptr : &r.syntax[std::min(pick, r.syntax.size() - 1)];
    options->add(r.name.c_str(), chosen != nullptr ? chosen->value.c_str() : "1");
    for (const SyntaxEntry& e : r.syntax) {
        for (const std::string& a : e.arguments)
            options->add(a.c_str(), !e.value.empty() ? e.value.c_str() : a.c_str());
        for (const ComplexItem& c : e.complexItems) {
            options->add(c.item.c_str(), c.value.c_str());
            for (const std::string& a : c.arguments)
                options->add(a.c_str(), !c.value.empty() ? c.value.c_str() : a.c_str());
        }
    }
}

FILE* sink() {
    static FILE* devNull = std::fopen("/dev/null", "w");
    return devNull;
}

void writeTicket(PsPjlTables* t, std::size_t pick) {
    Options options;
    for (const OptionRecord& r : t->pjlRecords) addOptionsFor(r, pick, &options);
    for (const OptionRecord& r : t->psRecords) addOptionsFor(r, pick, &options);
    WritePJLHeader_TypeGeneral(options.count(), options.get(), sink(), t);
    for (std::int32_t i = 0; i < t->psCount() && i < 16; ++i) {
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

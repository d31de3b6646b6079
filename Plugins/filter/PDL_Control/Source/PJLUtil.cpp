#include "PJLUtil.h"

#include "JobTicketAccess.h"
#include "JobTicketDecode.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr char kLoginNameOption[] = "obrenta.printers.loginName";
constexpr char kJobOwnerOption[] = "com.apple.print.JobInfo.PMJobOwner";
constexpr int kMaxSerial = 999;

// The option value as syntax entries compare it.
const char* normalisedValue(const char* value) {
    // Only the option side is normalised, so an entry has to spell these values in lower case: the
    // option value "True" selects an entry "true" but not an entry "True".
    if (std::strcmp(value, "True") == 0) return "true";
    if (std::strcmp(value, "False") == 0) return "false";
    return value;
}

bool valueSelects(const char* entryValue, const char* optionValue) {
    const char* norm = normalisedValue(optionValue);
    // The length of the raw value also fits the normalised one, since both spellings are equally
    // long. Comparing lengths first keeps "A4" from selecting an entry "A4R".
    std::size_t len = std::strlen(optionValue);
    return strnlen(entryValue, kPsPjlNameField) == len && std::memcmp(entryValue, norm, len) == 0;
}

// Appends `len` bytes to the line; false when the line would exceed its limit.
bool append(char* line, std::size_t* used, const char* bytes, std::size_t len) {
    // *used never passes kMaxComposedLine, so this subtraction cannot wrap.
    if (len > kMaxComposedLine - *used) return false;
    std::memcpy(line + *used, bytes, len);
    *used += len;
    return true;
}

// Whether the placeholder at `hole` lies between the double quotes of a PJL line of
// the template: the text of its line before it holds "@PJL" and an odd number of
// quotes.
bool quotedInPjlLine(const char* rewritten, const char* hole) {
    const char* lineStart = hole;
    while (lineStart > rewritten && lineStart[-1] != '\n') --lineStart;
    const std::string_view before(lineStart, static_cast<std::size_t>(hole - lineStart));
    if (before.find("@PJL") == std::string_view::npos) return false;
    std::size_t quotes = 0;
    for (char c : before) quotes += c == '"';
    return quotes % 2 == 1;
}

// Appends a value placed inside a PJL string without what would end the string
// early or reach the printer as a control: double quotes, C0 controls, DEL, and the
// C1 controls U+0080 to U+009F as UTF-8 writes them (C2 80 to C2 9F; the same bytes
// inside another character's sequence stay). False when the line would exceed its
// limit.
bool appendQuoted(char* line, std::size_t* used, const char* bytes, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c < 0x20 || c == 0x7f) continue;
        if (c == 0xc2 && i + 1 < len) {
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                ++i;
                continue;
            }
        }
        if (!append(line, used, bytes + i, 1)) return false;
    }
    return true;
}

// The next placeholder "%s" at or after `from` that no backslash precedes; null when
// the template runs out.
const char* nextPlaceholder(const char* rewritten, const char* from) {
    for (const char* p = std::strstr(from, "%s"); p != nullptr; p = std::strstr(p + 1, "%s")) {
        // The test for the buffer start must come first, or p[-1] would read before the buffer. A
        // skipped placeholder stays in the line as plain text, its backslash included.
        if (p == rewritten || p[-1] != '\\') return p;
    }
    return nullptr;
}

// Fetches the arguments, fills the template and writes the line. The line is
// written only when complete.
int composeAndWrite(const PsPjlTables* tables, const std::optional<std::string>& storedTemplate,
                    const std::vector<std::string>& arguments, int count, bool ownerFallback,
                    int numOptions, cups_option_t* options, FILE* out) {
    const char* templateText = storedTemplate ? storedTemplate->c_str() : nullptr;
    if (templateText == nullptr || templateText[0] == '\0') return -1;
    if (count < 0 || static_cast<std::size_t>(count) > arguments.size()) return -1;
    int n = count < kMaxTemplateArguments ? count : kMaxTemplateArguments;

    ValueRecord values[kMaxTemplateArguments];
    std::memset(values, 0, sizeof(ValueRecord) * static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const char* argument = arguments[static_cast<std::size_t>(k)].c_str();
        if (bWrappedCupsGetOption(tables, argument, numOptions, options, &values[k])) continue;
        if (ownerFallback && std::strcmp(argument, kLoginNameOption) == 0 &&
            bWrappedCupsGetOption(tables, kJobOwnerOption, numOptions, options, &values[k]))
            continue;
        return -1;
    }

    std::size_t templateLen = strnlen(templateText, kPsPjlMaxTemplate);
    char rewritten[kPsPjlMaxTemplate + 1];
    vSwapArgument(templateText, rewritten, templateLen);

    char line[kMaxComposedLine + 1];
    std::memset(line, 0, sizeof line);
    std::size_t used = 0;
    if (n == 0) {
        // Nothing fills this template: "%%" is the only sequence that changes.
        for (const char* p = rewritten; *p != '\0'; ++p) {
            if (p[0] == '%' && p[1] == '%') ++p;
            if (!append(line, &used, p, 1)) return -1;
        }
    } else {
        const char* from = rewritten;
        for (int k = 0; k < n; ++k) {
            const char* hole = nextPlaceholder(rewritten, from);
            if (hole == nullptr) return -1;
            if (!append(line, &used, from, static_cast<std::size_t>(hole - from))) return -1;
            const auto len = static_cast<std::size_t>(values[k].length);
            // Decoded bytes used as they are (the DES list) are binary and pass whole.
            const bool quoted =
                values[k].kind != kValueHexBytes && quotedInPjlLine(rewritten, hole);
            if (!(quoted ? appendQuoted(line, &used, values[k].text, len)
                         : append(line, &used, values[k].text, len)))
                return -1;
            from = hole + 2;
        }
        if (!append(line, &used, from, std::strlen(from))) return -1;
    }

    fwrite_unlocked(line, 1, used, out);
    return 0;
}

}  // namespace

// At most two digits are consumed: "%12" becomes "%s", while "%123" becomes "%s3". "%%1" stays as
// it is, because its second percent sign has one before it.
void vSwapArgument(const char* templateText, char* output, std::size_t length) {
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t o = 0;
    std::size_t i = 0;
    while (i < length) {
        char c = templateText[i];
        if (c == '\\' && i + 1 < length && templateText[i + 1] == 'n') {
            output[o++] = '\n';
            i += 2;
        } else if (c == '%' && i + 1 < length && isDigit(templateText[i + 1]) &&
                   !(i > 0 && templateText[i - 1] == '%')) {
            output[o++] = '%';
            output[o++] = 's';
            i += 2;
            if (i < length && isDigit(templateText[i])) ++i;
        } else {
            output[o++] = c;
            ++i;
        }
    }
    output[o] = '\0';
}

int iCreatePjlGeneral(PsPjlTables* tables, SyntaxEntry* entry, int numOptions,
                      cups_option_t* options, FILE* out, int count) {
    if (entry == nullptr) return -1;
    return composeAndWrite(tables, entry->templateText, entry->arguments, count, true, numOptions,
                           options, out);
}

int iCreateComplexPjlGeneral(PsPjlTables* tables, ComplexItem* item, int numOptions,
                             cups_option_t* options, FILE* out, int argCount) {
    if (item == nullptr) return -1;
    return composeAndWrite(tables, item->templateText, item->arguments, argCount, false, numOptions,
                           options, out);
}

int iCreatePjlDetailCounted(PsPjlTables* tables, int syntaxCount, const char* value,
                            SyntaxEntry* first, int numOptions, cups_option_t* options, FILE* out,
                            int* written) {
    int dummy = 0;
    if (written == nullptr) written = &dummy;
    if (syntaxCount <= 0 || first == nullptr || value == nullptr) return -1;
    if (syntaxCount == 1) {
        int r = iCreatePjlGeneral(tables, first, numOptions, options, out, first->count());
        if (r == 0) ++*written;
        return r;
    }
    int result = -1;
    for (SyntaxEntry* entry = first; entry != first + syntaxCount; ++entry) {
        if (!valueSelects(entry->value.c_str(), value)) continue;
        if (entry->templateText) {
            result = iCreatePjlGeneral(tables, entry, numOptions, options, out, entry->count());
            if (result == 0) ++*written;
            continue;
        }
        for (ComplexItem& complexItem : entry->complexItems) {
            ComplexItem* item = &complexItem;
            const char* itemValue = cupsGetOption(item->item.c_str(), numOptions, options);
            if (itemValue == nullptr || !valueSelects(item->value.c_str(), itemValue)) continue;
            result =
                iCreateComplexPjlGeneral(tables, item, numOptions, options, out, item->argCount());
            if (result == 0) ++*written;
            break;
        }
    }
    return result;
}

int iCreatePjlDetail(PsPjlTables* tables, int syntaxCount, const char* value, SyntaxEntry* first,
                     int numOptions, cups_option_t* options, FILE* out) {
    return iCreatePjlDetailCounted(tables, syntaxCount, value, first, numOptions, options, out,
                                   nullptr);
}

void WritePJLHeader_TypeGeneral(int numOptions, cups_option_t* options, FILE* out,
                                PsPjlTables* tables) {
    if (tables == nullptr || tables->pjlRecords.empty()) return;
    for (int serial = 0; serial <= kMaxSerial; ++serial) {
        for (OptionRecord& pjlRecord : tables->pjlRecords) {
            OptionRecord* record = &pjlRecord;
            if (record->serial != serial) continue;
            const char* value = cupsGetOption(record->name.c_str(), numOptions, options);
            if (value == nullptr) continue;
            iCreatePjlDetail(tables, record->syntaxCount(), value, record->syntax.data(),
                             numOptions, options, out);
        }
    }
}

#include "PS_DSC.h"

#include "PJLUtil.h"

#include <cstring>

int bJudgementPsDscEntries(const char* line, char* keyword, PsPjlTables* tables) {
    if (line == nullptr || keyword == nullptr || tables == nullptr || tables->psRecords.empty())
        return 0;
    // "*" + keyword + " " + zero.
    char pattern[kPsPjlNameField + 2];
    for (const OptionRecord& record : tables->psRecords) {
        const char* dsc = record.dscKeyword.c_str();
        std::size_t len = strnlen(dsc, kPsPjlMaxName);
        if (len == 0) continue;
        pattern[0] = '*';
        std::memcpy(pattern + 1, dsc, len);
        pattern[len + 1] = ' ';
        pattern[len + 2] = '\0';
        if (std::strstr(line, pattern) == nullptr) continue;
        std::memcpy(keyword, dsc, len);
        keyword[len] = '\0';
        return 1;
    }
    return 0;
}

int iWritePS_DscEntry(int numOptions, cups_option_t* options, FILE* out, char* keyword,
                      PsPjlTables* tables) {
    if (keyword == nullptr || tables == nullptr || tables->psRecords.empty()) return -1;
    std::size_t len = strnlen(keyword, kDscKeywordBuffer);
    if (len == 0 || len > kPsPjlMaxName) return -1;
    int written = 0;
    for (OptionRecord& psRecord : tables->psRecords) {
        OptionRecord* record = &psRecord;
        if (strnlen(record->dscKeyword.c_str(), kPsPjlNameField) != len ||
            std::memcmp(record->dscKeyword.c_str(), keyword, len) != 0)
            continue;
        const char* value = cupsGetOption(record->name.c_str(), numOptions, options);
        if (value == nullptr) break;
        iCreatePjlDetailCounted(tables, record->syntaxCount(), value, record->syntax.data(),
                                numOptions, options, out, &written);
    }
    return written > 0 ? 0 : -1;
}

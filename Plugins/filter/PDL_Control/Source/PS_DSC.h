// Feature sections of the document whose PostScript body the customization tables
// replace: recognising the "%%BeginFeature:" comment and writing the replacement.
#pragma once

#include "plistAccess.h"

#include <cups/cups.h>

#include <cstdio>

// Size of the caller's keyword buffer.
constexpr std::size_t kDscKeywordBuffer = 1025;

// 1 when `line` (searched up to its first zero byte) contains "*" + the feature
// keyword of a PS record + " "; the first such record in table order wins and its
// keyword is copied, zero-terminated, into `keyword` (kDscKeywordBuffer bytes).
// 0 otherwise, leaving `keyword` as it was. Records without a keyword never match.
// Allocates nothing.
int bJudgementPsDscEntries(const char* line, char* keyword, PsPjlTables* tables);

// Writes the replacement body for `keyword`: every PS record with that keyword, in
// table order, applied to the value of its own option; the first record whose option
// the job lacks ends the walk. Returns 0 when at least one line was written, -1 when
// nothing was written (the caller then keeps the section's own body).
int iWritePS_DscEntry(int numOptions, cups_option_t* options, FILE* out, char* keyword,
                      PsPjlTables* tables);

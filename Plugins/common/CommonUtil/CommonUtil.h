// Code shared by the filter and the service.
#pragma once

#include "cf/CFLite.h"

// Decimal number at the start of `text`: a "-" as the very first character makes it
// negative, digits accumulate, the first other character ends it; no digit gives 0
// (so a leading blank or "+" gives 0). Null gives 0. Saturates at the int range.
int str2num(const char* text);

// The system's product version, read once from the system version file and kept
// for the process; null (and tried again next time) while it cannot be read.
const char* GetSystemVersionStr();

// The property list stored in the file at `path` (XML or binary), or empty.
cf::Plist CreateDictionaryFromPath(const char* path);

// Compares the first three dot-separated components of two versions numerically
// (a missing component counts as "0"): -1, 0 or 1; 0 when either is null.
int CompareVersionStr(const char* a, const char* b);

// True on a system older than 10.5.0 (an unreadable version counts as newer).
bool bIsPre105System();

// Value of `key` in `dict` when it is of the given kind (1 dictionary, 2 array,
// 3 string, 4 URL, 5 number, 6 boolean; any other kind accepts every value).
// Borrowed from the dictionary; null when absent, of another kind, or when the
// dictionary is null, not a dictionary or empty.
plist_t CFDictionaryGetValueWithType(plist_t dict, const char* key, int kind);
// Stores that value through `value` and returns whether it is non-null; false with
// nothing stored when `value` is null.
bool CFDictionaryGetValueIfPresentWithType(plist_t dict, const char* key, plist_t* value, int kind);

// Values that fill job-ticket templates: fetched from the job's options, joined from
// continuation options or page-number series, normalised and hex-decoded by the
// customization file's type lists.
#pragma once

#include "plistAccess.h"

#include <cups/cups.h>

#include <cstddef>
#include <cstdint>

constexpr std::size_t kValueTextSize = 1028;

enum ValueKind : std::int32_t {
    kValuePlain = 0,
    kValueHexText = 1,   // decoded, used up to its first zero byte
    kValueHexBytes = 2,  // decoded, every byte used (zero bytes included)
    kValueHexUpper = 3,  // decoded and written back as upper-case hexadecimal
};

// One fetched value: `length` bytes of `text` are inserted into a template.
struct ValueRecord {
    std::int32_t kind;
    std::int32_t length;
    char text[kValueTextSize];
};

// The secure-print PIN (QXHoldPassword) as the PPD's text field takes it, in bytes:
// what the printer takes as a job's PIN.
constexpr std::size_t kHoldPinMinBytes = 1;
constexpr std::size_t kHoldPinMaxBytes = 32;

// Fetches the value of the option `name` into `record`:
//  - the option itself, else its continuation options name#01, name#02, ... joined
//    up to the first missing or empty one;
//  - "com.apple.print.JobInfo.PMJobName" in Unicode normalization form C when that
//    fits 1024 bytes;
//  - for "PageNumber" without a value: PageNumber_1 ... PageNumber_n joined with ","
//    (n from "PageNumberCount"), always stored plain;
//  - decoded as the type lists of `tables` say (see ValueKind);
//  - for an option that the PPD also offers as a text field (QXHoldPassword): the
//    field's text as a print dialog hands it over, "Custom.TEXT" (prefix in any
//    case), is taken as TEXT hex-encoded would be; TEXT outside the field's limits
//    counts as no value, and so does the PPD's choice for none, "None".
// Returns false when there is no value, or when the value would not fit `text` with
// its terminating zero (joined continuations longer than 4095 bytes and page series
// longer than 2047 bytes count as no value too); `record` is then left untouched.
// Allocates nothing.
bool bWrappedCupsGetOption(const PsPjlTables* tables, const char* name, int numOptions,
                           cups_option_t* options, ValueRecord* record);

// Whether `name` is in encodeNames / desNames / aesNames (same length, same bytes).
bool bEncodeType(const PsPjlTables* tables, const char* name);
bool bEncodeDesType(const PsPjlTables* tables, const char* name);
bool bEncodeAesType(const PsPjlTables* tables, const char* name);

// Replaces record->text by the upper-case hexadecimal form ("%02X") of `count`
// bytes; the text must have room for 2 * count + 1 bytes, else nothing changes.
void vHex2Ascii(ValueRecord* record, const unsigned char* bytes, std::size_t count);

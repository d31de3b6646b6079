#include "JobTicketDecode.h"

#include "CommonUtil.h"
#include "QXCStringDecode.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kJobNameOption[] = "com.apple.print.JobInfo.PMJobName";
constexpr char kPageNumberOption[] = "PageNumber";
constexpr char kPageNumberCountOption[] = "PageNumberCount";

// Joined continuation values and page-number series, terminating zero included.
constexpr std::size_t kJoinedCapacity = 4096;
constexpr std::size_t kPageSeriesCapacity = 2048;
// A job name in form C is used when it fits a name field.
constexpr std::size_t kNfcMaxBytes = 1024;
// Code points of a decomposed job name whose form C fits kNfcMaxBytes: no character
// decomposes into more than 1.5 code points per byte of its UTF-8 form.
constexpr utf8proc_ssize_t kNfcCodePoints = 2048;

bool inList(const std::vector<std::string>& names, const char* name) {
    if (names.empty() || name == nullptr) return false;
    std::size_t len = std::strlen(name);
    if (len > kPsPjlMaxName) return false;
    for (const std::string& listed : names) {
        if (strnlen(listed.c_str(), kPsPjlNameField) == len &&
            std::memcmp(listed.c_str(), name, len) == 0)
            return true;
    }
    return false;
}

enum class Join { kNone, kFound, kTooLong };

// Joins name#01, name#02, ... into `out` up to the first missing or empty one.
Join joinContinuation(const char* name, int numOptions, cups_option_t* options, char* out) {
    std::size_t used = 0;
    out[0] = '\0';
    char key[kPsPjlNameField + 16];
    for (int k = 1; k < 1000000; ++k) {
        int n = std::snprintf(key, sizeof key, "%s#%02d", name, k);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof key) break;
        const char* part = cupsGetOption(key, numOptions, options);
        if (part == nullptr || part[0] == '\0') break;
        std::size_t len = std::strlen(part);
        if (len > kJoinedCapacity - 1 - used) return Join::kTooLong;
        std::memcpy(out + used, part, len);
        used += len;
        out[used] = '\0';
    }
    return used > 0 ? Join::kFound : Join::kNone;
}

// PageNumber_1 ... PageNumber_n joined with ","; false when any is missing, n is
// below 1 or the series does not fit.
bool joinPageSeries(int numOptions, cups_option_t* options, char* out) {
    const char* countText = cupsGetOption(kPageNumberCountOption, numOptions, options);
    if (countText == nullptr) return false;
    // The count is a 16-bit signed number: keep the low 16 bits with their sign.
    int count = str2num(countText) & 0xffff;
    if (count >= 0x8000) count -= 0x10000;
    if (count < 1) return false;
    std::size_t used = 0;
    out[0] = '\0';
    char key[32];
    for (int k = 1; k <= count; ++k) {
        std::snprintf(key, sizeof key, "%s_%d", kPageNumberOption, k);
        const char* part = cupsGetOption(key, numOptions, options);
        if (part == nullptr) return false;
        std::size_t len = std::strlen(part);
        std::size_t need = len + (k > 1 ? 1 : 0);
        if (need > kPageSeriesCapacity - 1 - used) return false;
        if (k > 1) out[used++] = ',';
        std::memcpy(out + used, part, len);
        used += len;
        out[used] = '\0';
    }
    return true;
}

// `value` in normalization form C into `out` (kNfcMaxBytes + 1 bytes); false when it
// is not valid UTF-8 or its form C does not fit.
bool toNfc(const char* value, char* out) {
    utf8proc_int32_t codePoints[kNfcCodePoints];
    const auto opts = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
    std::size_t len = std::strlen(value);
    utf8proc_ssize_t n = utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(value),
                                            static_cast<utf8proc_ssize_t>(len), codePoints,
                                            kNfcCodePoints - 1, opts);
    // Re-encoding in place needs one byte beyond the code points.
    if (n < 0 || n > kNfcCodePoints - 1) return false;
    n = utf8proc_reencode(codePoints, n, opts);
    if (n < 0 || static_cast<std::size_t>(n) > kNfcMaxBytes) return false;
    std::memcpy(out, codePoints, static_cast<std::size_t>(n));
    out[n] = '\0';
    return true;
}

// A value is written into a line of PJL or PostScript as it is: a line end or an ESC
// in it would end that line early and start a command of the value's own (a job
// title can carry a line feed). Such a value counts as absent, so its line is left
// out, like any other line that cannot be completed.
bool breaksItsLine(const char* text, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        if (text[i] == '\n' || text[i] == '\r' || text[i] == '\033') return true;
    return false;
}

// Stores `len` bytes of `value` into `record` as the type lists say; false, with the
// record untouched, when the stored text would not fit or would break its line.
// Decoded bytes used as they are (the DES list) are binary by design and pass whole.
bool storeValue(const PsPjlTables* tables, const char* name, const char* value, std::size_t len,
                bool plainOnly, ValueRecord* record) {
    if (plainOnly || !bEncodeType(tables, name)) {
        if (len + 1 > kValueTextSize || breaksItsLine(value, len)) return false;
        std::memcpy(record->text, value, len);
        record->text[len] = '\0';
        record->kind = kValuePlain;
        record->length = static_cast<std::int32_t>(len);
        return true;
    }
    std::size_t half = len / 2;
    if (bEncodeDesType(tables, name)) {
        if (half + 1 > kValueTextSize) return false;
        std::memset(record->text, 0, half + 1);  // an odd length decodes nothing
        QXCStringDecode(value, record->text, len);
        record->kind = kValueHexBytes;
        record->length = static_cast<std::int32_t>(half);
        return true;
    }
    if (bEncodeAesType(tables, name)) {
        // Every hexadecimal character stays in the text: an odd count rounds up.
        std::size_t bytes = (len + 1) / 2;
        if (2 * bytes + 1 > kValueTextSize) return false;
        unsigned char decoded[kValueTextSize] = {};
        QXCStringDecode(value, reinterpret_cast<char*>(decoded), len);
        vHex2Ascii(record, decoded, bytes);
        record->kind = kValueHexUpper;
        record->length = static_cast<std::int32_t>(len);
        return true;
    }
    if (half + 1 > kValueTextSize) return false;
    char decodedText[kValueTextSize] = {};
    QXCStringDecode(value, decodedText, len);
    std::size_t textLen = strnlen(decodedText, half);
    if (breaksItsLine(decodedText, textLen)) return false;
    std::memcpy(record->text, decodedText, half + 1);
    record->kind = kValueHexText;
    record->length = static_cast<std::int32_t>(textLen);
    return true;
}

// Options that the PPD also offers as a custom text field. A print dialog hands the
// field over as typed, "Custom.TEXT" (CUPS takes the prefix in any case), where the
// driver's home platform hands the same value hex-encoded; and the option's own
// choice "None" stands for no value. Neither can be mistaken for a hex-encoded value:
// "u" and "N" are no hexadecimal digits. The limits are the field's, in bytes.
struct TypedOption {
    const char* name;
    std::size_t minBytes;
    std::size_t maxBytes;
};
constexpr TypedOption kTypedOptions[] = {
    {"QXHoldPassword", kHoldPinMinBytes, kHoldPinMaxBytes},
};
constexpr std::size_t kTypedMaxBytes = kHoldPinMaxBytes;  // the hex form's buffer
constexpr bool typedFieldsFit() {
    for (const TypedOption& t : kTypedOptions)
        if (t.maxBytes > kTypedMaxBytes || 2 * t.maxBytes + 1 > kValueTextSize) return false;
    return true;
}
static_assert(typedFieldsFit(), "a text field longer than its hex form's buffer");
constexpr char kCustomPrefix[] = "Custom.";
constexpr std::size_t kCustomPrefixLength = sizeof kCustomPrefix - 1;
constexpr char kNoValueChoice[] = "None";

const TypedOption* typedOption(const char* name) {
    for (const TypedOption& t : kTypedOptions)
        if (std::strcmp(t.name, name) == 0) return &t;
    return nullptr;
}

// Whether the first `len` bytes of `text` are `ascii` in any case of its letters, as
// CUPS compares choice names (ASCII only, whatever the locale).
bool startsWithAnyCase(const char* text, const char* ascii, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(ascii[i]);
        if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b) return false;  // also ends at the end of `text`
    }
    return true;
}

// Stores the typed `text` of a text field exactly as its hex-encoded form would be
// stored (the type lists decide, as for any value); false when the text is outside
// the field's limits.
bool storeTyped(const PsPjlTables* tables, const TypedOption& field, const char* text,
                ValueRecord* record) {
    std::size_t len = strnlen(text, field.maxBytes + 1);
    if (len < field.minBytes || len > field.maxBytes) return false;
    if (!bEncodeType(tables, field.name))
        return storeValue(tables, field.name, text, len, false, record);
    static const char kDigits[] = "0123456789ABCDEF";
    char hex[2 * kTypedMaxBytes + 1];
    for (std::size_t i = 0; i < len; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        hex[2 * i] = kDigits[byte >> 4];
        hex[2 * i + 1] = kDigits[byte & 0x0f];
    }
    hex[2 * len] = '\0';
    return storeValue(tables, field.name, hex, 2 * len, false, record);
}

}  // namespace

bool bEncodeType(const PsPjlTables* tables, const char* name) {
    return tables != nullptr && inList(tables->encodeNames, name);
}

bool bEncodeDesType(const PsPjlTables* tables, const char* name) {
    return tables != nullptr && inList(tables->desNames, name);
}

bool bEncodeAesType(const PsPjlTables* tables, const char* name) {
    return tables != nullptr && inList(tables->aesNames, name);
}

void vHex2Ascii(ValueRecord* record, const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (record == nullptr || bytes == nullptr || 2 * count + 1 > kValueTextSize) return;
    for (std::size_t i = 0; i < count; ++i) {
        record->text[2 * i] = kDigits[bytes[i] >> 4];
        record->text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    record->text[2 * count] = '\0';
}

bool bWrappedCupsGetOption(const PsPjlTables* tables, const char* name, int numOptions,
                           cups_option_t* options, ValueRecord* record) {
    if (name == nullptr || record == nullptr) return false;
    char joined[kJoinedCapacity];
    const char* value = cupsGetOption(name, numOptions, options);
    if (value == nullptr) {
        switch (joinContinuation(name, numOptions, options, joined)) {
            case Join::kFound:
                value = joined;
                break;
            case Join::kTooLong:
                return false;
            case Join::kNone:
                break;
        }
    }

    char composed[kNfcMaxBytes + 1];
    if (value != nullptr && std::strcmp(name, kJobNameOption) == 0 && toNfc(value, composed))
        value = composed;

    if (value != nullptr) {
        if (const TypedOption* field = typedOption(name)) {
            if (startsWithAnyCase(value, kCustomPrefix, kCustomPrefixLength))
                return storeTyped(tables, *field, value + kCustomPrefixLength, record);
            if (startsWithAnyCase(value, kNoValueChoice, sizeof kNoValueChoice)) return false;
        }
        return storeValue(tables, name, value, std::strlen(value), false, record);
    }

    if (std::strcmp(name, kPageNumberOption) != 0) return false;
    char series[kPageSeriesCapacity];
    if (!joinPageSeries(numOptions, options, series)) return false;
    return storeValue(tables, name, series, std::strlen(series), true, record);
}

// How the printer's IPP attributes become the filter's option text. Nothing here
// knows PAPPL: the driver reads the job's attributes into a PrintSettings value and
// these functions give the option text for the converter and for the filter, so
// that the mapping can be checked without a running server.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace papp {

enum class VendorKind { Keyword, Boolean, Integer };

// One vendor attribute: its IPP name, what kind of value it takes, the value a
// job gets when neither it nor the printer names one, and every value it accepts
// (nullptr ends the list).
struct VendorAttribute {
    const char* name;
    VendorKind kind;
    const char* fallback;
    std::array<const char*, 8> supported;
};

// The vendor attributes, in the order the printer lists them.
const VendorAttribute* VendorAttributes(std::size_t* count);
const VendorAttribute* FindVendorAttribute(const char* name);
bool IsSupportedValue(const VendorAttribute& attr, const char* value);

// What a job gets for one vendor attribute: its own value when it is supported,
// else the printer's default when that is supported, else the fallback. A value
// the job gives that is not supported leaves `rejected` set: the job is not
// printed with a layout it did not ask for.
struct VendorChoice {
    std::string value;
    bool rejected = false;
};
VendorChoice ResolveVendorValue(const VendorAttribute& attr, const char* jobValue,
                                const char* printerDefault);

// The standard attributes of a job as the driver reads them (PWG names and
// keywords, IPP enum values) and the resolved vendor values.
struct PrintSettings {
    std::string mediaSize = "iso_a4_210x297mm";
    int mediaWidth = 21000;  // hundredths of millimetres
    int mediaLength = 29700;
    std::string mediaSource = "auto";
    std::string mediaType = "stationery";
    std::string sides = "one-sided";
    int copies = 1;
    int orientation = 3;     // IPP orientation-requested
    std::string pageRanges;  // "1-3,7-7": empty for every page
    std::string multipleDocumentHandling;
    // The job's owner, the key a held job is found under at the printer's panel.
    std::string owner;
    // The job's job-password (secure print): any bytes, never logged or shown.
    std::string holdPassword;
    std::vector<std::pair<std::string, std::string>> vendor;  // name, resolved value
};

// The job's options for the filter, as CUPS option text.
std::string FilterOptionText(const PrintSettings& settings);

// The filter places several pages on each printed side (number-up above 1).
bool SeveralPagesPerSide(const PrintSettings& settings);

// The job asks for its pages across the sheet: landscape or reverse landscape.
bool bLandscapeAsked(const PrintSettings& settings);

// The same text with every secret value replaced, for the log.
std::string LoggedOptionText(const std::string& optionText);

// Bytes as pairs of upper-case hexadecimal digits, as the ticket's hex-encoded
// options take them.
std::string HexText(const std::string& bytes);

// The options for the converter that selects pages while converting (CUPS's own
// pstops: page ranges; the filter places the pages). It holds no secret: a
// program's arguments are readable by every local user.
std::string ConverterOptionText(const PrintSettings& settings);

// The PPD's PageSize choice for a PWG size name, or "" when the PPD has none (the
// size is then given as Custom.WxH in points).
const char* PpdPageSize(const std::string& pwgName);

// Media size in PostScript points.
double PointsFromHundredthsMm(int hundredths);

}  // namespace papp

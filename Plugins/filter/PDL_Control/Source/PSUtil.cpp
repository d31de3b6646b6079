#include "PSUtil.h"

#include "CommonUtil.h"
#include "FilterJob.h"
#include "JobTicketAccess.h"

#include <cups/ppd.h>

#include <strings.h>
#include <cstring>

namespace {

constexpr std::size_t kFirstPassBufferSize = 2048;
constexpr std::size_t kDuplexBufferSize = 4096;
// A media type code is written with its LF into a line of the filter's 4096-byte size.
constexpr std::size_t kMaxMediaTypeCode = 4094;

constexpr char kRotatePortraitFormat[] =
    "currentpagedevice /PageSize get aload pop translate %d rotate\n";
constexpr char kRotateLandscapeFormat[] =
    "currentpagedevice /PageSize get aload pop exch translate %d rotate\n";
// Unspooled jobs are turned by the page device: its BeginPage procedure runs once at
// the start of every page, in the default user space, after whatever the previous
// page left in the graphics state. Producers whose pages restore a graphics state
// saved on an earlier page (Ghostscript's ps2write) or set their own page device
// (poppler's pdfSetupPaper) would otherwise see an operator in the page stream
// acting twice, or not at all. The device's own BeginPage still runs first.
constexpr char kRotatePageDeviceFormat[] =
    "<</BeginPage currentpagedevice /BeginPage 2 copy known {get} {pop pop {pop}} ifelse\n"
    "{null exec currentpagedevice /PageSize get aload pop %stranslate 180 rotate} bind\n"
    "dup 0 4 -1 roll put>>setpagedevice\n";
constexpr char kCollateFormat[] = "<</Collate %s>>setpagedevice\n";
constexpr char kPclOrientationFormat[] =
    "<</PclOrientation %d>> /QXOptions /ProcSet findresource /setQXoptions get exec\n";

// A null MediaPosition asks for no particular tray and leaves the choice to the device.
constexpr char kTrayDefault[] =
    "<</ManualFeed false /TraySwitch true /MediaPosition null>>setpagedevice\n";
constexpr char kTrayManual[] = "<</ManualFeed true /MediaPosition 3>>setpagedevice\n";
// These checks pin the exact fragment lengths without the terminating zero; a change to either
// text must change its number too.
static_assert(sizeof kTrayDefault - 1 == 72, "default tray fragment is 72 bytes");
static_assert(sizeof kTrayManual - 1 == 51, "manual feed fragment is 51 bytes");
// Selects the tray only when the device has that input position, carrying the
// device's saved tray-switch setting into the request when there is one.
constexpr char kTrayFormat[] =
    "currentpagedevice /InputAttributes get %s known {\n"
    "<</ManualFeed false\n"
    "\tcurrentpagedevice /orgTraySwitch 2 copy known {\n"
    "\t\tget /TraySwitch exch\n"
    "\t}{\n"
    "\t\tpop pop\n"
    "\t}ifelse\n"
    "\t/MediaPosition %s>>setpagedevice\n"
    "}if\n";

constexpr char kMediaTypeFormat[] = "<</MediaType (%s)>>setpagedevice\n";
constexpr char kDuplexFormat[] = "<</Duplex %s>>setpagedevice\n";
constexpr char kTumbleFormat[] = "<</Tumble %s>>setpagedevice\n";

// The position is kept as text because it is pasted twice into kTrayFormat, as the key looked up
// and as the position requested.
struct TrayPosition {
    const char* name;
    const char* mediaPosition;
};

// Tray option values (any case) and the device's MediaPosition for each.
constexpr TrayPosition stTrayPosition[] = {
    {"Tray1", "3"}, {"Tray2", "0"}, {"Tray3", "1"}, {"Tray4", "2"}, {"Tray5", "38"},
};
// Manual feed stands outside the table because its fragment is fixed and does not first ask
// whether the device has the position.
constexpr char kManualTray[] = "Manual";

void vWriteText(FILE* out, const char* text, std::size_t length) {
    if (length > 0) fwrite_unlocked(text, 1, length, out);
}

void vWriteText(FILE* out, const char* text) { vWriteText(out, text, std::strlen(text)); }

// The option naming the tray for this sheet kind, or null when a cover or interleave
// sheet is not switched on (the default tray then).
const char* pTrayOptionKey(int numOptions, cups_option_t* options, int sheetKind) {
    // A key returned here may still be missing from the job, and the caller then falls back to the
    // default tray as well.
    switch (sheetKind) {
        case kSheetInterleave:
            return bOptionIsTrueIn("OHPInterleave", numOptions, options) ? "OHPOpTray" : nullptr;
        case kSheetBackCover:
            return bOptionIsTrueIn("BackCoverPage", numOptions, options) ? "BackCoverTray"
                                                                         : nullptr;
        case kSheetFrontCover:
            return bOptionIsTrueIn("FrontCoverPage", numOptions, options) ? "FrontCoverTray"
                                                                          : nullptr;
        default:
            return "QXInputSlot";
    }
}

void vWriteDuplexPair(FILE* out, const char* duplex, const char* tumble) {
    char line[kDuplexBufferSize] = {};
    int n = std::snprintf(line, sizeof line, kDuplexFormat, duplex);
    if (n > 0) vWriteText(out, line, static_cast<std::size_t>(n));
    std::memset(line, 0, sizeof line);
    n = std::snprintf(line, sizeof line, kTumbleFormat, tumble);
    if (n > 0) vWriteText(out, line, static_cast<std::size_t>(n));
}

}  // namespace

void WritePSOperator_After_BeginPageSetup(const FilterJob& job, FILE* out) {
    const int numOptions = job.numOptions;
    cups_option_t* const options = job.options;
    // Called for every page: the common case, no turn, asks for one option only.
    const int rotate180 = bGetRotate180(numOptions, options);
    if (rotate180 != 1) return;
    const Orientation orientation = iGetOrient(numOptions, options);
    const NupCount nup = iGetNupFaces(numOptions, options);

    // An unspooled pictwpstops N-up job is turned by its own placement matrix, and
    // other unspooled jobs by the page device (WritePS_Rotate180_PageDevice). A
    // spooled page is turned here: the second pass places each page inside a save
    // and restore of its own.
    if (!job.spooled && job.producer == kFilterPictwpstops && nup != kNup1) return;
    if (!job.spooled && !bProducerPlacesPages(job.producer)) return;

    const char* format = nullptr;
    if (orientation == kOrientPortrait || orientation == kOrientReversePortrait)
        format = kRotatePortraitFormat;
    else if (bLandscapeLike(orientation))
        format = kRotateLandscapeFormat;
    else
        return;

    char line[kFirstPassBufferSize] = {};
    std::snprintf(line, sizeof line, format, 180);
    vWriteText(out, line);
}

void WritePS_Rotate180_PageDevice(const FilterJob& job, FILE* out) {
    const int numOptions = job.numOptions;
    cups_option_t* const options = job.options;
    if (bGetRotate180(numOptions, options) != 1) return;
    if (job.spooled || bProducerPlacesPages(job.producer)) return;
    // CUPS has already turned a page for orientation-requested, so the device page is
    // as CUPS delivers it; only the print dialog's own orientation lays the page
    // across the device's page size.
    const bool across = bLandscapeLike(iGetDialogOrient(numOptions, options));
    char line[kFirstPassBufferSize] = {};
    std::snprintf(line, sizeof line, kRotatePageDeviceFormat, across ? "exch " : "");
    vWriteText(out, line);
}

void WritePS_Collate(int numOptions, cups_option_t* options, FILE* out) {
    const char* copies = cupsGetOption("copies", numOptions, options);
    if (copies == nullptr || str2num(copies) < 2) return;
    char line[kFirstPassBufferSize] = {};
    std::snprintf(line, sizeof line, kCollateFormat,
                  bGetCollate(numOptions, options) ? "true" : "false");
    vWriteText(out, line);
}

void WritePS_PclOrientation(int numOptions, cups_option_t* options, FILE* out) {
    const char* requested = cupsGetOption("orientation-requested", numOptions, options);
    const bool landscape = requested != nullptr &&
                           (std::strcmp(requested, "4") == 0 || std::strcmp(requested, "5") == 0);
    const bool turned = bNupTurnsSheet(iGetNupFaces(numOptions, options));

    char line[kFirstPassBufferSize] = {};
    std::snprintf(line, sizeof line, kPclOrientationFormat, landscape != turned ? 1 : 0);
    vWriteText(out, line);
}

void WritePS_MediaPosition_BottomHalf(int numOptions, cups_option_t* options, FILE* out,
                                      int sheetKind) {
    const char* key = pTrayOptionKey(numOptions, options, sheetKind);
    const char* tray = key != nullptr ? cupsGetOption(key, numOptions, options) : nullptr;
    if (tray == nullptr) {
        vWriteText(out, kTrayDefault, sizeof kTrayDefault - 1);
        return;
    }
    for (const TrayPosition& entry : stTrayPosition) {
        if (strcasecmp(tray, entry.name) == 0) {
            char text[kFirstPassBufferSize] = {};
            int n = std::snprintf(text, sizeof text, kTrayFormat, entry.mediaPosition,
                                  entry.mediaPosition);
            if (n > 0) vWriteText(out, text, static_cast<std::size_t>(n));
            return;
        }
    }
    if (strcasecmp(tray, kManualTray) == 0)
        vWriteText(out, kTrayManual, sizeof kTrayManual - 1);
    else
        vWriteText(out, kTrayDefault, sizeof kTrayDefault - 1);
}

void WritePS_MediaType_InsertPage_BottomHalf(const FilterJob& job, FILE* out, int sheetKind) {
    if (sheetKind >= 1 && sheetKind <= 4) {
        char line[kFirstPassBufferSize] = {};
        int n = std::snprintf(line, sizeof line, kMediaTypeFormat, "plain");
        if (n > 0) vWriteText(out, line, static_cast<std::size_t>(n));
        return;
    }
    const char* mediaType = cupsGetOption("MediaType", job.numOptions, job.options);
    if (mediaType != nullptr) WritePS_MediaType_BottomHalf(job.ppd, out, mediaType);
}

void WritePS_MediaType_BottomHalf(const ppd_file_t* ppd, FILE* out, const char* mediaType) {
    if (ppd == nullptr || mediaType == nullptr) return;
    for (int g = 0; g < ppd->num_groups; ++g) {
        const ppd_group_t& group = ppd->groups[g];
        if (std::strcmp(group.name, "*Tray") != 0) continue;
        for (int o = 0; o < group.num_options; ++o) {
            const ppd_option_t& option = group.options[o];
            if (std::strcmp(option.keyword, "MediaType") != 0) continue;
            for (int c = 0; c < option.num_choices; ++c) {
                const ppd_choice_t& choice = option.choices[c];
                if (std::strcmp(choice.choice, mediaType) != 0) continue;
                if (choice.code != nullptr) {
                    const std::size_t length = std::strlen(choice.code);
                    if (length <= kMaxMediaTypeCode) {
                        vWriteText(out, choice.code, length);
                        vWriteText(out, "\n", 1);
                    }
                }
                break;
            }
        }
    }
}

void WritePS_ModifyToCoverPageDuplex_BottomHalf(int numOptions, cups_option_t* options, FILE* out,
                                                int coverCode) {
    if (coverCode == kCoverPrintedSingle) {
        vWriteDuplexPair(out, "false", "false");
    } else if (coverCode == kCoverPrintedDouble) {
        const bool tumble = bLandscapeLike(iGetOrient(numOptions, options));
        vWriteDuplexPair(out, "true", tumble ? "true" : "false");
    }
}

void WritePS_RestoreDuplex_BottomHalf(int numOptions, cups_option_t* options, FILE* out) {
    if (iGetBooklet(numOptions, options) != kBookletNone) {
        vWriteDuplexPair(out, "true", "true");
        return;
    }
    switch (iGetDuplex(numOptions, options)) {
        case kDuplexShortEdge:
            vWriteDuplexPair(out, "true", "true");
            break;
        case kDuplexLongEdge:
            vWriteDuplexPair(out, "true", "false");
            break;
        default:
            vWriteDuplexPair(out, "false", "false");
            break;
    }
}

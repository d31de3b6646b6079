/*
 * Describes the printer to PAPPL and reads a job's attributes back into PrintSettings.
 * bDriverCallback fills the driver data and a set of IPP attributes; bReadSettings later relies on
 * both, taking the AppConfig from `extension` and the printer's defaults from the "-default"
 * attributes. The table from VendorAttributes is walked on both sides, so a vendor option is
 * announced and resolved from the same entry.
 */
#include "Driver.h"

#include "DeviceUri.h"
#include "IppEverywhere.h"
#include "JobConvert.h"
#include "PrinterStatus.h"
#include "Secrets.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace papp {

const char kDriverDescription[] = "OBRENTA 790";

namespace {

// The PPD's imageable area leaves 12 points on every side.
constexpr int kMargin = 423;  // hundredths of millimetres

// clang-format off
const char* const kMedia[] = {
    "iso_a4_210x297mm", "na_letter_8.5x11in", "na_legal_8.5x14in",
    "iso_a3_297x420mm", "iso_a5_148x210mm",   "jis_b5_182x257mm",
};
const char* const kSources[] = {"auto", "tray-1", "tray-2", "tray-3", "tray-4", "tray-5", "manual"};
const char* const kTypes[] = {
    "stationery", "stationery-recycled", "stationery-heavyweight", "labels", "transparency",
};
// clang-format on

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;

// Sizes are in hundredths of millimetres, from CUPS's PWG table; a name that table does not know
// gets A4's 21000 by 29700. The type is the first of kTypes whatever the source.
void vFillMedia(pappl_media_col_t* col, const char* sizeName, const char* source) {
    pwg_media_t* pwg = pwgMediaForPWG(sizeName);
    std::snprintf(col->size_name, sizeof col->size_name, "%s", sizeName);
    std::snprintf(col->source, sizeof col->source, "%s", source);
    std::snprintf(col->type, sizeof col->type, "%s", kTypes[0]);
    col->size_width = pwg != nullptr ? pwg->width : 21000;
    col->size_length = pwg != nullptr ? pwg->length : 29700;
    // 12 points are 12 / 72 * 2540 = 423.3 hundredths of a millimetre, hence kMargin's 423.
    col->bottom_margin = col->top_margin = kMargin;
    col->left_margin = col->right_margin = kMargin;
}

// Fills two places that must agree: the names in data->vendor and the "-supported" and "-default"
// attributes in `attrs`. The loop bound checks `i`, so num_vendor is expected to start at 0. The
// names are stored as pointers, so the table has to outlive the driver data.
void vAddVendorAttributes(ipp_t* attrs, pappl_pr_driver_data_t* data) {
    std::size_t count = 0;
    const VendorAttribute* table = VendorAttributes(&count);
    for (std::size_t i = 0; i < count && i < PAPPL_MAX_VENDOR; ++i) {
        const VendorAttribute& attr = table[i];
        data->vendor[data->num_vendor++] = attr.name;
        char supported[128];
        char defaultName[128];
        std::snprintf(supported, sizeof supported, "%s-supported", attr.name);
        std::snprintf(defaultName, sizeof defaultName, "%s-default", attr.name);
        // The value list ends at the first null entry or at the array's full size, whichever comes
        // first.
        int n = 0;
        while (n < static_cast<int>(attr.supported.size()) && attr.supported[n] != nullptr) ++n;
        switch (attr.kind) {
            case VendorKind::Keyword:
                ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, supported, n, nullptr,
                              attr.supported.data());
                ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, defaultName, nullptr,
                             attr.fallback);
                break;
            case VendorKind::Boolean:
                ippAddBoolean(attrs, IPP_TAG_PRINTER, supported, 1);
                ippAddBoolean(attrs, IPP_TAG_PRINTER, defaultName,
                              std::strcmp(attr.fallback, "true") == 0);
                break;
            // The table holds numbers as text, so they are converted here; they are published as a
            // list of single values, not as a range.
            case VendorKind::Integer: {
                int values[8] = {};
                for (int k = 0; k < n; ++k) {
                    values[k] = static_cast<int>(std::strtol(attr.supported[k], nullptr, 10));
                }
                ippAddIntegers(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, supported, n, values);
                ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, defaultName,
                              static_cast<int>(std::strtol(attr.fallback, nullptr, 10)));
                break;
            }
        }
    }
}

// The value of an attribute as text ("true"/"false" for booleans), or nullptr.
const char* AttributeText(ipp_attribute_t* attr, char* buffer, std::size_t size) {
    if (attr == nullptr) return nullptr;
    if (ippGetValueTag(attr) == IPP_TAG_BOOLEAN) {
        return ippGetBoolean(attr, 0) ? "true" : "false";
    }
    // Numbers come out as digits, so a job's value can be compared with the table's text. The
    // result may point into `buffer`, which must live as long as the text is used; bReadSettings
    // therefore keeps separate buffers for the job's value and the printer's default.
    ippAttributeString(attr, buffer, size);
    return buffer;
}

}  // namespace

// Both refusals return before `data` or `*driverAttrs` is touched. On success `*driverAttrs` holds
// a new attribute set, handed over to the caller.
bool bDriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                     const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** driverAttrs,
                     void* cbdata) {
    (void)deviceId;
    if (std::strcmp(driverName, kDriverName) != 0) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Unknown driver '%s'.", driverName);
        return false;
    }
    // A device URI of ours that does not parse would only show when a job cannot open
    // it: refuse the printer now, with the reason.
    WakeDeviceAddress address;
    std::string error;
    // The scheme is tested first, so a socket: or usb: URI passes without being parsed.
    if (bIsWakeDeviceUri(deviceUri) && !ParseWakeDeviceUri(deviceUri, &address, &error)) {
        papplLog(system, PAPPL_LOGLEVEL_ERROR, "Bad device URI '%s': %s.", deviceUri,
                 error.c_str());
        return false;
    }
    // bReadSettings and the job code's ConfigOf cast this pointer back to AppConfig, so it must
    // stay an AppConfig that outlives the printer.
    data->extension = cbdata;
    // A document already in `format` goes to printfile_cb; the raster callbacks receive pages
    // PAPPL has rendered and spool them as PostScript. Both ways end in the same filter run.
    data->printfile_cb = bPrintPostScriptFile;
    data->rstartjob_cb = bRasterStartJob;
    data->rstartpage_cb = bRasterStartPage;
    data->rwriteline_cb = bRasterWriteLine;
    data->rendpage_cb = bRasterEndPage;
    data->rendjob_cb = bRasterEndJob;
    data->status_cb = bPrinterStatus;
    data->has_supplies = true;
    data->format = "application/postscript";
    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kDriverDescription);
    data->ppm = 30;
    data->kind = PAPPL_KIND_DOCUMENT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_MONOCHROME;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    data->orient_default = IPP_ORIENT_PORTRAIT;
    // bRasterStartPage writes 8 bits per component and picks its /Decode by telling black from
    // grey. A type added here needs support there too.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_BLACK_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    // Raster pages become PostScript images at their own resolution; draft, normal
    // and high quality ask for these in turn.
    static const int kResolutions[] = {150, 300, 600};
    data->num_resolution = static_cast<int>(sizeof kResolutions / sizeof kResolutions[0]);
    for (int i = 0; i < data->num_resolution; ++i) {
        data->x_resolution[i] = data->y_resolution[i] = kResolutions[i];
    }
    data->x_default = data->y_default = 300;
    data->duplex = PAPPL_DUPLEX_NORMAL;
    data->sides_supported =
        PAPPL_SIDES_ONE_SIDED | PAPPL_SIDES_TWO_SIDED_LONG_EDGE | PAPPL_SIDES_TWO_SIDED_SHORT_EDGE;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->left_right = kMargin;
    data->bottom_top = kMargin;
    data->num_media = static_cast<int>(sizeof kMedia / sizeof kMedia[0]);
    for (int i = 0; i < data->num_media; ++i) data->media[i] = kMedia[i];
    data->num_source = static_cast<int>(sizeof kSources / sizeof kSources[0]);
    // media_ready runs parallel to source: entry i tells what is loaded in source i. Each one
    // starts out as A4.
    for (int i = 0; i < data->num_source; ++i) {
        data->source[i] = kSources[i];
        vFillMedia(&data->media_ready[i], kMedia[0], kSources[i]);
    }
    // The first entries of the tables are the defaults, here A4 from "auto"; reordering a table
    // changes them.
    vFillMedia(&data->media_default, kMedia[0], kSources[0]);
    data->num_type = static_cast<int>(sizeof kTypes / sizeof kTypes[0]);
    for (int i = 0; i < data->num_type; ++i) data->type[i] = kTypes[i];

    vSetIdentify(data);

    *driverAttrs = ippNew();
    vAddVendorAttributes(*driverAttrs, data);
    // Secure print: the PIN comes as it is, over TLS or from this host only.
    ippAddInteger(*driverAttrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, "job-password-supported",
                  kMaxJobPassword);
    ippAddString(*driverAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                 "job-password-encryption-supported", nullptr, "none");
    vAddEverywhereAttributes(*driverAttrs);
    return true;
}

// A rejected value does not end the reading: the remaining vendor attributes are still resolved,
// and the result is false at the end. Empty media source or type names leave what `s` already
// holds.
bool bReadSettings(pappl_job_t* job, const pappl_pr_options_t* options, PrintSettings* s,
                   std::string* rejectedName) {
    s->mediaSize = options->media.size_name;
    s->mediaWidth = options->media.size_width;
    s->mediaLength = options->media.size_length;
    if (options->media.source[0] != '\0') s->mediaSource = options->media.source;
    if (options->media.type[0] != '\0') s->mediaType = options->media.type;
    switch (options->sides) {
        case PAPPL_SIDES_TWO_SIDED_LONG_EDGE:
            s->sides = "two-sided-long-edge";
            break;
        case PAPPL_SIDES_TWO_SIDED_SHORT_EDGE:
            s->sides = "two-sided-short-edge";
            break;
        // Unset or unknown sides count as one-sided.
        default:
            s->sides = "one-sided";
            break;
    }
    s->copies = options->copies > 0 ? options->copies : 1;
    s->orientation = static_cast<int>(options->orientation_requested);

    if (ipp_attribute_t* ranges = papplJobGetAttribute(job, "page-ranges")) {
        std::string text;
        for (int i = 0; i < ippGetCount(ranges); ++i) {
            int upper = 0;
            const int lower = ippGetRange(ranges, i, &upper);
            char part[32];
            // Ranges 1-3 and 7 become "1-3,7-7". The buffer suffices: a comma, a dash and two ints
            // of up to 11 characters.
            std::snprintf(part, sizeof part, "%s%d-%d", i > 0 ? "," : "", lower, upper);
            text += part;
        }
        s->pageRanges = text;
    }
    if (ipp_attribute_t* mdh = papplJobGetAttribute(job, "multiple-document-handling")) {
        if (const char* v = ippGetString(mdh, 0, nullptr)) s->multipleDocumentHandling = v;
    }
    s->owner = papplJobGetUsername(job) != nullptr ? papplJobGetUsername(job) : "";
    pappl_pr_driver_data_t driverData;
    papplPrinterGetDriverData(papplJobGetPrinter(job), &driverData);
    const auto* config = static_cast<const AppConfig*>(driverData.extension);
    if (config != nullptr && config->secrets != nullptr) {
        // The PIN comes from the secrets store rather than the job's attributes; bRunJob wipes
        // this copy when the job ends.
        s->holdPassword = config->secrets->Take(job);
    }

    IppPtr printerAttrs(papplPrinterGetDriverAttributes(papplJobGetPrinter(job)));
    std::size_t count = 0;
    const VendorAttribute* table = VendorAttributes(&count);
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) {
        const VendorAttribute& attr = table[i];
        char jobBuffer[256];
        char defaultBuffer[256];
        char defaultName[128];
        // This must be spelled as in vAddVendorAttributes; otherwise the lookup finds nothing and
        // the printer's default reaches ResolveVendorValue as null.
        std::snprintf(defaultName, sizeof defaultName, "%s-default", attr.name);
        const char* jobValue =
            AttributeText(papplJobGetAttribute(job, attr.name), jobBuffer, sizeof jobBuffer);
        ipp_attribute_t* def = printerAttrs
                                   ? ippFindAttribute(printerAttrs.get(), defaultName, IPP_TAG_ZERO)
                                   : nullptr;
        const char* printerDefault = AttributeText(def, defaultBuffer, sizeof defaultBuffer);
        VendorChoice choice = ResolveVendorValue(attr, jobValue, printerDefault);
        // `ok` lets the first rejected value alone be reported, as "name=value".
        if (choice.rejected && ok) {
            ok = false;
            *rejectedName = attr.name;
            *rejectedName += '=';
            *rejectedName += jobValue;
        }
        s->vendor.emplace_back(attr.name, std::move(choice.value));
    }
    return ok;
}

}  // namespace papp

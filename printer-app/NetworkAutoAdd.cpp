#include "NetworkAutoAdd.h"

#include "AutoAdd.h"

#include <pappl/pappl.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// PAPPL's own, exported by libpappl 1.3.1 but not declared in its headers: the main
// loop's connection to the server (which starts one when none runs) and its USB
// auto-add. Using them keeps `autoadd` meeting the same server, and adding USB
// printers, exactly as PAPPL's sub-command does.
extern "C" http_t* _papplMainloopConnect(const char* base_name, bool auto_start);
extern "C" int _papplMainloopAutoAddPrinters(const char* base_name, int num_options,
                                             cups_option_t* options);

namespace papp {

namespace {

struct HttpCloser {
    void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;

struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// PAPPL 1.3.1 names a printer's device URI and driver with its private enterprise
// number; these are the names its own `add` and `autoadd` send.
constexpr const char* kDeviceUriAttr = "smi55357-device-uri";
constexpr const char* kDriverAttr = "smi55357-driver";
constexpr const char* kSystemUri = "ipp://localhost/ipp/system";

struct Found {
    std::string info;  // the printer's name: PAPPL's description of the device
    std::string uri;
    std::string id;
};

// The names of the server's printers. PAPPL 1.3.1 reports no printer's device URI
// over IPP (Get-Printers and Get-Printer-Attributes leave smi55357-device-uri out),
// so a printer found again is known by its name, which is its device's description
// (make, model and the printer's own name). False when the server did not answer:
// then nothing is added, rather than a second copy.
bool bPrinterNames(http_t* http, std::vector<std::string>* names) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, kSystemUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-name");
    const Ipp response(cupsDoRequest(http, request, "/ipp/system"));  // takes the request
    if (response == nullptr || cupsLastError() > IPP_STATUS_OK_CONFLICTING) return false;
    for (ipp_attribute_t* attr = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
         attr != nullptr;
         attr = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
        names->emplace_back(ippGetString(attr, 0, nullptr));
    }
    return true;
}

// papplDeviceList's callback: keeps each device whose ID names the model.
bool bCollect(const char* info, const char* uri, const char* id, void* data) {
    if (AutoAddDriver(info, uri, id, nullptr) != nullptr) {
        static_cast<std::vector<Found>*>(data)->push_back({info, uri, id});
    }
    return false;  // go on listing
}

void ListError(const char* message, void* data) {
    std::fprintf(stderr, "%s: %s\n", static_cast<const char*>(data), message);
}

// Create-Printer as PAPPL's auto-add sends it: the driver "auto" has the server ask
// its auto-add callback with the device ID, and the printer is named after the
// device's description.
bool bCreatePrinter(http_t* http, const Found& device, const char* baseName) {
    ipp_t* request = ippNewRequest(IPP_OP_CREATE_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "system-uri", nullptr, kSystemUri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "printer-service-type", nullptr,
                 "print");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, kDriverAttr, nullptr, "auto");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, kDeviceUriAttr, nullptr,
                 device.uri.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
                 device.info.c_str());
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-device-id", nullptr,
                 device.id.c_str());
    const Ipp response(cupsDoRequest(http, request, "/ipp/system"));  // takes the request
    if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        std::fprintf(stderr, "%s: Unable to add '%s' (%s): %s\n", baseName, device.info.c_str(),
                     device.uri.c_str(), cupsLastErrorString());
        return false;
    }
    std::printf("%s: added '%s' (%s)\n", baseName, device.info.c_str(), device.uri.c_str());
    return true;
}

}  // namespace

int AutoAddSubcommand(const char* baseName, int numOptions, cups_option_t* options, int numFiles,
                      char** files, void* data) {
    (void)files;
    (void)data;
    if (numFiles > 0) {
        std::fprintf(stderr, "%s: Sub-command '%s' does not accept files.\n", baseName,
                     kAutoAddSubcommand);
        return 1;
    }
    if (_papplMainloopAutoAddPrinters(baseName, numOptions, options) != 0) return 1;

    const Http http(_papplMainloopConnect(baseName, true));
    if (http == nullptr) return 1;
    std::vector<std::string> known;
    if (!bPrinterNames(http.get(), &known)) {
        std::fprintf(stderr, "%s: Unable to list the printers: %s\n", baseName,
                     cupsLastErrorString());
        return 1;
    }
    // PAPPL's SNMP scheme asks every interface's broadcast address for printers and
    // reads each one's device ID; its device URI is snmp://SYSNAME, which PAPPL
    // finds again the same way whenever it opens the device.
    std::vector<Found> found;
    papplDeviceList(PAPPL_DEVTYPE_SNMP, bCollect, &found, ListError, const_cast<char*>(baseName));
    int status = 0;
    for (const Found& device : found) {
        if (std::find(known.begin(), known.end(), device.info) != known.end()) continue;
        if (!bCreatePrinter(http.get(), device, baseName)) status = 1;
        known.push_back(device.info);
    }
    return status;
}

}  // namespace papp

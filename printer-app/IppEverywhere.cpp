/*
 * Gives PAPPL the fixed attributes, the identify action and the first supply entry that the driver
 * has to provide. bDriverCallback calls vAddEverywhereAttributes and vSetIdentify while it
 * describes the printer. vSetIdentify registers vIdentify, which has PanelMessagePjl build the
 * bytes and sends them over the printer's device.
 */
#include "IppEverywhere.h"

#include <cstdio>
#include <cstring>

namespace papp {

namespace {

// The panel shows 16 characters.
constexpr std::size_t kPanelWidth = 16;

void vIdentify(pappl_printer_t* printer, pappl_identify_actions_t actions, const char* message) {
    // Display is the one action vSetIdentify announces; a request without it does nothing.
    if ((actions & PAPPL_IDENTIFY_ACTIONS_DISPLAY) == 0) return;
    char pjl[128];
    const std::size_t length = PanelMessagePjl(message, pjl, sizeof pjl);
    // A printer busy with a job keeps it: the device is then not ours to open.
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    if (device == nullptr) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_WARN, "Identify-Printer: the printer is busy.");
        return;
    }
    if (papplDeviceWrite(device, pjl, length) < 0) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                        "Identify-Printer: the printer took no data.");
    }
    // Writes are buffered, so the flush sends the message out. A failed write also comes through
    // here, because the device must be closed before a job can open it.
    papplDeviceFlush(device);
    papplPrinterCloseDevice(printer);
}

}  // namespace

void vAddEverywhereAttributes(ipp_t* attrs) {
    // A monochrome printer renders every colour the one way.
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD),
                 "print-rendering-intent-default", nullptr, "auto");
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD),
                 "print-rendering-intent-supported", nullptr, "auto");
    // No Get-Printer-Attributes with a job ticket: nothing the printer would prefer.
    ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    static const char* const kOverrides[] = {"document-number", "pages"};
    // The count 2 must match the length of kOverrides.
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "overrides-supported", 2,
                  nullptr, kOverrides);
}

void vSetIdentify(pappl_pr_driver_data_t* data) {
    data->identify_cb = vIdentify;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
}

// The entry is set only while the printer has no supplies, so an existing list is kept.
void vPrinterCreated(pappl_printer_t* printer, void* data) {
    (void)data;
    pappl_supply_t toner{};
    toner.color = PAPPL_SUPPLY_COLOR_BLACK;
    std::snprintf(toner.description, sizeof toner.description, "%s", "Black Toner");
    toner.is_consumed = true;
    toner.level = -1;
    toner.type = PAPPL_SUPPLY_TYPE_TONER_CARTRIDGE;
    // The status callback replaces it once the printer answers.
    if (papplPrinterGetSupplies(printer, 0, nullptr) == 0)
        papplPrinterSetSupplies(printer, 1, &toner);
}

std::size_t PanelMessagePjl(const char* message, char* out, std::size_t size) {
    char text[kPanelWidth + 1];
    std::size_t n = 0;
    for (const char* p = message; p != nullptr && *p != '\0' && n < kPanelWidth; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // A quote would end the PJL string and a line break the command, so both are dropped.
        // Dropped bytes do not count towards the 16: `Job "A"` becomes `Job A`.
        if (c >= 0x20 && c < 0x7f && c != '"') text[n++] = static_cast<char>(c);
    }
    while (n > 0 && text[n - 1] == ' ') --n;
    text[n] = '\0';
    const int length = std::snprintf(out, size,
                                     "\033%%-12345X@PJL\r\n@PJL RDYMSG DISPLAY = \"%s\"\r\n"
                                     "\033%%-12345X",
                                     n > 0 ? text : "OBRENTA 790");
    if (length < 0) return 0;
    // snprintf returns the length it needed, so a cut message reports size - 1, the bytes really
    // in `out`. The longest message takes 66 bytes and fits vIdentify's 128.
    return static_cast<std::size_t>(length) < size ? static_cast<std::size_t>(length) : size - 1;
}

}  // namespace papp

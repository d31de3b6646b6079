#include "WakePage.h"

#include "DeviceUri.h"

#include <cstring>
#include <string>

namespace papp {

namespace {

const char kPageName[] = "wake-on-lan";

void vRow(pappl_client_t* client, const char* label, const std::string& value) {
    papplClientHTMLPrintf(client, "<tr><th>%s</th><td>", papplClientGetLocString(client, label));
    papplClientHTMLEscape(client, value.c_str(), 0);
    papplClientHTMLPuts(client, "</td></tr>\n");
}

struct PageSearch {
    const char* uri;
    pappl_printer_t* printer;
};

void vMatchPage(pappl_printer_t* printer, void* data) {
    auto* search = static_cast<PageSearch*>(data);
    char path[1024];
    if (search->printer == nullptr &&
        std::strcmp(papplPrinterGetPath(printer, kPageName, path, sizeof path), search->uri) == 0)
        search->printer = printer;
}

// The page names no printer in its data: the printer is found from the request's
// path, so that a page left behind by a deleted printer finds nothing.
bool bServePage(pappl_client_t* client, void* data) {
    (void)data;
    PageSearch search{papplClientGetURI(client), nullptr};
    papplSystemIteratePrinters(papplClientGetSystem(client), vMatchPage, &search);
    pappl_printer_t* printer = search.printer;
    if (printer == nullptr) return false;

    papplClientHTMLPrinterHeader(client, printer, "Wake-on-LAN", 0, nullptr, nullptr);
    papplClientHTMLPuts(client, "<div class=\"row\"><div class=\"col-12\">\n");
    WakeDeviceAddress address;
    std::string error;
    const char* deviceUri = papplPrinterGetDeviceURI(printer);
    if (!ParseWakeDeviceUri(deviceUri, &address, &error)) {
        papplClientHTMLPuts(client, "<p>This printer's device is not woken before printing.</p>\n");
    } else {
        papplClientHTMLPuts(client, "<table class=\"form\" id=\"wake-on-lan\">\n");
        vRow(client, "Printer host", address.host);
        vRow(client, "Port", std::to_string(address.port));
        vRow(client, "Hardware address",
             address.mac.empty() ? std::string("none (the printer is not woken)") : address.mac);
        vRow(client, "Wait for the printer", std::to_string(address.waitSeconds) + " s");
        papplClientHTMLPuts(client, "</table>\n");
        papplClientHTMLPuts(
            client,
            "<p>The hardware address and the wait are part of the device URI, "
            "<code>obrenta-socket://HOST[:PORT]/?mac=AA:BB:CC:DD:EE:FF&amp;wait=SECONDS</code>, "
            "given when the printer is added.</p>\n");
    }
    papplClientHTMLPuts(client, "</div></div>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

void vAddWakePage(pappl_printer_t* printer) {
    if (!bIsWakeDeviceUri(papplPrinterGetDeviceURI(printer))) return;
    char path[1024];
    papplPrinterGetPath(printer, kPageName, path, sizeof path);
    papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", bServePage,
                                   nullptr);
    papplPrinterAddLink(printer, "Wake-on-LAN", path,
                        static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_STATUS));
}

}  // namespace papp

/*
 * Serves one web page that both shows the add-printer form and handles its submission. PAPPL calls
 * bServe for each request to the path; a request other than POST gets a blank form, while a POST
 * is authorized, validated, turned into a URI by DeviceUriOf and handed to papplPrinterCreate. A
 * failure on the way shows the form again with a banner, and success redirects to the new
 * printer's page. Nothing is kept between requests: what the user typed travels in the
 * AddPrinterForm passed to vShowForm.
 */
#include "AddPrinterPage.h"

#include "AddPrinterForm.h"
#include "DeviceUri.h"
#include "Driver.h"
#include "DriverName.h"

#include <memory>
#include <string>

namespace papp {

namespace {

// Used both to register bServe and as the form's action, so that a submission comes back to the
// same callback.
const char kPagePath[] = "/addprinter";

class FormOptions {
public:
    explicit FormOptions(pappl_client_t* client) : count_(papplClientGetForm(client, &options_)) {}
    ~FormOptions() { cupsFreeOptions(count_, options_); }
    // A copy would free the same option array twice.
    FormOptions(const FormOptions&) = delete;
    FormOptions& operator=(const FormOptions&) = delete;

    int Count() const { return count_; }
    cups_option_t* Options() const { return options_; }
    std::string Value(const char* name) const {
        const char* value = cupsGetOption(name, count_, options_);
        return value != nullptr ? value : "";
    }

private:
    // Must stay declared before count_. Members are initialized in declaration order, so this null
    // is set first and papplClientGetForm then fills it in; the other way round, the null would
    // overwrite the pointer to the parsed options.
    cups_option_t* options_ = nullptr;
    int count_ = 0;
};

void vTextRow(pappl_client_t* client, const char* label, const char* name, const std::string& value,
              const char* placeholder) {
    papplClientHTMLPrintf(client, "<tr><th><label for=\"%s\">%s:</label></th><td>", name,
                          papplClientGetLocString(client, label));
    papplClientHTMLPrintf(client,
                          "<input type=\"text\" id=\"%s\" name=\"%s\" placeholder=\"%s\" value=\"",
                          name, name, placeholder);
    // The value may be what the client just posted, and a quote in it would otherwise end the
    // attribute. Length 0 means up to the terminating null.
    papplClientHTMLEscape(client, value.c_str(), 0);
    papplClientHTMLPuts(client, "\"></td></tr>\n");
}

// An empty status leaves the banner out. Errors too are sent with HTTP status 200, and the message
// is looked up as a localization key before it is escaped.
void vShowForm(pappl_client_t* client, const AddPrinterForm& form, const std::string& status) {
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return;
    papplClientHTMLHeader(client, papplClientGetLocString(client, "Add Printer"), 0);
    papplClientHTMLPuts(client,
                        "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n");
    papplClientHTMLPrintf(client, "<h1 class=\"title\">%s</h1>\n",
                          papplClientGetLocString(client, "Add Printer"));
    if (!status.empty()) {
        papplClientHTMLPuts(client, "<div class=\"banner\">");
        papplClientHTMLEscape(client, papplClientGetLocString(client, status.c_str()), 0);
        papplClientHTMLPuts(client, "</div>\n");
    }
    // Also writes the hidden session token that papplClientIsValidForm looks for in bServe; a form
    // started by hand would be refused there.
    papplClientHTMLStartForm(client, kPagePath, false);
    papplClientHTMLPuts(client, "<table class=\"form\" id=\"add-printer\"><tbody>\n");
    vTextRow(client, "Name", "printer_name", form.name, "Name");
    // A scheme other than kWakeScheme, even an unknown one that DeviceUriOf has just refused,
    // shows the plain network printer as selected.
    const bool wake = form.scheme == kWakeScheme;
    papplClientHTMLPrintf(
        client,
        "<tr><th><label for=\"device_uri\">%s:</label></th><td><select id=\"device_uri\" "
        "name=\"device_uri\"><option value=\"socket\"%s>%s</option><option "
        "value=\"%s\"%s>%s</option></select></td></tr>\n",
        papplClientGetLocString(client, "Device"), wake ? "" : " selected",
        papplClientGetLocString(client, "Network Printer"), kWakeScheme, wake ? " selected" : "",
        papplClientGetLocString(client, "Network printer woken by Wake-on-LAN"));
    vTextRow(client, "Hostname/IP Address", "hostname", form.host, "IP address or hostname");
    vTextRow(client, "Hardware address", "mac", form.mac, "00:1A:2B:3C:4D:5E");
    vTextRow(client, "Wait for the printer (seconds)", "wait", form.wait, "120");
    papplClientHTMLPrintf(client,
                          "<tr><th>%s:</th><td>%s</td></tr>\n"
                          "<tr><th></th><td><input type=\"submit\" value=\"%s\"></td></tr>\n"
                          "</tbody></table></form>\n",
                          papplClientGetLocString(client, "Driver Name"), kDriverDescription,
                          papplClientGetLocString(client, "Add Printer"));
    papplClientHTMLPuts(
        client,
        "<p>The printer's raw print port is 9100 unless the host names another "
        "(<code>HOST:PORT</code>). The hardware address and the wait matter only for a "
        "printer woken by Wake-on-LAN.</p>\n</div></div></div>\n");
    papplClientHTMLFooter(client);
}

bool bServe(pappl_client_t* client, void* data) {
    (void)data;
    // On false PAPPL has already answered the client, so nothing more may be written.
    if (!papplClientHTMLAuthorize(client)) return true;
    AddPrinterForm form;
    form.scheme = "socket";
    if (papplClientGetMethod(client) != HTTP_STATE_POST) {
        vShowForm(client, form, "");
        return true;
    }
    FormOptions options(client);
    if (options.Count() == 0) {
        vShowForm(client, form, "Invalid form data.");
        return true;
    }
    // Has to pass before a field is used, since it ties the submission to a form this server
    // handed out. Until then the form is still blank, so these two early errors do not repeat the
    // user's entries; the later ones do.
    if (!papplClientIsValidForm(client, options.Count(), options.Options())) {
        vShowForm(client, form, "Invalid form submission.");
        return true;
    }
    form.name = options.Value("printer_name");
    // Despite its name the field carries just the scheme, one of the two option values of the
    // select; the URI is put together below.
    form.scheme = options.Value("device_uri");
    form.host = options.Value("hostname");
    form.mac = options.Value("mac");
    form.wait = options.Value("wait");
    if (!bIsPrinterName(form.name)) {
        vShowForm(client, form, "Please enter a printer name.");
        return true;
    }
    std::string error;
    const std::string uri = DeviceUriOf(form, &error);
    if (uri.empty()) {
        vShowForm(client, form, error);
        return true;
    }
    pappl_system_t* system = papplClientGetSystem(client);
    // Printer ID 0 lets PAPPL assign the next free one.
    pappl_printer_t* printer =
        papplPrinterCreate(system, 0, form.name.c_str(), kDriverName, nullptr, uri.c_str());
    if (printer == nullptr) {
        vShowForm(client, form, "Unable to add printer: the name is in use or the device refused.");
        return true;
    }
    char path[1024];
    // A redirect rather than a page, so that reloading the result does not submit the form a
    // second time.
    papplClientRespondRedirect(client, HTTP_STATUS_FOUND,
                               papplPrinterGetPath(printer, nullptr, path, sizeof path));
    return true;
}

}  // namespace

void vAddPrinterPage(pappl_system_t* system) {
    papplSystemAddResourceCallback(system, kPagePath, "text/html", bServe, nullptr);
}

}  // namespace papp

// obrenta-printer-app: the driver as an IPP Everywhere printer. main hands PAPPL's
// main loop the driver table and the system callback; the sub-commands (server,
// add, submit, options, ...) are PAPPL's own, but for `autoadd` (NetworkAutoAdd).
#include "AddPrinterPage.h"
#include "AppConfig.h"
#include "Auth.h"
#include "AutoAdd.h"
#include "Driver.h"
#include "IppEverywhere.h"
#include "JobConvert.h"
#include "JobTurns.h"
#include "LocalAccess.h"
#include "NetworkAutoAdd.h"
#include "Secrets.h"
#include "WakeDevice.h"
#include "WakePage.h"
#include "WebStrings.h"

#include "cf/RootPath.h"

#include <grp.h>
#include <pappl/pappl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#ifndef OBRENTA_PRINTER_APP_VERSION
#define OBRENTA_PRINTER_APP_VERSION "1.0.0"
#endif
#ifndef OBRENTA_SOURCE_PPD
#define OBRENTA_SOURCE_PPD ""
#endif
#ifndef OBRENTA_SOURCE_STRINGS
#define OBRENTA_SOURCE_STRINGS ""
#endif

namespace {

const char kName[] = "obrenta-printer-app";

// The documents the printer takes besides its own PostScript (PWG and Apple raster
// come through the raster callbacks).
const char* const kConvertedFormats[] = {"application/pdf", "image/jpeg", "image/png",
                                         "text/plain"};

// The value of the server option `name` (`-o name=value`), else `fallback`.
const char* OptionValue(int numOptions, cups_option_t* options, const char* name,
                        const char* fallback) {
    const char* value = cupsGetOption(name, numOptions, options);
    return value != nullptr && *value != '\0' ? value : fallback;
}

bool bFileExists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The program's own share directory (../share/obrenta-printer-app beside the
// executable), where an installed program finds its data; "" when it cannot be told.
std::string ShareDirBesideProgram() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    exe[n] = '\0';
    std::string dir(exe);
    dir.erase(dir.rfind('/'));
    return dir + "/../share/obrenta-printer-app";
}

// The model's PPD: beside an installed program, where the Debian package puts it,
// else the copy in the source tree it was built from.
std::string FindPpd() {
    const std::string share = ShareDirBesideProgram();
    if (!share.empty() && bFileExists(share + "/790.ppd")) return share + "/790.ppd";
    if (bFileExists("/usr/share/ppd/obrenta/790.ppd")) return "/usr/share/ppd/obrenta/790.ppd";
    return OBRENTA_SOURCE_PPD;
}

// The web interface's strings files: beside an installed program, else those of the
// source tree.
std::string FindStringsDir() {
    const std::string share = ShareDirBesideProgram();
    if (!share.empty() && bFileExists(share + "/strings/en.strings")) return share + "/strings";
    return OBRENTA_SOURCE_STRINGS;
}

// The name of the user's primary group, or "".
std::string OwnGroup() {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(getgid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return "";
    }
    return found->gr_name;
}

pappl_loglevel_t LogLevel(const char* name) {
    if (std::strcmp(name, "debug") == 0) return PAPPL_LOGLEVEL_DEBUG;
    if (std::strcmp(name, "warn") == 0) return PAPPL_LOGLEVEL_WARN;
    if (std::strcmp(name, "error") == 0) return PAPPL_LOGLEVEL_ERROR;
    return PAPPL_LOGLEVEL_INFO;
}

pappl_pr_driver_t* Drivers() {
    static pappl_pr_driver_t drivers[] = {
        {papp::kDriverName, papp::kDriverDescription, nullptr, nullptr},
    };
    return drivers;
}

// Every printer, added or loaded from the state file.
void PrinterCreated(pappl_printer_t* printer, void* data) {
    papp::vAddWakePage(printer);
    papp::vPrinterCreated(printer, data);
}

// The system: state and spool under /var when run as root, else under the user's
// own directories; every path and the port can be given as server options
// (`-o state-directory=DIR -o spool-directory=DIR -o log-file=FILE -o log-level=debug
// -o server-port=N -o listen-hostname=NAME -o auth-service=PAM-SERVICE
// -o admin-group=GROUP`).
pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* data) {
    auto* config = static_cast<papp::AppConfig*>(data);
    const bool root = getuid() == 0;
    std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/tmp";
    const std::string stateDir = OptionValue(
        numOptions, options, "state-directory",
        root ? "/var/lib/obrenta-printer-app" : (home + "/.config/obrenta-printer-app").c_str());
    const std::string spoolDir =
        OptionValue(numOptions, options, "spool-directory",
                    root ? "/var/spool/obrenta-printer-app" : (stateDir + "/spool").c_str());
    mkdir(stateDir.c_str(), 0700);
    mkdir(spoolDir.c_str(), 0700);
    config->spoolDir = spoolDir;

    const char* logFile = OptionValue(numOptions, options, "log-file", "-");
    const pappl_loglevel_t level = LogLevel(OptionValue(numOptions, options, "log-level", "info"));
    const char* portText = OptionValue(numOptions, options, "server-port", "0");
    char* end = nullptr;
    const long port = std::strtol(portText, &end, 10);
    if (end == portText || *end != '\0' || port < 0 || port > 65535) {
        std::fprintf(stderr, "%s: bad server-port '%s'\n", kName, portText);
        return nullptr;
    }
    // Everything written to the log passes the redaction of job-password first.
    if (!config->log->bStart(logFile)) {
        std::fprintf(stderr, "%s: cannot open the log '%s': %s\n", kName, logFile,
                     std::strerror(errno));
        return nullptr;
    }
    pappl_system_t* system = papplSystemCreate(
        static_cast<pappl_soptions_t>(PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE),
        "OBRENTA 790 Printer Application", static_cast<int>(port), "_print,_universal",
        spoolDir.c_str(), "-", level, nullptr, false);
    if (system == nullptr) return nullptr;
    // Settings and administration need a user of the PAM service who is in the
    // admin group (as root lpadmin, as CUPS has it; as a user, the user's own
    // group); `auth-service=none` leaves them to every client of this host and
    // to no other.
    config->auth.pamService = OptionValue(numOptions, options, "auth-service", kName);
    config->auth.adminGroup =
        OptionValue(numOptions, options, "admin-group", root ? "lpadmin" : OwnGroup().c_str());
    // PAPPL's pages look their footer up in the client's language: without one
    // they fail.
    papplSystemSetFooterHTML(system, "OBRENTA 790 Printer Application");
    // The labels of the vendor attributes, added to PAPPL's own strings of each
    // language (at a path of their own: PAPPL's would be replaced). PAPPL reads the
    // file when it is added; the resource goes again at once, because PAPPL 1.3.1
    // adds printer-strings-languages-supported to the printer's own attributes once
    // more on every Get-Printer-Attributes while a strings resource exists (a
    // duplicate attribute that ipptool fails, and memory that grows with requests).
    for (const papp::WebStringsFile& file : config->webStrings) {
        const std::string path = "/obrenta-" + file.language + ".strings";
        papplSystemAddStringsFile(system, path.c_str(), file.language.c_str(), file.path.c_str());
        papplSystemRemoveResource(system, path.c_str());
    }
    if (config->webStrings.empty()) {
        papplLog(system, PAPPL_LOGLEVEL_WARN,
                 "No strings files for the web interface: its pages show attribute names.");
    }
    config->auth.secrets = config->secrets;
    if (config->auth.adminGroup.empty()) {
        std::fprintf(stderr, "%s: no admin-group\n", kName);
        papplSystemDelete(system);
        return nullptr;
    }
    papplSystemSetAdminGroup(system, config->auth.adminGroup.c_str());
    papplSystemSetAuthCallback(system, "Basic", papp::AuthorizeClient, &config->auth);
    papplLog(system, PAPPL_LOGLEVEL_INFO, "Administrators: PAM service '%s', group '%s'.",
             config->auth.pamService.c_str(), config->auth.adminGroup.c_str());
    // The control socket is made for its owner alone (LocalAccess); root's is opened
    // to the admin group once PAPPL's main loop has added it, after this callback.
    if (root) {
        if (papp::bFindGroup(config->auth.adminGroup.c_str(), &config->controlSocket.group)) {
            papplSystemAddTimerCallback(system, time(nullptr), 0, papp::bOpenControlSocket,
                                        &config->controlSocket);
        } else {
            papplLog(system, PAPPL_LOGLEVEL_WARN,
                     "No group '%s': the sub-commands of root alone reach the server.",
                     config->auth.adminGroup.c_str());
        }
    }
    papp::vAddPrinterPage(system);

    // This host only, unless the administrator opens it to the network
    // (`listen-hostname=*`, every address).
    const char* listen = OptionValue(numOptions, options, "listen-hostname", "localhost");
    papplSystemAddListeners(system, std::strcmp(listen, "*") == 0 ? nullptr : listen);
    papplSystemSetPrinterDrivers(system, 1, Drivers(), papp::AutoAddDriver, PrinterCreated,
                                 papp::bDriverCallback, config);
    papplSystemSetEventCallback(system, papp::vJobEvent, config->secrets);
    for (const char* format : kConvertedFormats) {
        papplSystemAddMIMEFilter(system, format, "application/postscript", papp::bConvertDocument,
                                 config);
    }
    config->stateFile = stateDir + "/state";
    papplSystemLoadState(system, config->stateFile.c_str());
    papplSystemSetSaveCallback(system, papp::StateSaves::bSave, config);
    return system;
}

}  // namespace

int main(int argc, char* argv[]) {
    try {
        // A user whom the system's server refuses is told so, where PAPPL would
        // start a server of the user's own.
        const std::string refusal = papp::ControlSocketRefusal(argc, argv);
        if (!refusal.empty()) {
            std::fputs(refusal.c_str(), stderr);
            return 1;
        }
        papp::JobSecrets secrets;
        papp::PrinterTurns turns;
        papp::StateSaves saves;
        papp::LogSink log;  // outlives the system, whose last words it carries
        papp::AppConfig config;
        config.ppdPath = FindPpd();
        config.webStrings = papp::FindWebStrings(FindStringsDir());
        config.root = cf::RootPrefix();
        config.cupsFilters = "/usr/lib/cups/filter";
        papp::RegisterWakeDeviceScheme();
        config.secrets = &secrets;
        config.log = &log;
        config.turns = &turns;
        config.saves = &saves;
        config.controlSocket.path = papp::ControlSocketPath(argv[0], 0);
        return papplMainloop(argc, argv, OBRENTA_PRINTER_APP_VERSION, nullptr, 1, Drivers(),
                             papp::AutoAddDriver, papp::bDriverCallback, papp::kAutoAddSubcommand,
                             papp::AutoAddSubcommand, SystemCallback, nullptr, &config);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kName, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unexpected failure\n", kName);
    }
    return 1;
}

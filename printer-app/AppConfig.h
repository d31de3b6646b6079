// What every part of the application reads and nobody changes once the server
// runs: made in main, handed to PAPPL's callbacks through their data pointers.
#pragma once

#include "Auth.h"
#include "LocalAccess.h"
#include "WebStrings.h"

#include <string>
#include <vector>

namespace papp {

class JobSecrets;
class LogSink;
class PrinterTurns;
class StateSaves;

struct AppConfig {
    std::string ppdPath;            // the model's PPD, for the filter and for pstops
    std::string root;               // the filter's root for its fixed paths ("" for "/")
    std::string cupsFilters;        // where CUPS's filter programs live
    std::string stateFile;          // where the system saves its printers
    std::string spoolDir;           // the system's spool directory, for a job's temporary files
    JobSecrets* secrets = nullptr;  // the PINs of secure jobs (thread-safe)
    LogSink* log = nullptr;         // where the server's log goes, redacted
    PrinterTurns* turns = nullptr;  // one job of a printer at a time (thread-safe)
    StateSaves* saves = nullptr;    // the system's state saves, apart from aborts
    AuthConfig auth;                // who may administer (set by the system callback)
    ControlSocket controlSocket;    // root's control socket, opened to the admin group
    // The web interface's strings files; PAPPL keeps pointers to these paths.
    std::vector<WebStringsFile> webStrings;
};

}  // namespace papp

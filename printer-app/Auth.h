// Who may change what. PAPPL asks one callback both whether a client may print
// (with the printer's print group, which this application leaves unset) and
// whether it may administer (with the system's admin group). Printing stays open
// to every client PAPPL lets through; settings, printer administration and other
// users' jobs need a user of the PAM service who is in the admin group. PAPPL
// itself turns away a client of another host that is not on TLS before asking.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace papp {

class JobSecrets;

struct AuthConfig {
    std::string pamService;  // e.g. "obrenta-printer-app"; "none": no password asked
    std::string adminGroup;  // e.g. "lpadmin"
    JobSecrets* secrets = nullptr;
};

// PAPPL's authentication callback; `data` is the AuthConfig. The question whether
// a client may print also screens the request's job-password (ScreenJobPassword).
http_status_t AuthorizeClient(pappl_client_t* client, const char* group, gid_t groupId, void* data);

}  // namespace papp

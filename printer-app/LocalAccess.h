// Who may use the server's control socket, where the sub-commands (add, delete,
// modify, submit, ...) meet it. PAPPL takes every client of that Unix-domain socket
// for an administrator, asking no password, and CUPS's httpAddrListen, with which
// PAPPL makes it, gives it mode 0777. Here the socket is its owner's alone (0600)
// before it listens; a server run by root then opens it to the admin group
// (root:GROUP, 0660). A sub-command of another local user is refused by the
// system, and told so, rather than starting a server of the user's own.
#pragma once

#include <pappl/pappl.h>
#include <sys/types.h>

#include <string>

namespace papp {

// Where PAPPL's sub-commands of the program `argv0` look for the server that `uid`
// runs: /run/NAME.sock for root, TMPDIR/NAMEUID.sock else (NAME: argv0's last
// component, as PAPPL names the program).
std::string ControlSocketPath(const char* argv0, uid_t uid);

// A listening Unix-domain socket at `path` (a stale socket there is replaced) that
// only its owner can connect to: the mode is 0600 before listen(), so that no
// client of another user is ever queued on it. Returns the descriptor
// (close-on-exec), or -1 with errno set and nothing left at `path`.
int iListenOwnerOnly(const char* path);

// The control socket of a server run by root, once it listens.
struct ControlSocket {
    std::string path;                      // ControlSocketPath(argv[0], 0)
    gid_t group = static_cast<gid_t>(-1);  // the admin group; -1: root's alone
};

// The id of the group `name`; false when there is none.
bool bFindGroup(const char* name, gid_t* gid);

// Opens the socket at `socket.path` to its group: root:GROUP, mode 0660. It must be
// a socket of this process's user (nothing followed through a link). false with
// the reason in `error`.
bool bOpenToGroup(const ControlSocket& socket, std::string* error);

// PAPPL timer callback (data: the ControlSocket): bOpenToGroup once the system
// runs, since PAPPL's main loop adds the socket only after the system callback.
bool bOpenControlSocket(pappl_system_t* system, void* data);

// Whether the command line is a sub-command that meets a local server on its
// control socket: not `server` or `drivers`, not --help or --version, and not one
// given a printer or server URI (-u, -o printer-uri=), which goes over IPP.
bool bUsesControlSocket(int argc, const char* const* argv);

// The message for a user other than root whose sub-command the system's server
// refuses (its socket is there and denies this user; the user runs no server of
// their own): what is refused, who may, and how to print instead. "" when the
// sub-command may go ahead as PAPPL runs it.
std::string ControlSocketRefusal(int argc, const char* const* argv);

}  // namespace papp

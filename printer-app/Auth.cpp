/*
 * Decides whether a client may do what it asks, as PAPPL's authorization callback. AuthorizeClient
 * tries the cases in order: a request without a group goes to ScreenJobPassword, an owner's job
 * request passes, and with the PAM service "none" being local is what counts. Otherwise HTTP Basic
 * credentials are decoded, checked by PAM through Converse, and the user must belong to the group.
 * User name and password share one buffer that is wiped once PAM has answered, so pointers into it
 * must not be used after that.
 */
#include "Auth.h"

#include "Secrets.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace papp {

namespace {

// Borrowed pointers into the caller's buffer, valid until it is wiped.
struct Credentials {
    const char* user;
    const char* password;
};

// PAM's questions: the user name for the echoed prompt, the password for the
// hidden one. PAM frees the answers.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    const auto* credentials = static_cast<const Credentials*>(data);
    // Zeroed, so that a message that is no prompt, such as an information text, keeps a null
    // answer. PAM releases the array and its strings with free(), hence calloc and strdup rather
    // than new.
    auto* replies = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
    if (replies == nullptr) return PAM_CONV_ERR;
    for (int i = 0; i < count; ++i) {
        replies[i].resp_retcode = PAM_SUCCESS;
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            replies[i].resp = strdup(credentials->user);
        } else if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            replies[i].resp = strdup(credentials->password);
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

bool bPamAccepts(const char* service, const char* host, const Credentials& credentials) {
    pam_conv conversation{Converse, const_cast<Credentials*>(&credentials)};
    pam_handle_t* pam = nullptr;
    int result = pam_start(service, credentials.user, &conversation, &pam);
    if (result == PAM_SUCCESS) result = pam_set_item(pam, PAM_RHOST, host);
    if (result == PAM_SUCCESS) result = pam_authenticate(pam, PAM_SILENT);
    // A right password is not enough: this step refuses an account that is, for instance, expired.
    if (result == PAM_SUCCESS) result = pam_acct_mgmt(pam, PAM_SILENT);
    if (pam != nullptr) pam_end(pam, result);
    return result == PAM_SUCCESS;
}

// A failed lookup counts as not being a member. getpwnam_r and getgrnam_r return 0 for an unknown
// name too and leave the result pointer null, so both have to be tested.
bool bInGroup(const char* user, const char* groupName) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    group groupEntry{};
    group* groupFound = nullptr;
    std::vector<char> groupBuffer(16384);
    if (getgrnam_r(groupName, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) !=
            0 ||
        groupFound == nullptr) {
        return false;
    }
    if (found->pw_gid == groupFound->gr_gid) return true;
    int count = 256;
    std::vector<gid_t> groups(count);
    // Fails when the user has more than 256 groups, and the answer is then no. On success count
    // becomes the number of groups filled in, which bounds the loop.
    if (getgrouplist(user, found->pw_gid, groups.data(), &count) < 0) return false;
    for (int i = 0; i < count; ++i) {
        if (groups[i] == groupFound->gr_gid) return true;
    }
    return false;
}

// PAPPL asks for the admin group too when a client reads or changes a job that is
// not its own by PAPPL's reckoning, which without a login knows no owner. As CUPS
// does without authentication: a job's attributes and the job lists are open, and
// a job is its owner's by requesting-user-name.
bool bIsOwnJobRequest(pappl_client_t* client) {
    ipp_t* request = papplClientGetRequest(client);
    if (request == nullptr || papplClientGetMethod(client) != HTTP_STATE_POST) return false;
    switch (papplClientGetOperation(client)) {
        case IPP_OP_GET_JOB_ATTRIBUTES:
        case IPP_OP_GET_JOBS:
            return true;
        case IPP_OP_CANCEL_JOB:
        case IPP_OP_HOLD_JOB:
        case IPP_OP_RELEASE_JOB:
        case IPP_OP_SEND_DOCUMENT:
        case IPP_OP_CLOSE_JOB: {
            pappl_job_t* job = papplClientGetJob(client);
            // Without a job or a requesting-user-name there is no match, and the request goes on
            // to the administrator checks. The names are compared exactly, case included.
            const char* owner = job != nullptr ? papplJobGetUsername(job) : nullptr;
            const char* user = ippGetString(
                ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME), 0, nullptr);
            return owner != nullptr && user != nullptr && std::strcmp(owner, user) == 0;
        }
        default:
            return false;
    }
}

}  // namespace

http_status_t AuthorizeClient(pappl_client_t* client, const char* group, gid_t groupId,
                              void* data) {
    (void)groupId;
    const auto* config = static_cast<const AuthConfig*>(data);
    // Printing: no print group is set, so PAPPL asks without one.
    if (group == nullptr || *group == '\0') return ScreenJobPassword(client, config->secrets);
    if (bIsOwnJobRequest(client)) return HTTP_STATUS_CONTINUE;
    // No login exists in this mode, so a remote client gets 403 rather than a 401 that would make
    // it ask for a password.
    if (config->pamService == "none") {
        return bIsLocalClient(client) ? HTTP_STATUS_CONTINUE : HTTP_STATUS_FORBIDDEN;
    }

    const char* authorization = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
    if (authorization == nullptr || std::strncmp(authorization, "Basic ", 6) != 0) {
        return HTTP_STATUS_UNAUTHORIZED;
    }
    authorization += 6;
    while (std::isspace(static_cast<unsigned char>(*authorization))) ++authorization;
    char decoded[512];
    int length = sizeof decoded;
    // length goes in as the buffer's size and comes back as the number of bytes decoded.
    httpDecode64_2(decoded, &length, authorization);
    std::string userPassword(decoded, length > 0 ? static_cast<std::size_t>(length) : 0);
    std::memset(decoded, 0, sizeof decoded);
    const std::size_t colon = userPassword.find(':');
    if (colon == std::string::npos || colon == 0) {
        vWipe(&userPassword);
        return HTTP_STATUS_UNAUTHORIZED;
    }
    // Cuts the buffer into two C strings at the first colon, so a password may contain colons
    // itself: "anna:s:1" has its colon at 4, giving user "anna" and, from offset 5, password
    // "s:1".
    userPassword[colon] = '\0';
    const Credentials credentials{userPassword.c_str(), userPassword.c_str() + colon + 1};
    const bool accepted =
        bPamAccepts(config->pamService.c_str(), papplClientGetHostName(client), credentials);
    // Copied before the wipe, because credentials.user points into userPassword and the name is
    // still needed for the log and the group check.
    const std::string user(credentials.user);
    vWipe(&userPassword);
    if (!accepted) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authentication of '%s' failed.", user.c_str());
        return HTTP_STATUS_UNAUTHORIZED;
    }
    // The password was right here, so the answer is 403: logging in again as the same user would
    // not help.
    if (!bInGroup(user.c_str(), group)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "'%s' is not in the group '%s'.", user.c_str(),
                       group);
        return HTTP_STATUS_FORBIDDEN;
    }
    papplClientSetUsername(client, user.c_str());
    return HTTP_STATUS_CONTINUE;
}

}  // namespace papp

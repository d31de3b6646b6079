// Held and secure jobs: a job's job-password travels from the request that carries
// it to the job's ticket without ever being logged, stored in the job's attributes
// (which Get-Job-Attributes and the web pages show) or accepted in the clear from
// another host.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace papp {

// The longest job-password the printer takes, in bytes.
constexpr int kMaxJobPassword = 32;

// The PINs of jobs that have one. PAPPL copies only a request's job attributes
// into the job it creates, and tells of the new job (its job-created event) in the
// thread that reads the request: the PIN waits under that thread until then.
class JobSecrets {
public:
    JobSecrets() = default;
    JobSecrets(const JobSecrets&) = delete;
    JobSecrets& operator=(const JobSecrets&) = delete;
    ~JobSecrets();

    // What the calling thread's current request carries (empty: none).
    void SetPending(std::string pin);
    // The calling thread's pending PIN becomes the job's.
    void BindPending(const pappl_job_t* job);
    // The job's PIN, handed out once (empty: none).
    std::string Take(const pappl_job_t* job);
    void Forget(const pappl_job_t* job);

private:
    std::mutex mutex_;
    std::map<std::thread::id, std::string> pending_;
    std::map<const pappl_job_t*, std::string> jobs_;
};

// The client is on this host: a Unix-domain socket or a loopback address.
bool bIsLocalClient(pappl_client_t* client);

// Overwrites the bytes of a secret before its memory is given back.
void vWipe(std::string* secret);

// Takes job-password out of a Print-Job, Create-Job or Validate-Job request before
// PAPPL makes a job of it, and keeps it for the job. A client that is neither on
// this host nor on an encrypted connection is told to upgrade to TLS; a value the
// printer cannot take is a bad request. PAPPL asks whether a client may print
// before it reads the request's job attributes, so this runs in that question
// (the authentication callback); HTTP_STATUS_CONTINUE lets the request go on.
http_status_t ScreenJobPassword(pappl_client_t* client, JobSecrets* secrets);

// PAPPL's event callback (`data` is the JobSecrets).
void vJobEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job,
               pappl_event_t event, void* data);

// One line of the log as it may be written: whatever follows the name
// job-password is hidden (PAPPL lists a request's attributes at debug level before
// any callback sees the request). `redacting` carries over a line longer than one
// piece; `out` receives at most twice the piece's size.
std::size_t RedactLogPiece(std::string_view piece, bool* redacting, char* out);

// Everything the process writes to its standard error (PAPPL's log among it), sent
// through RedactLogPiece to the real destination: a file, "-" for the standard
// error it had, or "syslog".
class LogSink {
public:
    LogSink() = default;
    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;
    ~LogSink();

    bool bStart(const char* destination);

private:
    void vRun();
    void vEmit(const char* data, std::size_t size);

    int savedStderr_ = -1;
    int readEnd_ = -1;
    int out_ = -1;
    bool syslog_ = false;
    char line_[1024] = {};  // syslog takes whole messages
    std::size_t lineLength_ = 0;
    std::thread thread_;
};

}  // namespace papp

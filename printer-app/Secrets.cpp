/*
 * Keeps job passwords out of job attributes and logs while still getting them to the job.
 * ScreenJobPassword removes the password from the request and leaves it in JobSecrets under the
 * calling thread; vJobEvent, on that same thread, moves it to the new job, from which Take hands
 * it out once or Forget wipes it at completion. Separately, LogSink replaces standard error with a
 * pipe, and its thread passes what arrives through RedactLogPiece to the real destination.
 * JobSecrets is shared between threads and guarded by its mutex.
 */
#include "Secrets.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace papp {

namespace {

constexpr char kMarker[] = "job-password";
constexpr std::size_t kMarkerLength = sizeof kMarker - 1;
constexpr char kHidden[] = " (hidden)";

// Tells job-password from a longer attribute name that starts the same way, such as
// job-password-encryption.
bool bNameGoesOn(char c) {
    return c == '-' || c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Goes on after a short write from where it stopped, and repeats a write that a signal
// interrupted.
bool bWriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Judges a line by its first character alone; any letter without a case here, and any other text,
// is logged as information.
int SyslogPriority(char level) {
    switch (level) {
        case 'D':
            return LOG_DEBUG;
        case 'W':
            return LOG_WARNING;
        case 'E':
            return LOG_ERR;
        case 'F':
            return LOG_CRIT;
        default:
            return LOG_INFO;
    }
}

}  // namespace

bool bIsLocalClient(pappl_client_t* client) {
    http_t* http = papplClientGetHTTP(client);
    http_addr_t* addr = http != nullptr ? httpGetAddress(http) : nullptr;
    return addr != nullptr && httpAddrLocalhost(addr);
}

void vWipe(std::string* secret) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
    // not read again; clear() alone would leave the bytes in place.
    volatile char* p = secret->empty() ? nullptr : &(*secret)[0];
    for (std::size_t i = 0; p != nullptr && i < secret->size(); ++i) p[i] = '\0';
    secret->clear();
}

// Takes no lock, so no other thread may still be using the object.
JobSecrets::~JobSecrets() {
    for (auto& [thread, pin] : pending_) vWipe(&pin);
    for (auto& [job, pin] : jobs_) vWipe(&pin);
}

void JobSecrets::SetPending(std::string pin) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(std::this_thread::get_id());
    // An earlier PIN of this thread is wiped before its entry goes, and an empty argument stores
    // nothing new. That makes SetPending({}) the way to clear the slot.
    if (it != pending_.end()) {
        vWipe(&it->second);
        pending_.erase(it);
    }
    if (!pin.empty()) pending_.emplace(std::this_thread::get_id(), std::move(pin));
}

void JobSecrets::BindPending(const pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(std::this_thread::get_id());
    // The usual case of a job without a password.
    if (it == pending_.end()) return;
    jobs_[job] = std::move(it->second);
    pending_.erase(it);
}

// Moves the PIN out and erases the entry, so a second call for the same job returns an empty
// string. The returned string is the caller's to wipe.
std::string JobSecrets::Take(const pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(job);
    if (it == jobs_.end()) return {};
    std::string pin = std::move(it->second);
    jobs_.erase(it);
    return pin;
}

// Covers jobs that end before anyone took their PIN. Entries are keyed by the job's address, so
// one left behind could be found by a later job at the same address.
void JobSecrets::Forget(const pappl_job_t* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = jobs_.find(job);
    if (it == jobs_.end()) return;
    vWipe(&it->second);
    jobs_.erase(it);
}

http_status_t ScreenJobPassword(pappl_client_t* client, JobSecrets* secrets) {
    const ipp_op_t op = papplClientGetOperation(client);
    ipp_t* request = papplClientGetRequest(client);
    // A request that does not become a job leaves nothing for the next one.
    secrets->SetPending({});
    if (request == nullptr || (op != IPP_OP_PRINT_JOB && op != IPP_OP_CREATE_JOB &&
                               op != IPP_OP_VALIDATE_JOB && op != IPP_OP_PRINT_URI)) {
        return HTTP_STATUS_CONTINUE;
    }
    ipp_attribute_t* password = ippFindAttribute(request, "job-password", IPP_TAG_ZERO);
    if (password == nullptr) return HTTP_STATUS_CONTINUE;

    std::string pin;
    // A value of another type, or more than one value, leaves the PIN empty and is refused further
    // down as a bad request. The bytes are copied here because deleting the attribute frees them.
    if (ippGetValueTag(password) == IPP_TAG_STRING && ippGetCount(password) == 1) {
        int length = 0;
        const void* bytes = ippGetOctetString(password, 0, &length);
        if (bytes != nullptr && length > 0) pin.assign(static_cast<const char*>(bytes), length);
    }
    // Gone before PAPPL copies the request into the job: the job's attributes are
    // what Get-Job-Attributes and the web pages show.
    ippDeleteAttribute(request, password);

    // Comes after the deletion, so a refused request no longer carries the password either, and
    // before the value checks, so an unencrypted remote client is told to upgrade whatever it
    // sent.
    if (!bIsLocalClient(client) && !papplClientIsEncrypted(client)) {
        vWipe(&pin);
        papplLogClient(client, PAPPL_LOGLEVEL_ERROR,
                       "job-password refused: not encrypted and not from this host.");
        return HTTP_STATUS_UPGRADE_REQUIRED;
    }
    ipp_attribute_t* encryption =
        ippFindAttribute(request, "job-password-encryption", IPP_TAG_ZERO);
    // A missing job-password-encryption counts as "none"; one that is present but not a string
    // gives null and is refused below.
    const char* method = encryption != nullptr ? ippGetString(encryption, 0, nullptr) : "none";
    if (pin.empty() || pin.size() > static_cast<std::size_t>(kMaxJobPassword) ||
        method == nullptr || std::strcmp(method, "none") != 0) {
        vWipe(&pin);
        papplLogClient(client, PAPPL_LOGLEVEL_ERROR,
                       "job-password refused: 1 to %d bytes, with job-password-encryption none.",
                       kMaxJobPassword);
        return HTTP_STATUS_BAD_REQUEST;
    }
    if (encryption != nullptr) ippDeleteAttribute(request, encryption);
    // Validate-Job creates no job, so a PIN left pending would have no job to go to.
    if (op == IPP_OP_VALIDATE_JOB) {
        vWipe(&pin);
    } else {
        secrets->SetPending(std::move(pin));
    }
    return HTTP_STATUS_CONTINUE;
}

void vJobEvent(pappl_system_t* system, pappl_printer_t* printer, pappl_job_t* job,
               pappl_event_t event, void* data) {
    (void)system;
    (void)printer;
    if (job == nullptr) return;
    auto* secrets = static_cast<JobSecrets*>(data);
    // The event is a set of flags, hence the bit tests. The binding relies on this running in the
    // thread that screened the request, because the PIN is filed under that thread's id.
    if (event & PAPPL_EVENT_JOB_CREATED) secrets->BindPending(job);
    if (event & PAPPL_EVENT_JOB_COMPLETED) secrets->Forget(job);
}

std::size_t RedactLogPiece(std::string_view piece, bool* redacting, char* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        const char c = piece[i];
        if (c == '\n') {
            *redacting = false;
            out[n++] = c;
            continue;
        }
        if (*redacting) continue;
        out[n++] = c;
        // For "job-password=1234" the output is "job-password (hidden)", and the rest is dropped
        // up to the newline. A name that ends the piece counts as a match too. The 12 bytes
        // matched become 21, which keeps the output within twice the input.
        if (c == 'j' && piece.compare(i, kMarkerLength, kMarker) == 0 &&
            (i + kMarkerLength >= piece.size() || !bNameGoesOn(piece[i + kMarkerLength]))) {
            std::memcpy(out + n, kMarker + 1, kMarkerLength - 1);
            n += kMarkerLength - 1;
            std::memcpy(out + n, kHidden, sizeof kHidden - 1);
            n += sizeof kHidden - 1;
            // One less than the name's length, as the loop's own increment adds the last step.
            i += kMarkerLength - 1;
            *redacting = true;
        }
    }
    return n;
}

bool LogSink::bStart(const char* destination) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    if (std::strcmp(destination, "syslog") == 0) {
        syslog_ = true;
    } else if (std::strcmp(destination, "-") == 0) {
        // Must be duplicated before dup2 below points standard error at the pipe; otherwise the
        // sink would write its output back into its own input.
        out_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        // Appends to an existing log, creates a new one readable by its owner only, and refuses a
        // path whose last component is a symbolic link.
        out_ = open(destination, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    savedStderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if ((!syslog_ && out_ < 0) || savedStderr_ < 0 || dup2(pipeFds[1], STDERR_FILENO) < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return false;
    }
    // Leaves standard error as this process's only write end. With this one still open the reader
    // would not see the end of the pipe, and the destructor would wait in join forever.
    close(pipeFds[1]);
    readEnd_ = pipeFds[0];
    // Started last, because vRun uses readEnd_, out_ and syslog_ without a lock.
    thread_ = std::thread([this] { vRun(); });
    return true;
}

void LogSink::vEmit(const char* data, std::size_t size) {
    if (!syslog_) {
        bWriteAll(out_, data, size);
        return;
    }
    for (std::size_t i = 0; i < size; ++i) {
        // A line can arrive over several calls, so it is collected in line_ until its newline;
        // bytes past 1023 are dropped, leaving room for the terminator.
        if (data[i] != '\n' && lineLength_ < sizeof line_ - 1) line_[lineLength_++] = data[i];
        if (data[i] != '\n') continue;
        line_[lineLength_] = '\0';
        if (lineLength_ > 0) syslog(SyslogPriority(line_[0]), "%s", line_);
        lineLength_ = 0;
    }
}

void LogSink::vRun() {
    // Whole lines go through the redaction, so that a read that ends inside the
    // name cannot let it pass; a line longer than the buffer goes in pieces that
    // keep the name's length back.
    char in[8192];
    // Twice the input buffer, the most RedactLogPiece can write for one piece.
    char out[2 * sizeof in];
    std::size_t length = 0;
    bool redacting = false;
    bool open = true;
    while (open || length > 0) {
        if (open) {
            const ssize_t n = read(readEnd_, in + length, sizeof in - length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // End of the pipe, or a read error. The loop then runs on with everything that is
                // left, so a last line without a newline is passed on too.
                open = false;
            } else {
                length += static_cast<std::size_t>(n);
            }
        }
        std::size_t upto = length;
        if (open) {
            while (upto > 0 && in[upto - 1] != '\n') --upto;
            if (upto == 0 && length == sizeof in) upto = length - kMarkerLength - 1;
        }
        if (upto == 0) continue;
        vEmit(out, RedactLogPiece(std::string_view(in, upto), &redacting, out));
        // Moves the unfinished line to the front, where the next read continues it.
        std::memmove(in, in + upto, length - upto);
        length -= upto;
    }
}

LogSink::~LogSink() {
    if (!thread_.joinable()) return;
    // Closing the pipe's last write end (our standard error) ends the reader.
    dup2(savedStderr_, STDERR_FILENO);
    // The reader first empties the pipe, so its descriptors may be closed only after it has ended;
    // closing out_ earlier would lose the last lines.
    thread_.join();
    close(readEnd_);
    close(savedStderr_);
    if (out_ >= 0) close(out_);
}

}  // namespace papp

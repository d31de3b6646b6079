// The obrenta-socket:// device: a raw socket to the printer's port 9100 that first
// wakes the printer. Its open sends the Wake-on-LAN magic packet and returns at once;
// the connection is made by the first write (or read), so the printer wakes while the
// document converts, and PAPPL's printer stays answerable meanwhile (it holds the
// printer's lock while a device opens). The first write retries the connection, and
// repeats the magic packet, until the URI's wait has passed; after that the write
// fails and the job ends aborted, with nothing sent. A job cancelled meanwhile ends
// its wait within a fraction of a second, with nothing sent either.
//
// PAPPL keeps the device open while jobs are queued, so a wait belongs to a job, not
// to the device: the job after one whose printer never answered waits again.
#pragma once

#include <pappl/pappl.h>

namespace papp {

// Registers the scheme with PAPPL (once, before the server or a sub-command runs).
void RegisterWakeDeviceScheme();

// The job the calling thread prints, while one lives: PAPPL hands a device's
// callbacks no job, and the job's processing writes to its device from the thread
// that processes it. Per thread, so nothing is shared and nothing needs a lock.
class ServedJob {
public:
    explicit ServedJob(pappl_job_t* job) : previous_(current_) { current_ = job; }
    ~ServedJob() { current_ = previous_; }
    ServedJob(const ServedJob&) = delete;
    ServedJob& operator=(const ServedJob&) = delete;

    // The calling thread's job; nullptr outside a job (the printer's identify action).
    static pappl_job_t* Current() { return current_; }

private:
    static inline thread_local pappl_job_t* current_ = nullptr;
    pappl_job_t* previous_;
};

}  // namespace papp

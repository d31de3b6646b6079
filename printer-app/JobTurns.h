// One job of a printer at a time. PAPPL 1.3.1 starts a thread for the first pending
// job from every check for work, and nothing marks the job started until that thread
// runs: a job that ends while the next one arrives has both checks start the next
// job, twice. The two threads then share the printer's one device, the first to end
// closes it under the other (whose writes fail or go to freed memory), and each end
// clears the printer's processing job, so that the next ones start side by side too.
// The application therefore takes PAPPL's job processing, spooled and streamed,
// through a turn per printer, and drops a start of a job that is no longer pending.
#pragma once

#include <pappl/pappl.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace papp {

class PrinterTurns {
public:
    PrinterTurns() = default;
    PrinterTurns(const PrinterTurns&) = delete;
    PrinterTurns& operator=(const PrinterTurns&) = delete;

    // Held while one job of the printer runs; the next waits for it.
    class Turn {
    public:
        Turn(PrinterTurns& turns, const pappl_printer_t* printer);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        PrinterTurns& turns_;
        const pappl_printer_t* printer_;
    };

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<const pappl_printer_t*> busy_;
};

// Whether a thread PAPPL started for `job` should process it: a spooled job still
// pending. Another thread processed it already, it was cancelled, or it streams
// (its document has no file: the request's own thread prints it).
bool bShouldProcess(ipp_jstate_t state, const char* filename);

}  // namespace papp

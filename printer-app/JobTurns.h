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

// PAPPL 1.3.1 aborts a document it could not take (a raster job that comes while the
// printer prints, an upload that breaks off) holding the printer's lock while it
// waits for the system's, and saves its state holding the system's while it waits
// for the printer's: the two wait on each other for ever, and the whole server with
// them. The application saves the state through this value, and an abort that flushes
// a document holds it too, so the two never run at once.
class StateSaves {
public:
    StateSaves() = default;
    StateSaves(const StateSaves&) = delete;
    StateSaves& operator=(const StateSaves&) = delete;

    // PAPPL's save callback; `config` is the application's AppConfig, whose state
    // file it writes.
    static bool bSave(pappl_system_t* system, void* config);

    // Held from a document's flush until the end of the request that took it.
    class Abort {
    public:
        explicit Abort(StateSaves* saves);
        ~Abort();
        Abort(const Abort&) = delete;
        Abort& operator=(const Abort&) = delete;
        // The calling thread flushes a document: if it takes one in this request,
        // no state is saved until the request ends.
        static void vFlushing();

    private:
        StateSaves* saves_;
        Abort* previous_;
        bool holding_ = false;
        static inline thread_local Abort* current_ = nullptr;
    };

private:
    std::mutex mutex_;
};

// Whether a thread PAPPL started for `job` should process it: a spooled job still
// pending. Another thread processed it already, it was cancelled, or it streams
// (its document has no file: the request's own thread prints it).
bool bShouldProcess(ipp_jstate_t state, const char* filename);

}  // namespace papp

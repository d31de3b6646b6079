#include "JobTurns.h"

#include "AppConfig.h"
#include "WakeDevice.h"

#include <dlfcn.h>
#include <algorithm>

namespace papp {

PrinterTurns::Turn::Turn(PrinterTurns& turns, const pappl_printer_t* printer)
    : turns_(turns), printer_(printer) {
    std::unique_lock<std::mutex> lock(turns_.mutex_);
    turns_.freed_.wait(lock, [&] {
        return std::find(turns_.busy_.begin(), turns_.busy_.end(), printer_) == turns_.busy_.end();
    });
    turns_.busy_.push_back(printer_);
}

PrinterTurns::Turn::~Turn() {
    {
        std::lock_guard<std::mutex> lock(turns_.mutex_);
        turns_.busy_.erase(std::find(turns_.busy_.begin(), turns_.busy_.end(), printer_));
    }
    turns_.freed_.notify_all();
}

bool StateSaves::bSave(pappl_system_t* system, void* data) {
    const auto* config = static_cast<const AppConfig*>(data);
    if (config->saves == nullptr) return papplSystemSaveState(system, config->stateFile.c_str());
    std::lock_guard<std::mutex> lock(config->saves->mutex_);
    return papplSystemSaveState(system, config->stateFile.c_str());
}

StateSaves::Abort::Abort(StateSaves* saves) : saves_(saves), previous_(current_) {
    current_ = this;
}

StateSaves::Abort::~Abort() {
    if (holding_) saves_->mutex_.unlock();
    current_ = previous_;
}

void StateSaves::Abort::vFlushing() {
    Abort* abort = current_;
    if (abort == nullptr || abort->saves_ == nullptr || abort->holding_) return;
    abort->saves_->mutex_.lock();
    abort->holding_ = true;
}

bool bShouldProcess(ipp_jstate_t state, const char* filename) {
    return state == IPP_JSTATE_PENDING && filename != nullptr && *filename != '\0';
}

namespace {

const AppConfig* ConfigOf(pappl_job_t* job) {
    pappl_pr_driver_data_t data;
    if (papplPrinterGetDriverData(papplJobGetPrinter(job), &data) == nullptr) return nullptr;
    return static_cast<const AppConfig*>(data.extension);
}

PrinterTurns* TurnsOf(pappl_job_t* job) {
    const AppConfig* config = ConfigOf(job);
    return config != nullptr ? config->turns : nullptr;
}

StateSaves* SavesOf(pappl_job_t* job) {
    const AppConfig* config = ConfigOf(job);
    return config != nullptr ? config->saves : nullptr;
}

template <typename Fn>
Fn PapplsOwn(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

}  // namespace papp

// PAPPL's entry points for processing a job, which its scheduler (a spooled job, in
// a thread of its own) and its Print-Job (a streamed raster job, in the request's
// thread) reach through the dynamic linker: these take them through the printer's
// turn, then call PAPPL's own, with the job as the thread's served job (a device
// waiting for its printer sees the job's cancel).
extern "C" {

void* _papplJobProcess(pappl_job_t* job);
void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client);
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job);
void _papplClientFlushDocumentData(pappl_client_t* client);

void* _papplJobProcess(pappl_job_t* job) {
    using Process = void* (*)(pappl_job_t*);
    static const Process pappls = papp::PapplsOwn<Process>("_papplJobProcess");
    if (pappls == nullptr) return nullptr;
    const papp::ServedJob served(job);
    papp::PrinterTurns* turns = papp::TurnsOf(job);
    if (turns == nullptr) return pappls(job);
    const papp::PrinterTurns::Turn turn(*turns, papplJobGetPrinter(job));
    if (!papp::bShouldProcess(papplJobGetState(job), papplJobGetFilename(job))) {
        papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                    "A second start of the job, or of one that is not pending, is dropped.");
        return nullptr;
    }
    return pappls(job);
}

void _papplJobProcessRaster(pappl_job_t* job, pappl_client_t* client) {
    using Process = void (*)(pappl_job_t*, pappl_client_t*);
    static const Process pappls = papp::PapplsOwn<Process>("_papplJobProcessRaster");
    if (pappls == nullptr) return;
    const papp::ServedJob served(job);
    papp::PrinterTurns* turns = papp::TurnsOf(job);
    if (turns == nullptr) {
        pappls(job, client);
        return;
    }
    const papp::PrinterTurns::Turn turn(*turns, papplJobGetPrinter(job));
    pappls(job, client);
}

// The request that takes a job's document (Print-Job, Send-Document), and the flush
// of a document that it aborts: see StateSaves.
void _papplJobCopyDocumentData(pappl_client_t* client, pappl_job_t* job) {
    using Copy = void (*)(pappl_client_t*, pappl_job_t*);
    static const Copy pappls = papp::PapplsOwn<Copy>("_papplJobCopyDocumentData");
    if (pappls == nullptr) return;
    const papp::StateSaves::Abort abort(papp::SavesOf(job));
    pappls(client, job);
}

void _papplClientFlushDocumentData(pappl_client_t* client) {
    using Flush = void (*)(pappl_client_t*);
    static const Flush pappls = papp::PapplsOwn<Flush>("_papplClientFlushDocumentData");
    if (pappls == nullptr) return;
    papp::StateSaves::Abort::vFlushing();
    pappls(client);
}

}  // extern "C"

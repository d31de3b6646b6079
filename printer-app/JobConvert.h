// A job's document to the printer job: converted to PostScript by Debian's tools
// run as programs, laid out by CUPS's pstops (page ranges, pages per sheet), then
// run through the filter library and written to the device.
#pragma once

#include <pappl/pappl.h>

namespace papp {

// PAPPL's MIME filter callback for PDF, JPEG, PNG and text; `data` is the AppConfig.
bool bConvertDocument(pappl_job_t* job, pappl_device_t* device, void* data);

// PAPPL's print-file callback for documents in the printer's own format (PostScript).
bool bPrintPostScriptFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

// Raster documents (PWG and Apple raster, which PAPPL decodes): every page becomes a
// PostScript image page in a spool file, which then prints as a PostScript job.
bool bRasterStartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);
bool bRasterStartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                      unsigned page);
bool bRasterWriteLine(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                      unsigned y, const unsigned char* line);
bool bRasterEndPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device,
                    unsigned page);
bool bRasterEndJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

}  // namespace papp

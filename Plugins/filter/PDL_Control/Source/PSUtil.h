// PostScript fragments the filter writes of its own: the 180-degree page turn, the
// printer's orientation setting, and the tray, media and duplex changes around
// cover and interleave sheets. Every fragment is part of the printer job's format.
//
// Every writer writes to the stream it is given: the first pass's writers to where
// the first pass goes (the job's output, or spool file A for a job with a second
// pass), the second pass's (_BottomHalf) to the job's output. None of them keeps
// state; write errors stay in the stream, for its owner to see.
#pragma once

#include "FilterJob.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>

// Sheet kinds for the second-pass tray and media writers: which sheet follows.
enum {
    kSheetDocumentPage = 0,
    kSheetFrontCover = 1,
    kSheetBackCover = 2,
    kSheetInterleave = 4,
};

// The page turn by 180 degrees after "%%BeginPageSetup", or nothing. Written when
// "Rotate180" is true, except for an unspooled pictwpstops N-up job, whose placement
// matrix turns its pages, and other unspooled jobs, which the page device turns.
void WritePSOperator_After_BeginPageSetup(const FilterJob& job, FILE* out);

// The 180-degree turn of an unspooled job as the page device's BeginPage procedure,
// written once before the first page (after "%%BeginSetup"), or nothing: written
// when "Rotate180" is true and the job is not spooled, except for the producers
// whose pages WritePSOperator_After_BeginPageSetup turns (cgpdftops, pictwpstops).
void WritePS_Rotate180_PageDevice(const FilterJob& job, FILE* out);

// The collation of the printer's copies after the first "%%BeginSetup", for a job
// with copies (its "copies" option, 2 or more): "<</Collate true>>setpagedevice" when the job
// asks for collated copies (bGetCollate), else false. CUPS writes the count
// (NumCopies) into the setup and leaves collation to the printer.
void WritePS_Collate(int numOptions, cups_option_t* options, FILE* out);

// The printer's orientation setting after the first "%%BeginSetup": PclOrientation 1
// when exactly one of "landscape requested" (orientation-requested 4 or 5) and
// "layout turns the sheet" (2-up or 6-up) holds, else 0.
void WritePS_PclOrientation(int numOptions, cups_option_t* options, FILE* out);

// Selects the tray for the sheet that follows (sheet kind above). A cover or
// interleave sheet that is not switched on, a missing option or an unknown tray
// name all give the default fragment (the device chooses, tray switching on).
void WritePS_MediaPosition_BottomHalf(int numOptions, cups_option_t* options, FILE* out,
                                      int sheetKind);

// Media type for the sheet that follows: plain for kinds 1 to 4; for a document
// page the job's "MediaType" through the PPD (WritePS_MediaType_BottomHalf), or
// nothing when the job has none.
void WritePS_MediaType_InsertPage_BottomHalf(const FilterJob& job, FILE* out, int sheetKind);

// Writes, followed by LF, the code of every choice named exactly `mediaType` of the
// options keyed "MediaType" in the PPD's top-level groups named "*Tray". Codes
// longer than 4094 bytes are skipped; no PPD, group, option or choice means nothing
// is written.
void WritePS_MediaType_BottomHalf(const ppd_file_t* ppd, FILE* out, const char* mediaType);

// Duplex and Tumble for the cover pages that follow: cover code 2 prints one side,
// 3 both sides (tumbled for a landscape-like job); any other code writes nothing.
void WritePS_ModifyToCoverPageDuplex_BottomHalf(int numOptions, cups_option_t* options, FILE* out,
                                                int coverCode);

// Duplex and Tumble of the job itself again, after cover pages (a booklet tumbles).
void WritePS_RestoreDuplex_BottomHalf(int numOptions, cups_option_t* options, FILE* out);

// The second pass of jobs spooled for front and back covers or transparency
// interleave sheets: the document's pages placed N-up (one-up included) in the cell
// order of the job's layout direction, turned by 180 degrees when asked, framed,
// with cover and interleave sheets from their own trays on plain media.
#pragma once

#include "FilterJob.h"
#include "JobTicketAccess.h"
#include "PSUtilNup.h"
#include "SpoolPages.h"

#include <cups/cups.h>

#include <cstdint>
#include <cstdio>

struct PageText;

// What one run reads from the job, once.
struct InsertJob {
    const FilterJob* filter;
    int numOptions;
    cups_option_t* options;
    int nup;  // logical pages per output page, at least 1
    FrameStyle border;
    Orientation orientation;
    bool landscapeLike;
    bool rotate180;
    CoverKind front;
    CoverKind back;
    InterleaveKind interleave;
    DuplexMode duplex;
    int frontCoverPages;  // document pages printed as the front cover
    int documentTotal;    // document page total
    int bodyLimit;        // document pages before those of a printed back cover
    float width, height;  // paper size
    NupJob placement;
    int pageCount;  // logical pages in the spool file
    const std::int64_t* pageOffsets;
    SpoolReader* in;
    FILE* out;
    PageText* text;        // the lines every page repeats, formatted once
    CopyCounters* copies;  // counted across the job's collated sets
};

// Counters of the cycle loop, passed to every placement.
struct PlacementCounters {
    int printed;     // document pages whose body has been placed
    int ordinal;     // "%%Page:" comments written
    int posOnSheet;  // 1-based placement within the current output page
    int lastIndex;   // document page number of the latest placement
};

// Places one logical page (the record's position on the output page starting at
// document page sheetBase) and ends the output page when it completes it.
void vPrintLogicalPage(const InsertJob& job, const PageInfo* record, std::int64_t sheetBase,
                       int nupCall, PlacementCounters* counters);

// Covers, the cycles of output pages with their interleave sheets, and the back cover.
void vRearrangeNupWithoutBookletEveryCirculation(const InsertJob& job, std::int64_t totalSlots,
                                                 const PageInfo* chain);

// Indexes the spool file and writes the whole job: header, page procedures, prolog,
// setup, the cycles and the trailer. Returns 0, or -2 when the page index could not
// be allocated (nothing has been written then).
int vRearrangeNupWithoutBooklet(const PageInfo* chain, SpoolReader& in, FILE* out,
                                const FilterJob& filter);

// The second pass of jobs spooled for front and back covers or transparency
// interleave sheets: the document's pages placed N-up (one-up included) in the cell
// order of the job's layout direction, turned by 180 degrees when asked, framed,
// with cover and interleave sheets from their own trays on plain media.
// vConvertInsertPage2ndPhase (SecondPass.h) runs it over spool file A.
#pragma once

#include "FilterJob.h"
#include "SpoolPages.h"

#include <cstdio>

// Indexes the open spool file `in` and writes the whole job to `out`, one record of
// `chain` per position on an output page. Returns kSecondPassOk, or
// kSecondPassNoMemory when the page index could not be allocated (nothing has been
// written then).
int vRearrangeNupWithoutBooklet(const PageInfo* chain, SpoolReader& in, FILE* out,
                                const FilterJob& filter);

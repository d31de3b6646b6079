// Page overrides (`overrides`, PWG 5100.6) that a job sends. IPP Everywhere has the
// printer advertise `overrides-supported` (document-number, pages), but the filter
// takes one set of options for the whole job: it cannot print some pages two-sided
// or on other media. A job whose overrides would change anything is therefore not
// printed, rather than printed as if they were not there.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace papp {

// True when every collection of `overrides` (nullptr: none) names only which pages
// and documents it covers (document-number, document-copies, pages) and so changes
// nothing. Otherwise false, and *member is the first other member's name.
bool bOverridesChangeNothing(ipp_attribute_t* overrides, std::string* member);

// The job's check before it prints: false (the job's reason errors-detected, the
// member named in the log) when its overrides would change anything.
bool bJobOverridesApplied(pappl_job_t* job);

}  // namespace papp

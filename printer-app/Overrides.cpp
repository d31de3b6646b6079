/*
 * Scans the collections of a job's `overrides` attribute until a member turns up that does more
 * than select pages; the job check turns that member's name into a log line and a job reason and
 * hands the verdict to its caller, which has to stop the job itself.
 */
#include "Overrides.h"

#include <cstring>

namespace papp {

namespace {

bool bSelectsPages(const char* name) {
    return std::strcmp(name, "document-number") == 0 || std::strcmp(name, "document-copies") == 0 ||
           std::strcmp(name, "pages") == 0;
}

}  // namespace

bool bOverridesChangeNothing(ipp_attribute_t* overrides, std::string* member) {
    if (overrides == nullptr) return true;
    // With another value type there is no collection to walk, so the attribute's own name is
    // reported as the member.
    if (ippGetValueTag(overrides) != IPP_TAG_BEGIN_COLLECTION) {
        *member = "overrides";
        return false;
    }
    for (int i = 0; i < ippGetCount(overrides); ++i) {
        ipp_t* entry = ippGetCollection(overrides, i);
        for (ipp_attribute_t* attr = ippFirstAttribute(entry); attr != nullptr;
             attr = ippNextAttribute(entry)) {
            const char* name = ippGetName(attr);
            if (name != nullptr && !bSelectsPages(name)) {
                *member = name;
                return false;
            }
        }
    }
    return true;
}

bool bJobOverridesApplied(pappl_job_t* job) {
    std::string member;
    if (bOverridesChangeNothing(papplJobGetAttribute(job, "overrides"), &member)) return true;
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR,
                "Page overrides are not applied (overrides with %s): the job is not printed.",
                member.c_str());
    papplJobSetReasons(job, PAPPL_JREASON_ERRORS_DETECTED, PAPPL_JREASON_NONE);
    return false;
}

}  // namespace papp

// Page overrides: which a job may carry and still be printed as the filter prints it.
#include "Overrides.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr own a job, so it is freed at the end of each round. The attributes go with it,
// so a pointer to one must not be used afterwards.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

// One overrides collection: its members, by name; pages and document-number get
// ranges and integers, anything else a keyword.
ipp_t* Entry(const std::vector<const char*>& members) {
    // The caller owns the returned collection and has to delete it.
    ipp_t* entry = ippNew();
    for (const char* name : members) {
        const std::string n = name;
        if (n == "pages") {
            ippAddRange(entry, IPP_TAG_ZERO, name, 2, 3);
        } else if (n == "document-number" || n == "document-copies") {
            ippAddInteger(entry, IPP_TAG_ZERO, IPP_TAG_INTEGER, name, 1);
        } else {
            // The keyword is the same for each remaining member, even for media, because these
            // cases depend on which members are present and not on their values.
            ippAddString(entry, IPP_TAG_ZERO, IPP_TAG_KEYWORD, name, nullptr,
                         "two-sided-long-edge");
        }
    }
    return entry;
}

// member is the name expected back for the change that was found; it stays empty when nothing
// changes.
struct Case {
    const char* what;
    std::vector<std::vector<const char*>> entries;  // empty: no overrides attribute
    bool changesNothing;
    const char* member;
};

// clang-format off
const Case kCases[] = {
    {"no overrides",                         {},                                                  true,  ""},
    {"pages of a document only",             {{"document-number", "pages"}},                      true,  ""},
    {"copies of a document only",            {{"document-copies", "document-number"}},            true,  ""},
    {"an empty collection",                  {{}},                                                true,  ""},
    {"two-sided for some pages",             {{"document-number", "pages", "sides"}},             false, "sides"},
    {"the second collection changes media",  {{"pages"}, {"pages", "media"}},                     false, "media"},
    {"only a change, no pages",              {{"print-color-mode"}},                              false, "print-color-mode"},
};
// clang-format on

TEST(Overrides, WhichChangeNothing) {
    for (const Case& c : kCases) {
        std::unique_ptr<ipp_t, IppDeleter> job(ippNew());
        // Stays null for a job without entries, so the first case also checks that a missing
        // attribute is accepted.
        ipp_attribute_t* overrides = nullptr;
        for (const auto& members : c.entries) {
            ipp_t* entry = Entry(members);
            if (overrides == nullptr) {
                overrides = ippAddCollection(job.get(), IPP_TAG_JOB, "overrides", entry);
            } else {
                // An index equal to the present count appends: with one collection there, the new
                // one becomes element 1. The call may move the attribute, so it takes the
                // pointer's address and updates it.
                ippSetCollection(job.get(), &overrides, ippGetCount(overrides), entry);
            }
            // CUPS counts references to collections, so this gives up the test's own reference
            // while the job keeps the entry.
            ippDelete(entry);
        }
        std::string member;
        EXPECT_EQ(papp::bOverridesChangeNothing(overrides, &member), c.changesNothing) << c.what;
        EXPECT_EQ(member, c.member) << c.what;
    }
}

// An attribute of the wrong type has no members to look at, so it is refused, and the name
// reported is that of the attribute itself.
TEST(Overrides, NotACollection) {
    std::unique_ptr<ipp_t, IppDeleter> job(ippNew());
    ipp_attribute_t* overrides =
        ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "overrides", nullptr, "sides");
    std::string member;
    EXPECT_FALSE(papp::bOverridesChangeNothing(overrides, &member));
    EXPECT_EQ(member, "overrides");
}

}  // namespace

// Media-type fragments, with the media type codes taken from really parsed PPDs:
// the sample PPD of the examples and a generated one for the group, keyword,
// choice-name and code-length rules.
#include "PSUtil.h"

#include "TestSupport.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <string>

// The PPD interface is what the filter reads its job's PPD with; libcups marks it
// deprecated in favour of destination queries that a filter cannot use.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

constexpr char kPlainFragment[] = "<</MediaType (plain)>>setpagedevice\n";

// Owns the parsed PPD for one test, closing it on destruction. A failed open leaves null, so a
// test asserts on get() before it marks or reads anything. Copying is deleted because two owners
// would close the same ppd_file_t twice.
class PpdFile {
public:
    explicit PpdFile(const char* path) : ppd_(ppdOpenFile(path)) {}
    ~PpdFile() {
        if (ppd_ != nullptr) ppdClose(ppd_);
    }
    PpdFile(const PpdFile&) = delete;
    PpdFile& operator=(const PpdFile&) = delete;
    ppd_file_t* get() const { return ppd_; }

private:
    ppd_file_t* ppd_;
};

// --- the sample PPD, opened and marked as the filter driver does -----------------

struct SampleCase {
    const char* name;
    // Passed to the writer as it is. The bare numbers in the table take different paths: 3 gives
    // the plain fragment, while 5 looks up the job's media type as a document page does.
    int kind;
    const char* options;
    const char* expected;
};

// clang-format off
const SampleCase kSampleCases[] = {
    {"page_thick", kSheetDocumentPage, "MediaType=Thick",
     "<</MediaType (thick)>>setpagedevice\n"},
    {"page_plain", kSheetDocumentPage, "MediaType=Plain", kPlainFragment},
    {"page_transparency", kSheetDocumentPage, "MediaType=Transparency InputSlot=Tray2",
     "<</MediaType (transparency)>>setpagedevice\n"},
    // Choice names are matched exactly.
    {"page_wrong_case", kSheetDocumentPage, "MediaType=thick", ""},
    {"page_prefix_only", kSheetDocumentPage, "MediaType=Thi", ""},
    {"page_unknown", kSheetDocumentPage, "MediaType=Glossy", ""},
    {"page_without_media_type", kSheetDocumentPage, "InputSlot=Tray3", ""},
    {"front_cover_always_plain", kSheetFrontCover, "MediaType=Thick", kPlainFragment},
    {"back_cover_always_plain", kSheetBackCover, "MediaType=Labels", kPlainFragment},
    {"kind3_plain", 3, "", kPlainFragment},
    {"interleave_always_plain", kSheetInterleave, "MediaType=Transparency", kPlainFragment},
    {"kind5_reads_the_ppd", 5, "MediaType=Recycled", "<</MediaType (recycled)>>setpagedevice\n"},
};
// clang-format on

class SampleMediaType : public ::testing::TestWithParam<SampleCase> {};

TEST_P(SampleMediaType, WritesTheSamplePpdCode) {
    const SampleCase& c = GetParam();
    PpdFile ppd(OBRENTA_SAMPLE_PPD);
    ASSERT_NE(ppd.get(), nullptr) << "cannot open " << OBRENTA_SAMPLE_PPD;
    JobOptions job(c.options);
    // Defaults are marked first because ppdMarkDefaults clears earlier marks; run after
    // cupsMarkOptions, it would undo the job's choices. Even with defaults marked,
    // page_without_media_type expects no output, so the fragment depends on a MediaType the job
    // names itself.
    ppdMarkDefaults(ppd.get());
    cupsMarkOptions(ppd.get(), job.count(), job.options());
    const FilterJob filterJob = JobOf(job, kFilterUnknown, ppd.get());

    const std::string got =
        CaptureStdout([&] { WritePS_MediaType_InsertPage_BottomHalf(filterJob, stdout, c.kind); });
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleMediaType, ::testing::ValuesIn(kSampleCases), CaseName());

// A plain TEST can share this name with the parameterised suite, since that one registers as
// Cases/SampleMediaType.
TEST(SampleMediaType, WithoutPpdWritesNothing) {
    JobOptions job("MediaType=Thick");
    const FilterJob filterJob = JobOf(job);
    EXPECT_EQ(CaptureStdout([&] {
                  WritePS_MediaType_InsertPage_BottomHalf(filterJob, stdout, kSheetDocumentPage);
              }),
              "");
}

// --- a generated PPD for the lookup rules ----------------------------------------

// A quoted PPD code of exactly `length` bytes, broken into lines of 64 bytes.
std::string CodeOfLength(std::size_t length) {
    // The line breaks count towards the length: 4094 bytes are 62 full lines of 65 and a last one
    // of 64, and 4095 adds the break that closes the 63rd. Short lines are needed because a PPD
    // line may hold at most 255 characters.
    std::string code;
    while (code.size() < length) code += (code.size() % 65 == 64) ? '\n' : 'x';
    return code;
}

// Lays decoys in front of the wanted entry: Plain appears first as a MediaType of group Tray, then
// as an InputSlot of group *Tray, and only third as the choice to be found. PlainPaper also
// precedes Plain in its option, so a prefix match would stop too early.
std::string GeneratedPpdText() {
    return "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n"
           "*OpenGroup: Tray/Tray\n"
           "*OpenUI *MediaType/Type: PickOne\n"
           "*DefaultMediaType: Plain\n"
           "*MediaType Plain/Plain: \"(group Tray)\"\n"
           "*CloseUI: *MediaType\n"
           "*CloseGroup: Tray\n"
           "*OpenGroup: *Tray/Tray\n"
           "*OpenUI *InputSlot/Source: PickOne\n"
           "*DefaultInputSlot: Plain\n"
           "*InputSlot Plain/Plain: \"(InputSlot)\"\n"
           "*CloseUI: *InputSlot\n"
           "*OpenUI *MediaType/Type: PickOne\n"
           "*DefaultMediaType: Plain\n"
           "*MediaType PlainPaper/Plain paper: \"(PlainPaper)\"\n"
           "*MediaType Plain/Plain: \"(group *Tray)\"\n"
           "*MediaType Fits/Fits: \"" +
           CodeOfLength(4094) +
           "\"\n*End\n"
           "*MediaType TooLong/Too long: \"" +
           CodeOfLength(4095) +
           "\"\n*End\n"
           "*MediaType Lines/Lines: \"1 dict begin\n/MediaType (lines) def\nend\"\n*End\n"
           "*CloseUI: *MediaType\n"
           "*CloseGroup: *Tray\n";
}

class GeneratedPpd : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/psfeature-ppd.XXXXXX";
        const int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        // Set only once the file exists, so TearDown unlinks nothing after a failed mkstemp.
        path_ = pattern;
        const std::string text = GeneratedPpdText();
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        ppd_ = ppdOpenFile(path_.c_str());
        ASSERT_NE(ppd_, nullptr) << ppdErrorString(ppdLastError(nullptr));
        ppdMarkDefaults(ppd_);
    }
    // Runs even when an ASSERT in SetUp has failed, so either member may still be unset here.
    void TearDown() override {
        if (ppd_ != nullptr) ppdClose(ppd_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    std::string Written(const char* mediaType) const {
        return CaptureStdout([&] { WritePS_MediaType_BottomHalf(ppd_, stdout, mediaType); });
    }
    // Code of a MediaType choice in the "*Tray" group (the second group).
    const char* Code(const char* choice) const {
        // Indexes the second group unchecked, so the caller first asserts that there are two. The
        // returned code belongs to ppd_ and goes away with it.
        const ppd_group_t& tray = ppd_->groups[1];
        for (int o = 0; o < tray.num_options; ++o) {
            if (std::string(tray.options[o].keyword) != "MediaType") continue;
            ppd_choice_t* found = ppdFindChoice(&tray.options[o], choice);
            return found != nullptr ? found->code : nullptr;
        }
        return nullptr;
    }

    std::string path_;
    ppd_file_t* ppd_ = nullptr;
};

// Pins the parse the other tests rest on: the star stays part of the group name, so Tray and *Tray
// are two groups.
TEST_F(GeneratedPpd, GroupNamesAreAsLibcupsReportsThem) {
    ASSERT_EQ(ppd_->num_groups, 2);
    EXPECT_STREQ(ppd_->groups[0].name, "Tray");
    EXPECT_STREQ(ppd_->groups[1].name, "*Tray");
}

TEST_F(GeneratedPpd, OnlyTheStarTrayGroupAndItsMediaTypeOptionCount) {
    EXPECT_EQ(Written("Plain"), "(group *Tray)\n");
}

TEST_F(GeneratedPpd, ChoiceNamesMatchWhole) {
    EXPECT_EQ(Written("PlainPaper"), "(PlainPaper)\n");
    EXPECT_EQ(Written("Plai"), "");
    EXPECT_EQ(Written(""), "");
}

// At the limit the whole code comes out with one line break added, 4095 bytes in all; with one
// byte more nothing is written, not a shortened code. The parsed sizes are asserted first, so a
// parser that altered the text would show up there and not as a wrong limit.
TEST_F(GeneratedPpd, CodesUpTo4094BytesAreWrittenAsTheyAre) {
    ASSERT_EQ(ppd_->num_groups, 2);
    ASSERT_NE(Code("Fits"), nullptr);
    ASSERT_EQ(std::string(Code("Fits")).size(), 4094u);
    ASSERT_NE(Code("TooLong"), nullptr);
    ASSERT_EQ(std::string(Code("TooLong")).size(), 4095u);

    EXPECT_EQ(Written("Fits"), CodeOfLength(4094) + "\n");
    EXPECT_EQ(Written("TooLong"), "");
    EXPECT_EQ(Written("Lines"), "1 dict begin\n/MediaType (lines) def\nend\n");
}

}  // namespace

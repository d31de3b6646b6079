// The IPP attributes of a job as the filter's option text, and the vendor values a
// job gets from itself, the printer's defaults or the fallback.
#include "OptionMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using papp::PrintSettings;

// Leaves every other setting at its default, so the text of such a case differs from the base only
// by what the vendor values add.
PrintSettings WithVendor(std::vector<std::pair<std::string, std::string>> vendor) {
    PrintSettings s;
    s.vendor = std::move(vendor);
    return s;
}

// expected is a bare pointer. Where it comes from c_str(), the string behind it has to outlive the
// table, which is why the test keeps those strings in named locals.
struct FilterCase {
    const char* what;
    PrintSettings settings;
    const char* expected;
};

// Compares whole texts, so the order of the options and the single spaces between them are fixed
// too: the four base options come first, then whatever the job adds.
TEST(OptionMap, FilterOptionText) {
    const char* base = "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None";
    PrintSettings letterTray2;
    letterTray2.mediaSize = "na_letter_8.5x11in";
    letterTray2.mediaSource = "tray-2";
    letterTray2.mediaType = "stationery-heavyweight";
    letterTray2.sides = "two-sided-short-edge";
    PrintSettings b5;
    b5.mediaSize = "jis_b5_182x257mm";
    // Sizes are in hundredths of a millimetre, and points are 1/72 inch: 18200 * 72 / 2540 = 515.9
    // and 25700 * 72 / 2540 = 728.5, so the name becomes Custom.516x729. Cutting off the fraction
    // would give 515x728.
    b5.mediaWidth = 18200;
    b5.mediaLength = 25700;
    PrintSettings landscape;
    // IPP numbers the orientations 3 portrait, 4 landscape, 5 reverse landscape and 6 reverse
    // portrait. Of the three set here, 5 and 6 add Rotate180 and 4 adds nothing.
    landscape.orientation = 4;
    PrintSettings reverseLandscape;
    reverseLandscape.orientation = 5;
    PrintSettings reversePortrait;
    reversePortrait.orientation = 6;
    PrintSettings collated;
    collated.multipleDocumentHandling = "separate-documents-collated-copies";
    // rows has no leading space because it follows b, which ends in one. The other pieces bring
    // their own, so they can be joined in any number without doubled or missing spaces.
    const std::string rows = "com.apple.print.PrintSettings.PMLayoutRows..n.=";
    const std::string cols = " com.apple.print.PrintSettings.PMLayoutColumns..n.=";
    const std::string direction = " com.apple.print.PrintSettings.PMLayoutDirection..n.=";
    // A frame takes two options, the switch and the type. The text stops at the equals sign so
    // that each case can append its type number.
    const std::string frame =
        " com.apple.print.PrintSettings.PMBorder..b.=True "
        "com.apple.print.PrintSettings.PMBorderType..n.=";
    const std::string b = std::string(base) + " ";
    // Two pages share a side as one row of two columns. Direction 1 stands for toright-tobottom.
    const std::string nup2 = b + rows + "1" + cols + "2" + direction + "1";
    // Direction 6 stands for tobottom-toleft: the cells of a column are filled downwards, and the
    // next column lies to the left.
    const std::string nup4 = b + rows + "2" + cols + "2" + direction + "6";
    // Six pages are two rows of three columns, not three rows of two. Direction 3 stands for
    // toleft-tobottom.
    const std::string nup6 = b + rows + "2" + cols + "3" + direction + "3";
    const std::string nup9 = b + rows + "3" + cols + "3" + direction + "5";
    // This job names no direction, so the text ends after the columns instead of writing a default
    // order.
    const std::string nup16 = b + rows + "4" + cols + "4";
    // Frame type 3 is the thin line, which a thick single frame gets as well; the double frame
    // below is type 2.
    const std::string thinFrame = std::string(base) + frame + "3";
    const std::string framed2up = nup2 + frame + "2";
    const std::string upright4up = b + rows + "2" + cols + "2";
    // Rotate180 stands before the cells in the text. The rows and columns are the same as for the
    // upright pages, so turning the sheet does not swap them.
    const std::string turned4up = b + "Rotate180=True " + rows + "2" + cols + "2";
    PrintSettings landscape4up = WithVendor({{"number-up", "4"}});
    landscape4up.orientation = 4;
    PrintSettings reverse4up = WithVendor({{"number-up", "4"}});
    reverse4up.orientation = 5;

    // clang-format off
    const FilterCase cases[] = {
        {"defaults", PrintSettings{}, base},
        {"letter, tray 2, thick, short edge", letterTray2,
         "PageSize=Letter QXInputSlot=Tray2 MediaType=Thick Duplex=DuplexTumble"},
        {"a size the PPD lacks is a custom size in points", b5,
         "PageSize=Custom.516x729 QXInputSlot=Auto MediaType=Plain Duplex=None"},
        // pdftops has laid every page on the paper, a landscape page turned already.
        {"landscape names no orientation of the filter", landscape, base},
        {"reverse landscape turns the pages over", reverseLandscape,
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None Rotate180=True"},
        {"reverse portrait turns the pages over", reversePortrait,
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None Rotate180=True"},
        {"collated copies", collated,
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None Collate=True"},
        {"booklet bound on the right", WithVendor({{"booklet", "right"}}),
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None QXDuplex=BookletR"},
        {"no booklet writes no QXDuplex", WithVendor({{"booklet", "none"}}), base},
        {"poster with cut lines", WithVendor({{"poster", "2x2"}, {"poster-cut-lines", "true"}}),
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None Combination=2x2 QXBorderLine=True"},
        {"a cover kind needs its switch and takes its tray",
         WithVendor({{"front-cover", "printed-both"}, {"front-cover-tray", "tray-5"}}),
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None FrontCoverPage=True "
         "FrontCoverOption=PrintedDouble FrontCoverTray=Tray5"},
        {"no cover ignores its tray",
         WithVendor({{"back-cover", "none"}, {"back-cover-tray", "manual"}}), base},
        {"blank back cover", WithVendor({{"back-cover", "blank"}}),
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None BackCoverPage=True "
         "BackCoverOption=BlankPrinter"},
        {"printed interleave sheets", WithVendor({{"interleave-sheets", "printed"}}),
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None OHPInterleave=True "
         "OHPInterOption=PrintedSingle"},
        {"job and user names", WithVendor({{"job-name-on-printer", "job-and-user"}}),
         "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None JobNameType=2"},
        // The filter's own cells: rows x columns, the order they fill in, frames.
        {"2-up", WithVendor({{"number-up", "2"}, {"presentation-direction-number-up", "toright-tobottom"}}),
         nup2.c_str()},
        {"4-up down then leftwards", WithVendor({{"number-up", "4"}, {"presentation-direction-number-up", "tobottom-toleft"}}),
         nup4.c_str()},
        {"6-up right to left", WithVendor({{"number-up", "6"}, {"presentation-direction-number-up", "toleft-tobottom"}}),
         nup6.c_str()},
        {"9-up down then rightwards", WithVendor({{"number-up", "9"}, {"presentation-direction-number-up", "tobottom-toright"}}),
         nup9.c_str()},
        {"16-up", WithVendor({{"number-up", "16"}}), nup16.c_str()},
        {"one page a sheet has no cells and no order",
         WithVendor({{"number-up", "1"}, {"presentation-direction-number-up", "toleft-tobottom"}}), base},
        {"a thick single frame is the thin line", WithVendor({{"page-border", "single-thick"}}),
         thinFrame.c_str()},
        {"a double frame on 2-up", WithVendor({{"number-up", "2"}, {"presentation-direction-number-up", "toright-tobottom"}, {"page-border", "double"}}),
         framed2up.c_str()},
        {"no frame", WithVendor({{"page-border", "none"}}), base},
        {"landscape 4-up: the filter's cells take the pages upright", landscape4up,
         upright4up.c_str()},
        {"reverse landscape 4-up turns the pages over", reverse4up,
         turned4up.c_str()},
    };
    // clang-format on
    for (const FilterCase& c : cases) {
        EXPECT_EQ(papp::FilterOptionText(c.settings), c.expected) << c.what;
    }
}

// The converter gets the filter's text with the page ranges added at its end. The job sets a
// count, an order and a frame, so each could leak into the text under the name that pstops would
// act on.
TEST(OptionMap, ConverterOptionTextSelectsPagesOnly) {
    PrintSettings s = WithVendor({{"number-up", "4"},
                                  {"presentation-direction-number-up", "tobottom-toleft"},
                                  {"page-border", "double"}});
    // A single page is written as a range too, here 5-5.
    s.pageRanges = "1-2,5-5";
    // pstops selects the ranges and places each page alone: the filter lays them out.
    const std::string converter = papp::ConverterOptionText(s);
    EXPECT_EQ(converter, papp::FilterOptionText(s) + " page-ranges=1-2,5-5");
    // The filter's own names for cells and frames do not contain these three, so a hit means that
    // the layout was also handed to pstops and pages would be laid out twice.
    for (const char* pstopsLayout : {"number-up=", "number-up-layout=", "page-border="})
        EXPECT_EQ(converter.find(pstopsLayout), std::string::npos) << pstopsLayout;
    PrintSettings all;
    // Without page ranges nothing is appended, not even a space.
    EXPECT_EQ(papp::ConverterOptionText(all), papp::FilterOptionText(all));
}

// A missing number-up and the unsupported count 3 both mean one page a side. That agrees with
// ResolveVendorValue, which refuses 3 and falls back to 1.
TEST(OptionMap, SidesCountedByTheFiltersSheetEndsWhenPagesShareThem) {
    // clang-format off
    const struct { const char* nup; bool several; } cases[] = {
        {nullptr, false}, {"1", false}, {"2", true}, {"4", true}, {"6", true}, {"9", true},
        {"16", true}, {"3", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        PrintSettings s = c.nup != nullptr ? WithVendor({{"number-up", c.nup}}) : PrintSettings{};
        EXPECT_EQ(papp::SeveralPagesPerSide(s), c.several) << (c.nup ? c.nup : "none");
    }
}

// The password is a std::string because a PIN may contain a zero byte, at which a C string would
// end.
struct HoldCase {
    const char* what;
    const char* owner;
    std::string password;
    const char* method;  // output-method, or nullptr
    const char* ticket;  // what the filter text adds to the base
};

// Each byte becomes two upper-case hex digits: "ann" is 61 6E 6E and "1234" is 31 32 33 34. In the
// last case the explicit length of 7 keeps the zero byte and the FF after it, giving
// 3120583D0A00FF.
TEST(OptionMap, HeldAndSecureJobs) {
    const std::string base = "PageSize=A4 QXInputSlot=Auto MediaType=Plain Duplex=None";
    // clang-format off
    const HoldCase cases[] = {
        {"no hold", "ann", "", "print", ""},
        {"the printer's own hold, under the owner's name", "ann", "", "hold",
         " OutputMethod=Hold QXHoldKey=616E6E"},
        {"a PIN stores the job", "ann", "1234", nullptr,
         " OutputMethod=Secure QXHoldKey=616E6E QXHoldPassword=31323334"},
        {"a PIN wins over the printer's hold", "ann", "1234", "hold",
         " OutputMethod=Secure QXHoldKey=616E6E QXHoldPassword=31323334"},
        // Spaces, '=' and control bytes stay inside their option, hex-encoded.
        {"any byte of owner and PIN", "a b=c", std::string("1 X=\n\0\xff", 7), nullptr,
         " OutputMethod=Secure QXHoldKey=6120623D63 QXHoldPassword=3120583D0A00FF"},
    };
    // clang-format on
    for (const HoldCase& c : cases) {
        PrintSettings s;
        // Without a method the vendor list stays empty, so a PIN alone has to be enough to store
        // the job.
        if (c.method != nullptr) s.vendor = {{"output-method", c.method}};
        s.owner = c.owner;
        s.holdPassword = c.password;
        EXPECT_EQ(papp::FilterOptionText(s), base + c.ticket) << c.what;
        // pstops' arguments are readable by every local user: no hold there.
        EXPECT_EQ(papp::ConverterOptionText(s), base) << c.what;
    }
}

// The value is replaced up to the next space or the end of the text, and what follows stays.
// Option names and the user keys remain readable in the log; both kinds of password are hidden,
// also when they appear together.
TEST(OptionMap, LoggedOptionTextHidesSecrets) {
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"OutputMethod=Secure QXHoldKey=616E6E QXHoldPassword=31323334 Duplex=None",
         "OutputMethod=Secure QXHoldKey=616E6E QXHoldPassword=(hidden) Duplex=None"},
        {"QXHoldPassword=31 QXPassword=32", "QXHoldPassword=(hidden) QXPassword=(hidden)"},
        {"QXUserName=616E6E QXPassword=3132", "QXUserName=616E6E QXPassword=(hidden)"},
        {"PageSize=A4", "PageSize=A4"},
    };
    // clang-format on
    for (const auto& [text, logged] : cases) EXPECT_EQ(papp::LoggedOptionText(text), logged);
}

// nullptr means that the job or the printer gives no value, while an empty string is a value and
// may be refused. rejected speaks of the job's value alone: the unsupported default 9x9 gives the
// fallback with rejected false.
struct ResolveCase {
    const char* attribute;
    const char* jobValue;
    const char* printerDefault;
    const char* expected;
    bool rejected;
};

// A refused job value is treated as if it were absent, so the printer's default comes next: 5x5
// with default 3x3 gives 3x3 and rejected true. Without a default, number-up 3 gives the fallback
// 1.
TEST(OptionMap, ResolveVendorValue) {
    // clang-format off
    const ResolveCase cases[] = {
        {"poster", "2x2", "3x3", "2x2", false},       // the job's own value
        {"poster", nullptr, "3x3", "3x3", false},     // the printer's default
        {"poster", nullptr, nullptr, "none", false},  // the fallback
        {"poster", nullptr, "9x9", "none", false},    // a default it does not support
        {"poster", "5x5", "3x3", "3x3", true},        // refused
        {"number-up", "3", nullptr, "1", true},
        {"number-up", "16", nullptr, "16", false},
        {"booklet", "left", nullptr, "left", false},
        {"booklet", "", nullptr, "none", true},
        {"offset-stacking", "true", nullptr, "true", false},
        {"offset-stacking", nullptr, "true", "true", false},
        {"output-method", "hold", nullptr, "hold", false},
        {"output-method", "secure", nullptr, "print", true},  // secure needs a PIN
    };
    // clang-format on
    for (const ResolveCase& c : cases) {
        const papp::VendorAttribute* attr = papp::FindVendorAttribute(c.attribute);
        // The pointer is dereferenced just below, so an unknown name has to end the test here; an
        // EXPECT would carry on.
        ASSERT_NE(attr, nullptr) << c.attribute;
        const papp::VendorChoice choice =
            papp::ResolveVendorValue(*attr, c.jobValue, c.printerDefault);
        EXPECT_EQ(choice.value, c.expected)
            << c.attribute << " job " << (c.jobValue ? c.jobValue : "(none)");
        EXPECT_EQ(choice.rejected, c.rejected) << c.attribute;
    }
}

// The fallback is the last resort of ResolveVendorValue. One missing from its attribute's own
// supported values would hand the job a value that is refused when the job asks for it.
TEST(OptionMap, EveryFallbackIsSupported) {
    std::size_t count = 0;
    const papp::VendorAttribute* table = papp::VendorAttributes(&count);
    EXPECT_LE(count, 32u);  // PAPPL's limit on vendor attributes
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_TRUE(papp::IsSupportedValue(table[i], table[i].fallback)) << table[i].name;
    }
}

}  // namespace

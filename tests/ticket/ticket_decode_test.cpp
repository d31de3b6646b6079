// Job-ticket values: hexadecimal decoding, continuation options, page-number series,
// the job name in form C, the four value kinds and the size limits of a value.
#include "JobTicketDecode.h"

#include "QXCStringDecode.h"
#include "TicketTestSupport.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tt;

namespace {

// Tables with only the type lists: X is hex-encoded; D also DES-type, A also
// AES-type, B in both; P ("PageNumber") is encoded as well; Aonly is in the AES list
// without being encoded.
struct TypeLists {
    PsPjlTables tables{};
    TypeLists() {
        tables.encodeNames = {"X", "D", "A", "B", "PageNumber"};
        tables.desNames = {"D", "B"};
        tables.aesNames = {"A", "B", "Aonly"};
    }
};

std::string valueBytes(const ValueRecord& r) {
    return std::string(r.text, static_cast<std::size_t>(r.length));
}

std::string decode(const std::string& hex) {
    char out[64];
    std::memset(out, '#', sizeof out);
    QXCStringDecode(hex.data(), out, hex.size());
    // Everything up to and including the zero the decoder must put at length / 2.
    return std::string(out, hex.size() / 2 + 1);
}

}  // namespace

TEST(QXCStringDecode, PairsOfCharactersBecomeBytes) {
    struct Case {
        const char* hex;
        std::string bytes;  // decoded bytes and the terminating zero
    };
    const Case cases[] = {
        {"4A4B4C", std::string("JKL\0", 4)},
        {"00FF7F", std::string("\x00\xFF\x7F\x00", 4)},
        // Lower case decodes like upper case in either place of a pair: a hold key
        // or a user name typed in lower case reaches the printer as typed.
        {"1a", std::string("\x1A\0", 2)},
        {"a1", std::string("\xA1\0", 2)},
        {"6c6f", std::string("lo\0", 3)},
        {"fFaB", std::string("\xFF\xAB\0", 3)},
        {"", std::string("\0", 1)},
        {"G0", std::string("\x00\0", 2)},  // (71 - 55) * 16 = 256 -> 0
        {"  ", std::string("\xF0\0", 2)},  // (32 - 48) * 16 + (32 - 48) = -272 -> 0xF0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(decode(c.hex), c.bytes);
    }
    // An odd length writes nothing at all, not even the zero.
    char out[4] = {'#', '#', '#', '#'};
    QXCStringDecode("4A4", out, 3);
    EXPECT_EQ(std::string(out, 4), "####");
    // The length, not a zero byte, ends the input.
    QXCStringDecode("4142FFFF", out, 2);
    EXPECT_EQ(std::string(out, 2), std::string("A\0", 2));
}

TEST(Hex2Ascii, UpperCaseHexadecimalPerByte) {
    ValueRecord r{};
    const unsigned char bytes[] = {0x00, 0xA1, 0x0F, 0xFF};
    vHex2Ascii(&r, bytes, sizeof bytes);
    EXPECT_STREQ(r.text, "00A10FFF");
    // Too many bytes for the record: left as it was.
    static unsigned char many[600] = {};
    vHex2Ascii(&r, many, sizeof many);
    EXPECT_STREQ(r.text, "00A10FFF");
}

TEST(TypeListLookups, WholeNamesOnly) {
    TypeLists lists;
    EXPECT_TRUE(bEncodeType(&lists.tables, "X"));
    EXPECT_FALSE(bEncodeType(&lists.tables, "XY"));
    EXPECT_FALSE(bEncodeType(&lists.tables, ""));
    EXPECT_FALSE(bEncodeType(&lists.tables, "x"));
    EXPECT_TRUE(bEncodeDesType(&lists.tables, "B"));
    EXPECT_FALSE(bEncodeDesType(&lists.tables, "A"));
    EXPECT_TRUE(bEncodeAesType(&lists.tables, "Aonly"));
    PsPjlTables empty{};
    EXPECT_FALSE(bEncodeType(&empty, "X"));
    EXPECT_FALSE(bEncodeType(nullptr, "X"));
}

TEST(WrappedGetOption, ValueKinds) {
    TypeLists lists;
    struct Case {
        const char* name;
        const char* value;
        int kind;
        std::string inserted;  // the `length` bytes of text
    };
    const Case cases[] = {
        {"Plain", "4A4B4C", kValuePlain, "4A4B4C"},
        {"X", "4A4B4C", kValueHexText, "JKL"},
        {"X", "4A004B", kValueHexText, "J"},
        {"X", "4A4B4", kValueHexText, ""},
        {"X", "", kValueHexText, ""},
        {"D", "4A004B", kValueHexBytes, std::string("J\0K", 3)},
        {"D", "4A4B4", kValueHexBytes, std::string("\0\0", 2)},
        {"A", "a1b2", kValueHexUpper, "A1B2"},
        {"A", "4a4b4", kValueHexUpper, "00000"},
        {"B", "4A004B", kValueHexBytes, std::string("J\0K", 3)},  // DES wins over AES
        {"Aonly", "4A4B", kValuePlain, "4A4B"},                   // AES alone decodes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        Options opts{{c.name, c.value}};
        ValueRecord r{};
        ASSERT_TRUE(bWrappedCupsGetOption(&lists.tables, c.name, opts.count(), opts.get(), &r));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(valueBytes(r), c.inserted);
    }
}

TEST(WrappedGetOption, ContinuationOptions) {
    TypeLists lists;
    ValueRecord r{};
    {
        Options opts{{"Name#01", "ab"}, {"Name#02", "cd"}, {"Name#04", "gh"}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, "Name", opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "abcd");
    }
    {
        Options opts{{"Name", "own"}, {"Name#01", "ab"}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, "Name", opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "own");
    }
    {
        Options opts{{"Name#01", ""}, {"Name#02", "cd"}};
        ValueRecord untouched{};
        std::strcpy(untouched.text, "kept");
        untouched.length = 4;
        EXPECT_FALSE(bWrappedCupsGetOption(nullptr, "Name", opts.count(), opts.get(), &untouched));
        EXPECT_STREQ(untouched.text, "kept");
        EXPECT_EQ(untouched.length, 4);
    }
    {
        // More than 99 parts: the numbers keep counting (#100, #101).
        Options opts;
        std::string expected;
        for (int k = 1; k <= 101; ++k) {
            char key[16];
            std::snprintf(key, sizeof key, "Long#%02d", k);
            opts.add(key, "x" + std::to_string(k % 10));
            expected += "x" + std::to_string(k % 10);
        }
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, "Long", opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), expected);
    }
    {
        // Joined parts are decoded as one value.
        Options opts{{"X#01", "4A4B"}, {"X#02", "4C"}};
        ASSERT_TRUE(bWrappedCupsGetOption(&lists.tables, "X", opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "JKL");
        EXPECT_EQ(r.kind, kValueHexText);
    }
}

TEST(WrappedGetOption, PageNumberSeries) {
    TypeLists lists;
    struct Case {
        const char* what;
        Options::Pairs options;
        bool found;
        const char* value;
    };
    const Case cases[] = {
        {"three parts",
         {{"PageNumberCount", "3"},
          {"PageNumber_1", "1"},
          {"PageNumber_2", "3-5"},
          {"PageNumber_3", "9"}},
         true,
         "1,3-5,9"},
        {"a part missing",
         {{"PageNumberCount", "3"}, {"PageNumber_1", "1"}, {"PageNumber_3", "9"}},
         false,
         ""},
        {"count 0", {{"PageNumberCount", "0"}, {"PageNumber_1", "1"}}, false, ""},
        {"negative count", {{"PageNumberCount", "-2"}, {"PageNumber_1", "1"}}, false, ""},
        {"no count", {{"PageNumber_1", "1"}}, false, ""},
        {"count with a suffix",
         {{"PageNumberCount", "2pages"}, {"PageNumber_1", "1"}, {"PageNumber_2", "2"}},
         true,
         "1,2"},
        {"count taken as 16 bits",
         {{"PageNumberCount", "65537"}, {"PageNumber_1", "7"}},
         true,
         "7"},
        {"count negative in 16 bits",
         {{"PageNumberCount", "32768"}, {"PageNumber_1", "7"}},
         false,
         ""},
        {"the option itself, decoded as listed",
         {{"PageNumber", "3132"}, {"PageNumberCount", "1"}, {"PageNumber_1", "5"}},
         true,
         "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options opts(c.options);
        ValueRecord r{};
        EXPECT_EQ(bWrappedCupsGetOption(&lists.tables, "PageNumber", opts.count(), opts.get(), &r),
                  c.found);
        if (c.found) {
            EXPECT_EQ(valueBytes(r), c.value);
        }
    }
    // A joined series is plain even though "PageNumber" is in the encode list.
    Options opts{{"PageNumberCount", "1"}, {"PageNumber_1", "4142"}};
    ValueRecord r{};
    ASSERT_TRUE(bWrappedCupsGetOption(&lists.tables, "PageNumber", opts.count(), opts.get(), &r));
    EXPECT_EQ(r.kind, kValuePlain);
    EXPECT_EQ(valueBytes(r), "4142");
    // Only "PageNumber" has the series.
    Options other{{"OtherCount", "1"}, {"Other_1", "1"}};
    EXPECT_FALSE(bWrappedCupsGetOption(nullptr, "Other", other.count(), other.get(), &r));
}

TEST(WrappedGetOption, JobNameInFormC) {
    ValueRecord r{};
    const char* name = "com.apple.print.JobInfo.PMJobName";
    {
        Options opts{{name, "Caf\x65\xCC\x81 R\xC3\xA9sum\x65\xCC\x81"}};  // e + U+0301
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, name, opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "Caf\xC3\xA9 R\xC3\xA9sum\xC3\xA9");
    }
    {
        // Hangul jamo compose to one syllable; continuation parts are normalised too.
        Options opts{{std::string(name) + "#01", "\xE1\x84\x92"},
                     {std::string(name) + "#02", "\xE1\x85\xA1\xE1\x86\xAB"}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, name, opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "\xED\x95\x9C");
    }
    {
        // Not UTF-8: kept as it is.
        Options opts{{name, "A\xFF\x65\xCC\x81"}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, name, opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "A\xFF\x65\xCC\x81");
    }
    {
        // Form C longer than 1024 bytes: the value is used as it came.
        std::string decomposed;
        for (int i = 0; i < 400; ++i) decomposed += "e\xCC\x81";  // 1200 bytes, 800 in form C
        Options fits{{name, decomposed}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, name, fits.count(), fits.get(), &r));
        EXPECT_EQ(r.length, 800);
        // U+0958 is excluded from composition: its form C is twice as long.
        std::string expanding;
        for (int i = 0; i < 342; ++i) expanding += "\xE0\xA5\x98";  // 1026 bytes, 2052 in form C
        Options tooLong{{name, expanding}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, name, tooLong.count(), tooLong.get(), &r));
        EXPECT_TRUE(valueBytes(r) == expanding) << "kept as it came";
        Options shortOne{{name, "\xE0\xA5\x98"}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, name, shortOne.count(), shortOne.get(), &r));
        EXPECT_EQ(valueBytes(r), "\xE0\xA4\x95\xE0\xA4\xBC");
    }
    {
        // Other options are not normalised.
        Options opts{{"Other", "e\xCC\x81"}};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, "Other", opts.count(), opts.get(), &r));
        EXPECT_EQ(valueBytes(r), "e\xCC\x81");
    }
}

// Values whose stored text would not fit the record count as absent.
TEST(WrappedGetOption, ValuesThatDoNotFitAreAbsent) {
    TypeLists lists;
    struct Case {
        const char* name;
        std::size_t valueLength;
        bool found;
    };
    const Case cases[] = {
        {"Plain", 1027, true}, {"Plain", 1028, false}, {"X", 2054, true}, {"X", 2056, false},
        {"D", 2054, true},     {"D", 2056, false},     {"A", 1026, true}, {"A", 1025, true},
        {"A", 1027, false},    {"A", 1028, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.valueLength));
        std::string value(c.valueLength, '4');
        Options opts{{c.name, value}};
        ValueRecord r{};
        r.length = -7;
        EXPECT_EQ(bWrappedCupsGetOption(&lists.tables, c.name, opts.count(), opts.get(), &r),
                  c.found);
        if (!c.found) {
            EXPECT_EQ(r.length, -7) << "record changed";
        }
    }
    {
        // Continuation parts joined beyond 4095 bytes count as absent, even for a
        // DES-type name whose decoded bytes would have fitted; up to 2054 they fit.
        Options opts;
        for (int k = 1; k <= 5; ++k) {
            char key[16];
            std::snprintf(key, sizeof key, "D#%02d", k);
            opts.add(key, std::string(k < 5 ? 1000 : 96, '4'));
        }
        ValueRecord r{};
        EXPECT_FALSE(bWrappedCupsGetOption(&lists.tables, "D", opts.count(), opts.get(), &r));
        opts.add("X#01", std::string(1027, '4')).add("X#02", std::string(1027, '4'));
        ASSERT_TRUE(bWrappedCupsGetOption(&lists.tables, "X", opts.count(), opts.get(), &r));
        EXPECT_EQ(r.length, 1027);
        EXPECT_EQ(std::string(r.text), std::string(1027, 'D'));
    }
    {
        // A page series of 2047 bytes fits the series buffer but not the record; one
        // of 1027 bytes is used.
        Options opts{{"PageNumberCount", "2"},
                     {"PageNumber_1", std::string(1000, '1')},
                     {"PageNumber_2", std::string(26, '2')}};
        ValueRecord r{};
        ASSERT_TRUE(bWrappedCupsGetOption(nullptr, "PageNumber", opts.count(), opts.get(), &r));
        EXPECT_EQ(r.length, 1027);
        Options longer{{"PageNumberCount", "3"},
                       {"PageNumber_1", std::string(1500, '1')},
                       {"PageNumber_2", std::string(545, '2')},
                       {"PageNumber_3", "3"}};
        EXPECT_FALSE(
            bWrappedCupsGetOption(nullptr, "PageNumber", longer.count(), longer.get(), &r));
    }
}

namespace {

constexpr char kPin[] = "QXHoldPassword";

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

// The PIN's name in each place the type lists can give it: the sample file's
// (encoded and AES-type: upper-case hexadecimal), encoded only (decoded text), DES-type
// (decoded bytes) and not encoded at all (the value as it is).
struct PinLists {
    const char* what;
    PsPjlTables tables{};
};

std::vector<PinLists> pinLists() {
    std::vector<PinLists> out(4);
    out[0].what = "encoded, AES-type";
    out[0].tables.encodeNames = {kPin};
    out[0].tables.aesNames = {kPin};
    out[1].what = "encoded only";
    out[1].tables.encodeNames = {kPin};
    out[2].what = "encoded, DES-type";
    out[2].tables.encodeNames = {kPin};
    out[2].tables.desNames = {kPin};
    out[3].what = "not encoded";
    return out;
}

struct Fetched {
    bool found;
    ValueRecord record;
};

Fetched fetchPin(const PsPjlTables& tables, const std::string& value) {
    Options opts{{kPin, value}};
    Fetched f{};
    f.record.length = -7;  // a refused value leaves the record as it was
    f.found = bWrappedCupsGetOption(&tables, kPin, opts.count(), opts.get(), &f.record);
    return f;
}

}  // namespace

// The PIN as a print dialog's text field hands it over ("Custom.TEXT") is stored
// exactly as its hex-encoded form is, whatever the type lists make of that form;
// outside the field's limits it counts as no value, like the PPD's choice None.
TEST(WrappedGetOption, HoldPinAsTypedIsItsHexForm) {
    struct Case {
        std::string value;
        bool found;
        std::string sample;  // what the sample file's kind inserts
    };
    const std::string longest(kHoldPinMaxBytes, '7');
    // clang-format off
    const Case cases[] = {
        {"31323334",                   true,  "31323334"},  // the hex form, as before
        {"Custom.1234",                true,  "31323334"},
        {"custom.1234",                true,  "31323334"},  // CUPS takes any case
        {"CUSTOM.1234",                true,  "31323334"},
        {"Custom.a b=c",               true,  "612062 3D63"},
        {"Custom.\xC3\xA9t\xC3\xA9",   true,  "C3A974C3A9"},
        {"Custom.\n1",                 true,  "0A31"},      // hexadecimal cannot break a line
        {"Custom.Custom.1",            true,  hexOf("Custom.1")},
        {"Custom.7",                   true,  "37"},        // the shortest
        {"Custom." + longest,          true,  hexOf(longest)},
        {"Custom." + longest + "7",    false, ""},          // one byte too many
        {"Custom.",                    false, ""},          // the field left empty
        {"None",                       false, ""},          // the PPD's choice for no PIN
        {"none",                       false, ""},
    };
    // clang-format on
    std::vector<PinLists> lists = pinLists();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Fetched sample = fetchPin(lists[0].tables, c.value);
        ASSERT_EQ(sample.found, c.found);
        std::string want = c.sample;
        want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
        if (c.found) {
            EXPECT_EQ(sample.record.kind, kValueHexUpper);
            EXPECT_EQ(valueBytes(sample.record), want);
        } else {
            EXPECT_EQ(sample.record.length, -7) << "record changed";
        }
    }

    // Each typed PIN against its hex form, for every kind the type lists can give;
    // where the PIN is not hex-encoded at all, the typed text is the value.
    for (const PinLists& l : lists) {
        for (const Case& c : cases) {
            const std::string prefix = "Custom.";
            if (c.value.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string typed = c.value.substr(prefix.size());
            if (typed.empty() || typed.size() > kHoldPinMaxBytes) continue;
            SCOPED_TRACE(std::string(l.what) + ": " + c.value);
            Fetched a = fetchPin(l.tables, c.value);
            if (!bEncodeType(&l.tables, kPin)) {
                // Written as it is, a line feed would end the ticket's line early.
                const bool breaks = typed.find_first_of("\r\n\033") != std::string::npos;
                ASSERT_EQ(a.found, !breaks);
                if (breaks) continue;
                EXPECT_EQ(a.record.kind, kValuePlain);
                EXPECT_EQ(valueBytes(a.record), typed);
                continue;
            }
            Fetched b = fetchPin(l.tables, hexOf(typed));
            ASSERT_EQ(a.found, b.found);
            if (!a.found) continue;
            EXPECT_EQ(a.record.kind, b.record.kind);
            EXPECT_EQ(valueBytes(a.record), valueBytes(b.record));
        }
    }
    // A typed line feed is refused where the hex-encoded one is: decoded text that
    // would break its line.
    EXPECT_FALSE(fetchPin(lists[1].tables, "Custom.\n1").found);
    EXPECT_FALSE(fetchPin(lists[1].tables, "0A31").found);
}

// The sample PPD's text field and the filter agree: its limits are those the filter
// takes, it is a hidden field, its default means no PIN, and it is a JCL option, for
// which CUPS writes no PostScript code (so the PIN never lands in the document).
TEST(WrappedGetOption, SamplePpdPinFieldIsWhatTheFilterTakes) {
    const std::string path = std::string(OBRENTA_EXAMPLES_DIR) + "/790.ppd";
    ppd_file_t* ppd = ppdOpenFile(path.c_str());
    ASSERT_NE(ppd, nullptr) << path;
    struct Close {
        ppd_file_t* p;
        ~Close() { ppdClose(p); }
    } closer{ppd};
    ppd_option_t* option = ppdFindOption(ppd, kPin);
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->section, PPD_ORDER_JCL);
    ppd_coption_t* custom = ppdFindCustomOption(ppd, kPin);
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(cupsArrayCount(custom->params), 1);
    ppd_cparam_t* param = ppdFirstCustomParam(custom);
    ASSERT_EQ(param->type, PPD_CUSTOM_PASSWORD);
    const int minimum = param->minimum.custom_password;
    const int maximum = param->maximum.custom_password;
    ASSERT_GE(minimum, 1);

    std::vector<PinLists> lists = pinLists();
    const PsPjlTables& sample = lists[0].tables;
    EXPECT_TRUE(fetchPin(sample, "Custom." + std::string(minimum, '1')).found);
    EXPECT_TRUE(fetchPin(sample, "Custom." + std::string(maximum, '1')).found);
    EXPECT_FALSE(fetchPin(sample, "Custom." + std::string(minimum - 1, '1')).found);
    EXPECT_FALSE(fetchPin(sample, "Custom." + std::string(maximum + 1, '1')).found);
    EXPECT_FALSE(fetchPin(sample, option->defchoice).found) << "default " << option->defchoice;
}

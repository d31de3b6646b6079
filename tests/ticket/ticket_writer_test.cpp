// Job-ticket writer: the PJL job header, choosing syntax entries, the template
// rewrite and composition, feature sections, and the sample files of model 790.
#include "PJLUtil.h"

#include "FirstPass.h"
#include "PS_DSC.h"
#include "SpoolUtil.h"
#include "TicketFixtures.h"
#include "TicketTestSupport.h"

#include <cups/ppd.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace tt;

namespace {

// ESC followed by %-12345X, the standard PJL exit sequence. The hex escape ends at the percent
// sign, which is not a hex digit. It is expected in the output of the first pass; the job header
// on its own does not contain it.
const std::string kUEL = "\x1b%-12345X";

// Builds the "Argument" list of an entry. The array takes over the appended string nodes, and
// whoever puts the array into a larger tree takes it over in turn, so nothing here is freed by
// hand. An empty list gives an empty array, meaning an entry without arguments.
plist_t strings(std::initializer_list<const char*> names) {
    plist_t a = plist_new_array();
    for (const char* n : names) plist_array_append_item(a, plist_new_string(n));
    return a;
}

// The text is written the way a customization file stores it: a C++ "\\n" is a backslash and an n
// in the file, and only the writer's template rewrite turns it into a line feed.
plist_t ent(const char* value, std::initializer_list<const char*> args, const char* text) {
    return Dict({{"Value", Str(value)}, {"Argument", strings(args)}, {"String", Str(text)}});
}

// An item inside a complex entry. Unlike a plain entry it names an option of its own in "Item":
// the item applies when that option, not the record's, has the value in "Value".
plist_t item(const char* name, const char* value, std::initializer_list<const char*> args,
             const char* text) {
    return Dict({{"Item", Str(name)},
                 {"Value", Str(value)},
                 {"Argument", strings(args)},
                 {"String", Str(text)}});
}

// A complex entry carries no "String" or "Argument" itself; its text comes from the item that
// matches. That is why such an entry yields nothing where the writer takes an entry's own text
// directly.
plist_t cplx(const char* value, std::initializer_list<plist_t> items) {
    plist_t a = plist_new_array();
    for (plist_t i : items) plist_array_append_item(a, i);
    return Dict({{"Value", Str(value)}, {"Complex", a}});
}

// The order of the entries matters: entries that match the same value are applied one after the
// other in this order.
plist_t syntaxOf(std::initializer_list<plist_t> entries) {
    plist_t a = plist_new_array();
    for (plist_t e : entries) plist_array_append_item(a, e);
    return a;
}

// The serial decides where the record's lines stand in the job header, and whether the record
// takes part at all.
plist_t pjl(std::int64_t serial, std::initializer_list<plist_t> entries) {
    return Dict({{"PDL_Type", Str("PJL")}, {"Serial", Int(serial)}, {"Syntax", syntaxOf(entries)}});
}

// A PostScript record has no serial. It is found through the keyword in "PS_DSC", which is
// compared with the feature lines of the document, and several records may share one keyword.
plist_t ps(const char* keyword, std::initializer_list<plist_t> entries) {
    return Dict({{"PDL_Type", Str("PS")}, {"PS_DSC", Str(keyword)}, {"Syntax", syntaxOf(entries)}});
}

// Installs a file whose one category "C" lists `records` in order (taking the trees
// over) and returns its model folder.
std::string installRecords(const std::vector<std::pair<std::string, plist_t>>& records,
                           plist_t extraRoot = nullptr) {
    plist_t names = plist_new_array();
    plist_t category = plist_new_dict();
    // Each record goes in twice: its name into the ordered list, its body into the category
    // dictionary under that name. The list fixes the table order that breaks ties between equal
    // serials. The record name is also the name of the job option whose value selects its entries.
    for (const auto& r : records) {
        plist_array_append_item(names, plist_new_string(r.first.c_str()));
        plist_dict_set_item(category, r.first.c_str(), r.second);
    }
    cf::Plist root(extraRoot != nullptr ? extraRoot : Dict({}));
    // Setting a key replaces an earlier one of the same name, so a given extraRoot keeps its other
    // keys but not its own "Reserve" or "PDL_Compornents".
    plist_dict_set_item(
        root.get(), "Reserve",
        Dict({{"PDEName", Arr({Str("C")})}, {"JobTicketName", Dict({{"C", names}})}}));
    plist_dict_set_item(root.get(), "PDL_Compornents", Dict({{"C", category}}));
    std::string model = UniqueModel("w");
    WriteCustomize(model, root.get(), Format::kXml);
    return model;
}

// A new capture for each call, so the returned bytes belong to this job alone and can be compared
// whole.
std::string header(PsPjlTables& t, const Options& opts) {
    Capture out;
    WritePJLHeader_TypeGeneral(opts.count(), opts.get(), out.stream(), &t);
    return out.bytes();
}

// Composes one hand-made entry: `templateText` with the argument names `args`.
std::string compose(const char* templateText, const std::vector<std::string>& args,
                    const Options& opts, int* result = nullptr, PsPjlTables* tables = nullptr) {
    // A null template leaves the field as value initialisation made it, which lets a test tell an
    // entry without text from one whose text is empty.
    SyntaxEntry e{};
    if (templateText != nullptr) e.templateText = templateText;
    e.arguments = args;
    Capture out;
    int r = iCreatePjlGeneral(tables, &e, opts.count(), opts.get(), out.stream(), e.count());
    if (result) *result = r;
    std::string bytes = out.bytes();
    // Checked on each call, so all composition tests also prove that a failure, such as a missing
    // second argument, does not leave the first half of a line in the stream.
    if (r != 0) {
        EXPECT_EQ(bytes, "") << "nothing may be written when the result is -1";
    }
    return bytes;
}

}  // namespace

// Collate, job name and Offset feature: the job header and the Offset feature
// section, through the writer alone and through the first pass that calls it.
TEST(JobHeader, CollateJobNameAndOffsetFeature) {
    WriteCustomize("collate-jobname-offset", cf::Plist(CollateJobNameOffsetTree()).get(),
                   Format::kXml);
    LoadedTables lt("collate-jobname-offset");
    ASSERT_EQ(lt.rc, 0);
    // JobNameType 2 chooses the text with both name and owner. Offset belongs to a PostScript
    // record, so it adds no line to the header and shows up only in the feature section below.
    Options opts{{"QXCollate", "True"},
                 {"JobNameType", "2"},
                 {"com.apple.print.JobInfo.PMJobName", "Report"},
                 {"com.apple.print.JobInfo.PMJobOwner", "alice"},
                 {"Offset", "true"}};
    EXPECT_EQ(header(lt.t, opts), "@PJL SET COLLATE=ON\n@PJL SET JOBNAME=Report OWNER=alice\n");

    char keyword[kDscKeywordBuffer] = {};
    // The keyword comes back without its star and without the value after it, ready to be handed
    // to iWritePS_DscEntry. That call takes the value from the job's Offset option, not from the
    // document line.
    ASSERT_EQ(bJudgementPsDscEntries("%%BeginFeature: *Offset true\n", keyword, &lt.t), 1);
    EXPECT_STREQ(keyword, "Offset");
    Capture feature;
    EXPECT_EQ(iWritePS_DscEntry(opts.count(), opts.get(), feature.stream(), keyword, &lt.t), 0);
    EXPECT_EQ(feature.bytes(), "1 dict dup /Jog 3 put setpagedevice\n");

    // No job name is given here, and no job name line appears, yet the collate line is still
    // written: one record without output does not stop the others.
    Options three{{"QXCollate", "True"},
                  {"JobNameType", "3"},
                  {"com.apple.print.JobInfo.PMJobOwner", "alice"}};
    EXPECT_EQ(header(lt.t, three), "@PJL SET COLLATE=ON\n");
    // Without QXCollate in the job the collate record writes nothing, not even an OFF line.
    Options one{{"JobNameType", "1"}, {"com.apple.print.JobInfo.PMJobOwner", "alice"}};
    EXPECT_EQ(header(lt.t, one), "@PJL SET JOBUSER=alice\n");
}

TEST(JobHeader, CollateJobNameAndOffsetFeatureThroughTheFirstPass) {
    WriteCustomize("collate-jobname-offset-fp", cf::Plist(CollateJobNameOffsetTree()).get(),
                   Format::kBinary);
    FilterJob job;
    ASSERT_EQ(
        ossFilterCreatePsPjlTables(&job.tables, cf::RootPrefix(), "collate-jobname-offset-fp"), 0);
    // The test fills the tables itself, so it has to set the flag that goes with them before the
    // job is read.
    job.tablesLoaded = true;
    Options opts{{"QXCollate", "True"},
                 {"JobNameType", "2"},
                 {"com.apple.print.JobInfo.PMJobName", "Report"},
                 {"com.apple.print.JobInfo.PMJobOwner", "alice"},
                 {"Offset", "true"}};
    // The Jog 0 line is the body that the feature section should lose. It differs from the
    // replacement, so the output shows which of the two was kept.
    const char* document[] = {"%!PS-Adobe-3.0\n", "%%BeginFeature: *Offset true\n",
                              "<< /Jog 0 >> setpagedevice\n", "%%EndFeature\n", "%%EOF\n"};
    job.numOptions = opts.count();
    job.options = opts.get();
    // One state object serves all the lines, because a feature section spans several of them and
    // the handler has to remember that it is inside one.
    FirstPassState st;
    char line[4096];
    // Capturing has to start before the job is read and the first line handled, since the first
    // pass is given stdout as its output stream.
    testing::internal::CaptureStdout();
    const FirstPassJob fp = stReadFirstPassJob(&job, stdout);
    for (const char* text : document) {
        std::size_t len = std::strlen(text);
        // The handler gets a writable buffer and a pointer to the length, so each literal is
        // copied in first, with its terminating zero (len + 1 bytes).
        std::memcpy(line, text, len + 1);
        // Set again for each line, so that whatever the handler does to it for one line does not
        // carry over to the next.
        st.echo = 1;
        vSupportedMainNotBinaryMode(fp, &st, line, &len);
    }
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // The job header comes out once, ahead of the first document line. Inside the section the two
    // DSC lines stay and only the body between them is exchanged.
    EXPECT_EQ(out, kUEL +
                       "@PJL JOB\n"
                       "@PJL SET COLLATE=ON\n"
                       "@PJL SET JOBNAME=Report OWNER=alice\n"
                       "@PJL ENTER LANGUAGE = POSTSCRIPT\n"
                       "%!PS-Adobe-3.0\n"
                       "%%BeginFeature: *Offset true\n"
                       "1 dict dup /Jog 3 put setpagedevice\n"
                       "%%EndFeature\n"
                       "%%EOF\n");
}

// Serials run from 0 to 999 and sort ascending. A record without a serial counts as 0 and so comes
// first (F), equal serials keep the table order (A before C), and records with 1000 or -1 are left
// out although their options are in the job.
TEST(JobHeader, SerialOrderAndRange) {
    auto rec = [](std::int64_t serial, const char* text) {
        return pjl(serial, {ent("v", {}, text)});
    };
    LoadedTables lt(installRecords(
        {{"A", rec(5, "A5\\n")},
         {"B", rec(2, "B2\\n")},
         {"C", rec(5, "C5\\n")},
         {"D", rec(1000, "D1000\\n")},
         {"E", rec(-1, "E-1\\n")},
         {"F", Dict({{"PDL_Type", Str("PJL")}, {"Syntax", syntaxOf({ent("v", {}, "F0\\n")})}})},
         {"G", rec(999, "G999\\n")},
         {"H", rec(3, "H3\\n")}}));
    ASSERT_EQ(lt.rc, 0);
    Options all{{"A", "v"}, {"B", "v"}, {"C", "v"}, {"D", "v"}, {"E", "v"}, {"F", "v"}, {"G", "v"}};
    EXPECT_EQ(header(lt.t, all), "F0\nB2\nA5\nC5\nG999\n") << "H is not in the job";
    Options none;
    EXPECT_EQ(header(lt.t, none), "");
}

TEST(JobHeader, ChoosingSyntaxEntries) {
    // The serials 1 to 8 follow the order of the list, so a record's index in pjlRecords is its
    // serial minus one. The direct calls at the end of the test rely on this.
    LoadedTables lt(installRecords(
        {{"Collate",
          pjl(1, {ent("true", {}, "ON\\n"), ent("false", {}, "OFF\\n"), ent("TRUEX", {}, "X\\n")})},
         {"Single", pjl(2, {ent("only", {}, "single\\n")})},
         {"Twice",
          pjl(3, {ent("1", {}, "first\\n"), ent("2", {}, "two\\n"), ent("1", {}, "again\\n")})},
         {"Bare", pjl(4, {Dict({{"Value", Str("1")}}), ent("2", {}, "bare2\\n")})},
         {"Auth", pjl(5, {cplx("true", {item("Server", "Device", {}, "device\\n"),
                                        item("Server", "true", {"User"}, "flag %1\\n"),
                                        item("Server", "true", {}, "never\\n")}),
                          ent("false", {}, "auth off\\n")})},
         {"SingleComplex", pjl(6, {cplx("x", {item("Server", "Device", {}, "sc\\n")})})},
         {"Empty", Dict({{"PDL_Type", Str("PJL")}, {"Serial", Int(7)}, {"Syntax", Arr({})}})},
         {"NeedsArg",
          pjl(8, {ent("a", {"Missing"}, "missing %1\\n"), ent("a", {}, "still\\n")})}}));
    ASSERT_EQ(lt.rc, 0);
    struct Case {
        const char* what;
        Options::Pairs options;
        const char* expected;
    };
    // "True" and "False" are the only spellings folded to lower case; other values must match
    // exactly. A record with a single entry skips the comparison and takes that entry's own text,
    // so SingleComplex stays empty even though its value and its item both match. Among complex
    // items the first match decides: if its argument is missing, the later item for the same value
    // is not tried. Plain entries differ, as NeedsArg goes on to its second match.
    const Case cases[] = {
        {"True compares as true", {{"Collate", "True"}}, "ON\n"},
        {"true", {{"Collate", "true"}}, "ON\n"},
        {"TRUE selects nothing", {{"Collate", "TRUE"}}, ""},
        {"Truex selects nothing", {{"Collate", "Truex"}}, ""},
        {"False compares as false", {{"Collate", "False"}}, "OFF\n"},
        {"empty value", {{"Collate", ""}}, ""},
        {"an entry's own case is exact", {{"Collate", "TRUEX"}}, "X\n"},
        {"a single entry is written for any value", {{"Single", "anything"}}, "single\n"},
        {"every matching entry is applied", {{"Twice", "1"}}, "first\nagain\n"},
        {"a matching entry with no text writes nothing", {{"Bare", "1"}}, ""},
        {"the first matching complex item only",
         {{"Auth", "true"}, {"Server", "True"}, {"User", "u"}},
         "flag u\n"},
        {"complex item by exact value", {{"Auth", "true"}, {"Server", "Device"}}, "device\n"},
        {"complex item fails on a missing argument", {{"Auth", "true"}, {"Server", "true"}}, ""},
        {"complex item option absent", {{"Auth", "true"}}, ""},
        {"complex item value unmatched", {{"Auth", "true"}, {"Server", "Other"}}, ""},
        {"plain entry beside a complex one", {{"Auth", "false"}}, "auth off\n"},
        {"a single complex entry has no text", {{"SingleComplex", "x"}, {"Server", "Device"}}, ""},
        {"no entries", {{"Empty", "x"}}, ""},
        {"an entry missing its argument is left out", {{"NeedsArg", "a"}}, "still\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options opts(c.options);
        EXPECT_EQ(header(lt.t, opts), c.expected);
    }
    // The result is that of the last composition attempted.
    OptionRecord& needsArg = lt.t.pjlRecords[7];
    Options na{{"NeedsArg", "a"}};
    Capture out;
    // Two entries match "a": the first fails for want of its argument, the second is written, and
    // the result is 0.
    EXPECT_EQ(iCreatePjlDetail(&lt.t, needsArg.syntaxCount(), "a", needsArg.syntax.data(),
                               na.count(), na.get(), out.stream()),
              0);
    // No entry has the value "b", so nothing is composed and the result stays -1. With two entries
    // the single-entry shortcut does not apply.
    EXPECT_EQ(iCreatePjlDetail(&lt.t, needsArg.syntaxCount(), "b", needsArg.syntax.data(),
                               na.count(), na.get(), out.stream()),
              -1);
    OptionRecord& empty = lt.t.pjlRecords[6];
    // An empty table of entries gives -1 as well, without needing any options.
    EXPECT_EQ(iCreatePjlDetail(&lt.t, empty.syntaxCount(), "x", empty.syntax.data(), 0, nullptr,
                               out.stream()),
              -1);
}

// A percent sign with one or two digits becomes %s, so "%123" turns into %s and a literal 3. A
// percent sign right after another one does not start a placeholder, which leaves "%%%1" as it is.
// A backslash and n become a line feed; other backslashes are copied, so in two backslashes and an
// n the first stays and the second joins the n.
TEST(TemplateRewrite, Sequences) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"@PJL SET A=%1\\n", "@PJL SET A=%s\n"},
        {"%1%2%10%99", "%s%s%s%s"},
        {"%123", "%s3"},
        {"%%1", "%%1"},
        {"%%%1", "%%%1"},
        {"50% %s %x", "50% %s %x"},
        {"\\t\\\\n\\", "\\t\\\n\\"},
        {"\\n\\n", "\n\n"},
        {"%", "%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        // The filler makes a missing terminator visible: the result would then run on into the #
        // characters and no longer equal the expected text.
        std::memset(out, '#', sizeof out);
        vSwapArgument(c.in, out, std::strlen(c.in));
        EXPECT_STREQ(out, c.out);
    }
    // Only `length` bytes are read.
    char out[8];
    // With a length of 1 the digit lies outside the input, so the lone percent sign is copied and
    // terminated instead of becoming %s.
    vSwapArgument("%1abc", out, 1);
    EXPECT_STREQ(out, "%");
}

TEST(Composition, TemplatesAndArguments) {
    // The value of pct looks like a placeholder itself. Its case proves that an inserted value is
    // not scanned again: [%s%%] comes out literally.
    Options opts{{"a", "x"}, {"b", "y"}, {"c", "z"}, {"pct", "%s%%"}, {"empty", ""}};
    struct Case {
        const char* templateText;
        std::vector<std::string> args;
        const char* expected;  // "" means nothing written
    };
    // Arguments fill the places in order of appearance and the numbers do not count: "%2-%1" with
    // a and b gives x-y. A place too many stays as %s, but an argument without a place fails the
    // whole line. A pair of percent signs shrinks to one only when there are no arguments: "50%%"
    // gives 50%, while "%1 50%%" keeps both. A %s written directly in the template is a place too,
    // unless a backslash stands before it.
    const Case cases[] = {
        {"A%1B%2C", {"a", "b"}, "AxByC"},
        {"%2-%1", {"a", "b"}, "x-y"},
        {"%1 %2 %3", {"a", "b"}, "x y %s"},
        {"only %1", {"a", "b"}, ""},
        {"no placeholder", {"a"}, ""},
        {"50%%\\n", {}, "50%\n"},
        {"%1 50%%", {"a"}, "x 50%%"},
        {"a%1b", {}, "a%sb"},
        {"line\\nnext\\t", {}, "line\nnext\\t"},
        {"\\%s %1", {"a"}, "\\%s x"},
        {"%10|%1%2", {"a", "b", "c"}, "x|yz"},
        {"%%1 %1", {"a"}, "%%1 x"},
        {"%123", {"a"}, "x3"},
        {"%s direct", {"a"}, "x direct"},
        {"100% sure %1", {"a"}, "100% sure x"},
        {"[%1]\\n", {"pct"}, "[%s%%]\n"},
        {"[%1]", {"empty"}, "[]"},
        {"%1", {"missing"}, ""},
        {"%1 %2", {"a", "missing"}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText);
        EXPECT_EQ(compose(c.templateText, c.args, opts), c.expected);
    }
    // Starts at 0, so the -1 below must really come from the call.
    int r = 0;
    EXPECT_EQ(compose(nullptr, {}, opts, &r), "");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(compose("[%1]", {"empty"}, opts, &r), "[]");
    EXPECT_EQ(r, 0) << "an empty value is a value";
}

TEST(Composition, JobOwnerStandsInForTheLoginNameOnly) {
    Options owner{{"com.apple.print.JobInfo.PMJobOwner", "alice"}};
    Options both{{"com.apple.print.JobInfo.PMJobOwner", "alice"},
                 {"obrenta.printers.loginName", "bob"}};
    Options neither;
    EXPECT_EQ(compose("U=%1", {"obrenta.printers.loginName"}, owner), "U=alice");
    EXPECT_EQ(compose("U=%1", {"obrenta.printers.loginName"}, both), "U=bob");
    EXPECT_EQ(compose("U=%1", {"obrenta.printers.loginName"}, neither), "");
    EXPECT_EQ(compose("U=%1", {"obrenta.printers"}, owner), "") << "a leading part of the name";
    EXPECT_EQ(compose("U=%1", {""}, owner), "");

    // Complex items have no stand-in.
    ComplexItem c{};
    c.arguments = {"obrenta.printers.loginName"};
    c.templateText = "U=%1";
    Capture out;
    // Fails with the owner alone. The capture is then reused for the succeeding call, so finding
    // just "U=bob" in it also shows that the failed call wrote nothing.
    EXPECT_EQ(iCreateComplexPjlGeneral(nullptr, &c, owner.count(), owner.get(), out.stream(), 1),
              -1);
    EXPECT_EQ(iCreateComplexPjlGeneral(nullptr, &c, both.count(), both.get(), out.stream(), 1), 0);
    EXPECT_EQ(out.bytes(), "U=bob");
}

TEST(Composition, LineLengthLimit) {
    // Chosen to meet the limit exactly: 1027 + 1020 = 2047 bytes are written, 1027 + 1021 = 2048
    // are not, and a full stop after the first pair also makes 2048. A line that is too long is
    // dropped whole, not cut.
    std::string v1027(1027, 'v');
    Options opts{{"a", v1027}, {"b", std::string(1020, 'w')}, {"c", std::string(1021, 'w')}};
    EXPECT_EQ(compose("%1%2", {"a", "b"}, opts).size(), 2047u);
    EXPECT_EQ(compose("%1%2", {"a", "c"}, opts), "") << "2048 bytes are not written";
    EXPECT_EQ(compose("%1%2.", {"a", "b"}, opts), "");
    std::string t2047(2047, 't');
    std::string t2048(2048, 't');
    EXPECT_EQ(compose(t2047.c_str(), {}, opts), t2047);
    EXPECT_EQ(compose(t2048.c_str(), {}, opts), "");
    // The limit applies to the finished line, not to the template: 2048 percent signs are as long
    // as the refused text above but shrink to half.
    std::string pct(2048, '%');  // "%%" pairs reduce to 1024 bytes
    EXPECT_EQ(compose(pct.c_str(), {}, opts), std::string(1024, '%'));
}

TEST(Composition, ThirtyArgumentsAtMost) {
    Options opts;
    std::string templ;
    std::vector<std::string> args;
    std::string expected;
    for (int k = 1; k <= 31; ++k) {
        std::string name = "o" + std::to_string(k);
        opts.add(name, std::to_string(k % 10));
        args.push_back(name);
        // The placeholder digits run 1 to 9, 0, 1 and so on. Repeats and %0 do no harm, as places
        // are filled by position. The comma keeps a digit from joining whatever follows.
        templ += "%" + std::to_string(k % 10) + ",";
        // Thirty places get their values; the 31st remains as the %s the rewrite made of it.
        expected += (k <= 30 ? std::to_string(k % 10) : std::string("%s")) + ",";
    }
    EXPECT_EQ(compose(templ.c_str(), args, opts), expected);
    // The 31st argument is not even fetched.
    args.back() = "missing";
    EXPECT_EQ(compose(templ.c_str(), args, opts), expected);
}

TEST(Composition, ValuesWithZeroBytesAreWrittenWhole) {
    PsPjlTables t{};
    // K is in both lists, so its value is decoded from hex and used whole: 4A 00 4B gives J, a
    // zero byte and K. The expected string needs its explicit length of 6, because a plain literal
    // would end at the zero.
    t.encodeNames = {"K"};
    t.desNames = {"K"};
    Options opts{{"K", "4A004B"}};
    EXPECT_EQ(compose("<%1>\\n", {"K"}, opts, nullptr, &t), std::string("<J\0K>\n", 6));
}

// Only a place between the double quotes of a PJL line of the template loses the
// value's quotes and control characters; elsewhere, and for decoded bytes used whole,
// the value is inserted as it is.
TEST(Composition, QuotedPlacesOfPjlLines) {
    PsPjlTables t{};
    // H is only in encodeNames, so its decoded value is filtered between quotes like a plain one.
    // D is in both lists and goes in unfiltered, quote and zero byte included.
    t.encodeNames = {"H", "D"};
    t.desNames = {"D"};
    // Octal escapes, because a hex escape would take the following c as one more digit. The value
    // holds a quote and the controls 01, 1F and 7F.
    Options opts{{"q", "a\"b\001c\037\177"},
                 {"u", "\xc2\x85x\xc2\xa0"},
                 {"H", "22410C42"},
                 {"D", "22410042"}};
    struct Case {
        const char* templateText;
        std::vector<std::string> args;
        std::string expected;
    };
    // Whether a place is quoted is decided for each place and each line. In the third case the
    // same value q loses its quote and controls at A but keeps them at B, which is unquoted. In a
    // line that does not start as PJL, quotes in the template mean nothing and the value stays as
    // it is.
    const Case cases[] = {
        {"@PJL SET N=\"%1\"\\n", {"q"}, "@PJL SET N=\"abc\"\n"},
        {"@PJL SET N=%1\\n", {"q"}, "@PJL SET N=a\"b\001c\037\177\n"},
        {"@PJL SET A=\"%1\" B=%2 C=\"x %1\"",
         {"q", "q", "u"},
         "@PJL SET A=\"abc\" B=a\"b\001c\037\177 C=\"x x\xc2\xa0\""},
        {"@PJL SET A=1\\n@PJL SET B=\"%1\"\\n", {"u"}, "@PJL SET A=1\n@PJL SET B=\"x\xc2\xa0\"\n"},
        // The quotes of one line do not reach into the next.
        {"@PJL SET A=\"\\n@PJL SET B=%1", {"q"}, "@PJL SET A=\"\n@PJL SET B=a\"b\001c\037\177"},
        {"(%1) \"%1\" def\\n", {"q", "q"}, "(a\"b\001c\037\177) \"a\"b\001c\037\177\" def\n"},
        {"@PJL SET H=\"%1\"", {"H"}, "@PJL SET H=\"AB\""},
        {"@PJL SET D=\"%1\"", {"D"}, std::string("@PJL SET D=\"\"A\0B\"", 17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.templateText);
        EXPECT_EQ(compose(c.templateText, c.args, opts, nullptr, &t), c.expected);
    }
}

// A spooled job's first pass writes to spool file A, which the driver hands it as
// its stream: the line goes to the stream given, whatever the job.
TEST(Composition, SpooledJobsWriteToTheStreamGiven) {
    Options booklet{{"QXDuplex", "BookletL"}, {"a", "x"}};
    // The helper reads back only the stream it passed in, so a line sent to a spool file instead
    // would show up here as an empty result.
    EXPECT_EQ(compose("spooled %1\\n", {"a"}, booklet), "spooled x\n");
}

TEST(FeatureSections, RecognisingTheKeyword) {
    // Two records share Offset, and the last one has no keyword at all. It still counts as one of
    // the four PostScript records but must not match any line.
    LoadedTables lt(installRecords(
        {{"First", ps("Offset", {ent("true", {}, "first\\n")})},
         {"Second", ps("Offset", {ent("true", {}, "second\\n")})},
         {"Dup", ps("Duplex", {ent("x", {}, "dup\\n")})},
         {"NoKeyword",
          Dict({{"PDL_Type", Str("PS")}, {"Syntax", syntaxOf({ent("x", {}, "nk\\n")})}})}}));
    ASSERT_EQ(lt.rc, 0);
    ASSERT_EQ(lt.t.psCount(), 4);
    struct Case {
        const char* line;
        int found;
        const char* keyword;
    };
    // A match needs the star, the keyword and a space, anywhere in the line: a tab, a line end or
    // a further letter after the keyword is not enough, while text before the star does not
    // matter. "* true" would match an empty keyword, so the record without one has to be passed
    // over.
    const Case cases[] = {
        {"%%BeginFeature: *Offset true\n", 1, "Offset"},
        {"%%BeginFeature: *Duplex None\r\n", 1, "Duplex"},
        {"%%BeginFeature: *OffsetX true\n", 0, ""},
        {"%%BeginFeature: *Offset\ttrue\n", 0, ""},
        {"%%BeginFeature: *Offset\n", 0, ""},
        {"junk *Offset here", 1, "Offset"},
        {"%%BeginFeature: *MediaType Plain *Duplex None\n", 1, "Duplex"},
        {"%%BeginFeature: * true\n", 0, ""},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        char keyword[kDscKeywordBuffer];
        // Cleared for each case, so an unrecognised line must leave the buffer empty.
        std::memset(keyword, 0, sizeof keyword);
        EXPECT_EQ(bJudgementPsDscEntries(c.line, keyword, &lt.t), c.found);
        EXPECT_STREQ(keyword, c.keyword);
    }
    PsPjlTables none{};
    char keyword[kDscKeywordBuffer] = {};
    EXPECT_EQ(bJudgementPsDscEntries("%%BeginFeature: *Offset true\n", keyword, &none), 0);
}

// Records with the keyword are worked through in table order. An option missing from the job ends
// the work there, so Second is not written when First is absent. A record that is present but
// composes nothing is merely passed over. The result is 0 once any record has written, even if a
// later one fails, and -1 if none did.
TEST(FeatureSections, WritingTheReplacement) {
    LoadedTables lt(installRecords(
        {{"First", ps("Offset", {ent("true", {}, "first\\n"), ent("arg", {"Missing"}, "%1\\n")})},
         {"Second", ps("Offset", {ent("true", {}, "second\\n"), ent("arg", {"Missing"}, "%1\\n")})},
         {"Other", ps("Duplex", {ent("x", {}, "dup\\n")})}}));
    ASSERT_EQ(lt.rc, 0);
    struct Case {
        const char* what;
        const char* keyword;
        Options::Pairs options;
        int result;
        const char* written;
    };
    const Case cases[] = {
        {"both records in table order",
         "Offset",
         {{"First", "true"}, {"Second", "true"}},
         0,
         "first\nsecond\n"},
        {"the first one's option absent: neither", "Offset", {{"Second", "true"}}, -1, ""},
        {"the second one's option absent", "Offset", {{"First", "true"}}, 0, "first\n"},
        {"written by the first, not the second",
         "Offset",
         {{"First", "true"}, {"Second", "arg"}},
         0,
         "first\n"},
        {"written by the second only",
         "Offset",
         {{"First", "arg"}, {"Second", "true"}},
         0,
         "second\n"},
        {"nothing composed", "Offset", {{"First", "arg"}, {"Second", "arg"}}, -1, ""},
        {"no value matches", "Offset", {{"First", "no"}, {"Second", "no"}}, -1, ""},
        {"another keyword", "Duplex", {{"Other", "x"}, {"First", "true"}}, 0, "dup\n"},
        {"an unknown keyword", "PageSize", {{"First", "true"}}, -1, ""},
        {"an empty keyword", "", {{"First", "true"}}, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options opts(c.options);
        // Same size as the buffer that bJudgementPsDscEntries fills, since the two calls share it
        // in real use.
        char keyword[kDscKeywordBuffer] = {};
        std::strcpy(keyword, c.keyword);
        Capture out;
        EXPECT_EQ(iWritePS_DscEntry(opts.count(), opts.get(), out.stream(), keyword, &lt.t),
                  c.result);
        EXPECT_EQ(out.bytes(), c.written);
    }
}

// The sample customization file of model 790 with its sample PPD.
class Sample790 : public testing::Test {
protected:
    void SetUp() override {
        WriteCustomizeBytes("790", ReadFile(OBRENTA_EXAMPLES_DIR "/FilterCustomize.plist"));
        ASSERT_EQ(ossFilterCreatePsPjlTables(&tables, cf::RootPrefix(), "790"), 0);
    }
    void TearDown() override { ossFilterFreePsPjlTables(&tables); }
    // Value-initialised, because googletest runs TearDown even after a fatal failure in SetUp, and
    // the tables are then freed without having been loaded.
    PsPjlTables tables{};
};

TEST_F(Sample790, JobHeader) {
    // The user name arrives in two hex pieces, 61 6C and 69 63 65, which are joined to "alice".
    // The hold key is decoded to 1234, while both passwords are printed as the hex digits they
    // came in. The job name's o with a combining accent (CC 81) comes out as the single character
    // C3 B3. PageNumberCount says how many PageNumber_ options to join with commas: 1-3,7.
    Options opts{{"QXAuthentication", "true"},
                 {"CertServerType", "Server"},
                 {"CertServerNum", "2"},
                 {"QXUserName#01", "616C"},
                 {"QXUserName#02", "696365"},
                 {"QXPassword", "0A1B2C3D"},
                 {"JobNameType", "2"},
                 {"com.apple.print.JobInfo.PMJobName", "Quarterly Re\x70o\xCC\x81rt"},
                 {"com.apple.print.JobInfo.PMJobOwner", "alice"},
                 {"QXCollate", "True"},
                 {"OutputMethod", "Secure"},
                 {"QXHoldKey", "31323334"},
                 {"QXHoldPassword", "ABCD"},
                 {"Offset", "false"},
                 {"PageNumberSet", "true"},
                 {"PageNumberCount", "2"},
                 {"PageNumber_1", "1-3"},
                 {"PageNumber_2", "7"}};
    EXPECT_EQ(header(tables, opts),
              "@PJL SET USERAUTH=ON\n"
              "@PJL SET AUTHUSER=\"alice\"\n"
              "@PJL SET AUTHPASSWORD=0A1B2C3D\n"
              "@PJL SET AUTHSERVER=2\n"
              "@PJL SET JOBNAME=\"Quarterly Rep\xC3\xB3rt\"\n"
              "@PJL SET JOBUSER=\"alice\"\n"
              "@PJL SET COLLATE=ON\n"
              "@PJL SET HOLD=STORE\n"
              "@PJL SET HOLDKEY=\"1234\"\n"
              "@PJL SET HOLDPASSWORD=ABCD\n"
              "@PJL SET JOGOFFSET=OFF\n"
              "@PJL SET STAMPPAGES=1-3,7\n");
    // The Device type needs no server number and writes no AUTHSERVER line. The user name comes in
    // one piece here: 62 6F 62 is "bob".
    Options device{{"QXAuthentication", "true"},
                   {"CertServerType", "Device"},
                   {"QXUserName", "626F62"},
                   {"QXPassword", "00FF"},
                   {"OutputMethod", "Print"}};
    EXPECT_EQ(header(tables, device),
              "@PJL SET USERAUTH=ON\n@PJL SET AUTHUSER=\"bob\"\n@PJL SET AUTHPASSWORD=00FF\n"
              "@PJL SET HOLD=OFF\n");
}

// A value with a line end or an ESC would end its ticket line and start PJL of its own
// (a job title typed with a line feed, a hex-encoded user name): its line is left out
// and the rest of the ticket stays as it was.
// The secure-print PIN typed into the sample PPD's text field ("Custom.PIN") and
// the same PIN hex-encoded give the same job ticket; a PIN the field cannot hold, or
// the field's choice None, gives the ticket of a job without a PIN.
TEST_F(Sample790, HoldPinTypedOrHexEncodedGivesOneTicket) {
    // An empty pin leaves the option out altogether instead of passing an empty value; that is the
    // ticket a refused PIN has to equal. The hold key 61 6E 6E is "ann".
    auto secure = [&](const std::string& pin) {
        Options opts{{"OutputMethod", "Secure"}, {"QXHoldKey", "616E6E"}};
        if (!pin.empty()) opts.add("QXHoldPassword", pin);
        return header(tables, opts);
    };
    const std::string stored = "@PJL SET HOLD=STORE\n@PJL SET HOLDKEY=\"ann\"\n";
    std::string nines;  // 32 nines hex-encoded
    for (int i = 0; i < 32; ++i) nines += "39";
    const std::string none = secure("");
    // One missing argument costs the whole entry, so the HOLD and HOLDKEY lines go too.
    ASSERT_EQ(none, "");  // Secure without its PIN writes nothing
    // The prefix is accepted in either case and the PIN may have 1 to 32 characters. Quotes and
    // line feeds are allowed because the ticket shows hex digits, not the characters: the third
    // PIN becomes 61 22 62 0A 40 50 4A 4C.
    struct Case {
        std::string typed;
        std::string hex;  // the same PIN hex-encoded ("" when the typed one is refused)
    };
    // clang-format off
    const Case cases[] = {
        {"Custom.1234",                         "31323334"},
        {"custom.0000",                         "30303030"},
        {"Custom.a\"b\n@PJL",                   "6122620A40504A4C"},
        {"Custom." + std::string(32, '9'),      nines},
        {"Custom." + std::string(33, '9'),      ""},
        {"Custom.",                             ""},
        {"None",                                ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.hex.empty()) {
            EXPECT_EQ(secure(c.typed), none);
            continue;
        }
        EXPECT_EQ(secure(c.typed), secure(c.hex));
        // Comparing typed and hex forms alone would also pass if both gave nothing, so the ticket
        // is checked against its full text as well.
        EXPECT_EQ(secure(c.typed), stored + "@PJL SET HOLDPASSWORD=" + c.hex + "\n");
    }
}

TEST_F(Sample790, ValuesThatWouldBreakTheirLineAreLeftOut) {
    // The loss covers the whole entry, not just the line with the bad value: a line feed in the
    // job name also removes the JOBUSER line of the same text, and an ESC in the user name also
    // removes USERAUTH and the password. Other records, here collate, are untouched. A quote is
    // milder and only disappears from the value.
    struct Row {
        const char* what;
        Options::Pairs options;
        std::string expected;
    } rows[] = {
        {"line feed in the job name",
         {{"JobNameType", "2"},
          {"com.apple.print.JobInfo.PMJobName", "Report\n@PJL SET X=1"},
          {"obrenta.printers.loginName", "ann"},
          {"QXCollate", "true"}},
         "@PJL SET COLLATE=ON\n"},
        {"carriage return in a plain value",
         {{"JobNameType", "1"}, {"obrenta.printers.loginName", "ann\r"}, {"QXCollate", "true"}},
         "@PJL SET COLLATE=ON\n"},
        {"ESC hex-encoded in the user name (0A and 1B)",
         {{"QXAuthentication", "true"},
          {"CertServerType", "Device"},
          {"QXUserName", "626F620A1B"},
          {"QXPassword", "00"},
          {"QXCollate", "false"}},
         "@PJL SET COLLATE=OFF\n"},
        {"a plain value without them is written, its quotes dropped inside the string",
         {{"JobNameType", "1"}, {"obrenta.printers.loginName", "ann \"x\""}},
         "@PJL SET JOBUSER=\"ann x\"\n"},
    };
    for (const Row& r : rows) {
        Options opts(r.options);
        EXPECT_EQ(header(tables, opts), r.expected) << r.what;
    }
}

// Values between the double quotes of the sample's PJL lines, byte for byte: a quote
// would end the string and let the value write PJL of its own, control characters
// would reach the printer inside the string, plain or hex-decoded.
TEST_F(Sample790, QuotedValuesLoseQuotesAndControls) {
    // Traces: the hold key 31 22 0C 32 7F C2 85 33 keeps 31 32 33, which is 123. The login name
    // loses 0C, 0B, 7F and the pairs C2 80 and C2 9F. The last row holds bytes 80, 85 and 9F
    // inside other characters (C4 80, E2 80 85, C3 9F), so the filter must look at whole
    // characters and not at single bytes.
    struct Row {
        const char* what;
        Options::Pairs options;
        std::string expected;
    } rows[] = {
        {"a job name that closes its string",
         {{"JobNameType", "2"},
          {"com.apple.print.JobInfo.PMJobName", "a\" @PJL SET X=\"y"},
          {"obrenta.printers.loginName", "ann"}},
         "@PJL SET JOBNAME=\"a @PJL SET X=y\"\n@PJL SET JOBUSER=\"ann\"\n"},
        {"a login name with controls",
         {{"JobNameType", "1"}, {"obrenta.printers.loginName", "a\fn\vn\x7f\xc2\x80!\xc2\x9f"}},
         "@PJL SET JOBUSER=\"ann!\"\n"},
        {"a hex-encoded hold key (22 0C 7F C2 85)",
         {{"OutputMethod", "Hold"}, {"QXHoldKey", "31220C327FC28533"}},
         "@PJL SET HOLD=ON\n@PJL SET HOLDKEY=\"123\"\n"},
        {"a hex-encoded user name with a quote",
         {{"QXAuthentication", "true"},
          {"CertServerType", "Device"},
          {"QXUserName", "626F62222C22"},
          {"QXPassword", "00"}},
         "@PJL SET USERAUTH=ON\n@PJL SET AUTHUSER=\"bob,\"\n@PJL SET AUTHPASSWORD=00\n"},
        {"characters whose UTF-8 holds bytes 80 to 9F stay",
         {{"JobNameType", "1"}, {"obrenta.printers.loginName", "\xc4\x80\xe2\x80\x85\xc3\x9f"}},
         "@PJL SET JOBUSER=\"\xc4\x80\xe2\x80\x85\xc3\x9f\"\n"},
    };
    for (const Row& r : rows) {
        Options opts(r.options);
        EXPECT_EQ(header(tables, opts), r.expected) << r.what;
    }
}

TEST_F(Sample790, DuplexFeatureOfTheSamplePpd) {
    ppd_file_t* ppd = ppdOpenFile(OBRENTA_EXAMPLES_DIR "/790.ppd");
    ASSERT_NE(ppd, nullptr) << "examples/790.ppd";
    // Defaults come first: marking them afterwards would undo the choices of the job.
    ppdMarkDefaults(ppd);
    Options marked{{"Duplex", "DuplexNoTumble"}, {"PageSize", "Letter"}, {"MediaType", "Thick"}};
    cupsMarkOptions(ppd, marked.count(), marked.get());
    // Returns an allocated string that outlives the PPD, so the file can be closed before the
    // check and the string is freed once copied.
    char* setup = ppdEmitString(ppd, PPD_ORDER_ANY, 0.0f);
    ppdClose(ppd);
    ASSERT_NE(setup, nullptr);
    std::string code(setup);
    std::free(setup);

    struct Job {
        Options::Pairs options;
        const char* replacement;  // null: the section keeps its body
    };
    // Binding decides the tumble setting only for Duplex. A QXDuplex value without an entry, or no
    // QXDuplex at all, gives -1 and writes nothing, which tells the caller to leave the section as
    // the PPD made it.
    const Job jobs[] = {
        {{{"QXDuplex", "Duplex"}, {"Binding", "ShortEdge"}},
         "<</Duplex true /Tumble true>>setpagedevice\n"},
        {{{"QXDuplex", "Duplex"}, {"Binding", "LongEdge"}},
         "<</Duplex true /Tumble false>>setpagedevice\n"},
        {{{"QXDuplex", "Single"}}, "<</Duplex false /Tumble false>>setpagedevice\n"},
        {{{"QXDuplex", "BookletLeftEdge"}}, nullptr},
        {{{"Binding", "LongEdge"}}, nullptr},
    };
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.replacement ? job.replacement : "(kept)");
        Options opts(job.options);
        int features = 0;
        int recognised = 0;
        std::size_t start = 0;
        while (start < code.size()) {
            std::size_t end = code.find('\n', start);
            // Keeps the line feed, as the keyword test sees lines with their ends: start 10 and
            // end 14 give 5 characters. A last line without one runs to the end of the text.
            std::string line = code.substr(start, end == std::string::npos ? end : end - start + 1);
            start = end == std::string::npos ? code.size() : end + 1;
            if (line.find("%%BeginFeature:") == std::string::npos) continue;
            ++features;
            char keyword[kDscKeywordBuffer] = {};
            if (!bJudgementPsDscEntries(line.c_str(), keyword, &tables)) continue;
            ++recognised;
            EXPECT_EQ(line, "%%BeginFeature: *Duplex DuplexNoTumble\n");
            Capture out;
            int r = iWritePS_DscEntry(opts.count(), opts.get(), out.stream(), keyword, &tables);
            EXPECT_EQ(r, job.replacement ? 0 : -1);
            EXPECT_EQ(out.bytes(), job.replacement ? job.replacement : "");
        }
        // Guards against an empty run: several features must be in the code, yet only the Duplex
        // one is recognised, so the others keep their PPD bodies.
        EXPECT_GE(features, 4) << code;
        EXPECT_EQ(recognised, 1) << code;
    }
}

// Arbitrary option values (any byte but zero, any length) through every template of
// the sample file: nothing may crash or overflow, and no written piece may exceed a
// composed line.
TEST_F(Sample790, ArbitraryValuesNeverOverflow) {
    const char* names[] = {"QXAuthentication",
                           "CertServerType",
                           "CertServerNum",
                           "QXUserName",
                           "QXUserName#01",
                           "QXUserName#02",
                           "QXPassword",
                           "JobNameType",
                           "com.apple.print.JobInfo.PMJobName",
                           "com.apple.print.JobInfo.PMJobOwner",
                           "obrenta.printers.loginName",
                           "QXCollate",
                           "OutputMethod",
                           "QXHoldKey",
                           "QXHoldPassword",
                           "Offset",
                           "PageNumberSet",
                           "PageNumberCount",
                           "PageNumber_1",
                           "PageNumber_2",
                           "QXDuplex",
                           "Binding"};
    // Values that the sample's entries can match. Random bytes alone would hardly ever select an
    // entry, and the templates would go untested.
    const char* choices[] = {"true",   "True",   "false",    "Server",    "Device",
                             "1",      "2",      "Secure",   "Hold",      "Print",
                             "Duplex", "Single", "LongEdge", "ShortEdge", "3"};
    // A fixed seed gives the same values on each run, so a failing round can be repeated.
    std::mt19937 rng(1790);
    std::size_t written = 0;
    for (int round = 0; round < 300; ++round) {
        Options opts;
        for (const char* name : names) {
            // About a quarter of the options are absent, a quarter get a listed choice and the
            // other half get random bytes.
            switch (rng() % 4) {
                case 0:
                    break;  // absent
                case 1:
                    opts.add(name, choices[rng() % (sizeof choices / sizeof *choices)]);
                    break;
                default: {
                    // Lengths from 0 to 2999 go past the 2047 bytes a composed line may hold.
                    std::string value(rng() % 3000, 'x');
                    // Gives 1 to 255. Zero is left out because the value is passed on as a C
                    // string and would end there.
                    for (char& c : value) c = static_cast<char>(1 + rng() % 255);
                    opts.add(name, value.c_str());
                }
            }
        }
        Capture out;
        WritePJLHeader_TypeGeneral(opts.count(), opts.get(), out.stream(), &tables);
        // The feature section goes into the same capture as the header, so the bound below counts
        // both.
        char keyword[kDscKeywordBuffer] = "Duplex";
        iWritePS_DscEntry(opts.count(), opts.get(), out.stream(), keyword, &tables);
        std::string bytes = out.bytes();
        // At most one line per record and entry: 6 PJL records and 1 PS record.
        EXPECT_LE(bytes.size(), 2047u * 7) << "round " << round;
        written += bytes.size();
    }
    // Without this the test would also pass if no round ever composed a line.
    EXPECT_GT(written, 0u);
}

// Customization tables: the built-in category table, loading XML and binary files,
// the Reserve category table, text limits, wrong types at every key, unloadable and
// arbitrary files, and the release.
#include "PJLUtil.h"
#include "PS_DSC.h"
#include "plistAccessInternal.h"

#include "TicketFixtures.h"
#include "TicketTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace tt;

namespace {

// Keeps load order and repeats, so comparing the result with a list checks the sequence and the
// duplicates as well as the set of names.
std::vector<std::string> recordNames(const std::vector<OptionRecord>& records) {
    std::vector<std::string> names;
    for (const OptionRecord& r : records) names.push_back(r.name);
    return names;
}

// The state expected after a failed load and after a release. The null category table pointer
// matters here: a successful load that finds no records also has empty lists, but it still points
// to a category table, so this returns false for it.
bool isZeroed(const PsPjlTables& t) {
    return t.psRecords.empty() && t.pjlRecords.empty() && t.encodeNames.empty() &&
           t.desNames.empty() && t.aesNames.empty() && !t.embedEnabled &&
           t.pstDictEntriesPlist() == nullptr && t.reserveCategories.empty();
}

// Returns the first record of that name, or null. The pointer leads into the caller's vector, so
// it holds only while those tables are neither reloaded nor released.
const OptionRecord* findRecord(const std::vector<OptionRecord>& records, const char* name) {
    for (const OptionRecord& r : records)
        if (r.name == name) return &r;
    return nullptr;
}

// The rows of the category table the load used.
const std::vector<DictEntry>& rowsOf(const PsPjlTables& t) {
    // Throws because gtest's ASSERT macros work only in functions that return void. The exception
    // ends the running test as failed instead of letting a null table be dereferenced.
    if (t.pstDictEntriesPlist() == nullptr) throw std::runtime_error("no category table");
    return *t.pstDictEntriesPlist();
}

// Writes `tree` (taking it over) as a fresh model's file and returns the model.
std::string install(plist_t tree, Format format = Format::kXml) {
    // The owner frees the tree when install returns, so a caller must neither free nor reuse what
    // it passed in. WriteCustomize only borrows the tree through get().
    cf::Plist owner(tree);
    std::string model = UniqueModel("m");
    WriteCustomize(model, owner.get(), format);
    return model;
}

// What DumpTables must print for RichTree(). Records stand in category table order, not by serial,
// hence serials 2, 1, 3. The PS record is numbered from 0 in its own list. In QXAuthentication's
// "true" entry, count=2 counts the two item lines rather than arguments, and the entry's own
// template is null because each item carries its own.
constexpr char kRichDump[] =
    "PJL[0] serial=2 name=JobNameType dsc= syntaxCount=2\n"
    "  entry value=1 count=1 args=[\"obrenta.printers.loginName\"] template=\"@PJL SET "
    "JOBUSER=%1\\n\"\n"
    "  entry value=2 count=2 "
    "args=[\"com.apple.print.JobInfo.PMJobName\",\"obrenta.printers.loginName\"]"
    " template=\"@PJL SET JOBNAME=%1 OWNER=%2\\n\"\n"
    "PJL[1] serial=1 name=QXCollate dsc= syntaxCount=2\n"
    "  entry value=true count=0 args=null template=\"@PJL SET COLLATE=ON\\n\"\n"
    "  entry value=false count=0 args=null template=\"@PJL SET COLLATE=OFF\\n\"\n"
    "PJL[2] serial=3 name=QXAuthentication dsc= syntaxCount=2\n"
    "  entry value=true count=2 args=null template=null\n"
    "    item=CertServerType value=Device argCount=2 args=[\"QXUserName\",\"QXPassword\"]"
    " template=\"@PJL SET AUTHUSER=%1 PASS=%2\\n\"\n"
    "    item=CertServerType value=Server argCount=2 args=[\"QXUserName\",\"CertServerNum\"]"
    " template=\"@PJL SET AUTHUSER=%1 SERVER=%2\\n\"\n"
    "  entry value=false count=0 args=null template=\"@PJL SET AUTH=OFF\\n\"\n"
    "PS[0] serial=4 name=Offset dsc=Offset syntaxCount=1\n"
    "  entry value=true count=0 args=null template=\"1 dict dup /Jog 3 put setpagedevice\\n\"\n"
    "encode=[\"QXUserName\",\"QXPassword\"] des=[\"QXDept\"] aes=[\"QXPassword\"] embed=1\n";

// The job header the tables write for `options`.
std::string header(PsPjlTables& t, const Options& options) {
    // Runs the real header writer, so the result has arguments filled in and escapes expanded: a
    // template ending in a backslash and an n comes back ending in a newline byte.
    Capture out;
    WritePJLHeader_TypeGeneral(options.count(), options.get(), out.stream(), &t);
    return out.bytes();
}

}  // namespace

// The built-in category table, seen through what it loads: a file without "Reserve"
// that describes, under every category of the table, each name of its row, a name of
// another row and a name of none loads exactly the rows' names, in row order, and
// writes their lines in that order.
TEST(BuiltInCategoryTable, LoadsItsRowsNamesInOrder) {
    std::vector<std::string> perPage;
    // The two-digit format gives PP-Enable_01 to PP-Enable_30; the zero in front is part of the
    // name the table must hold.
    for (int k = 1; k <= 30; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "PP-Enable_%02d", k);
        perPage.emplace_back(name);
    }
    // Expected names by category, in table order. Tray, Cover and Image expect no names, yet
    // PerPage and Stamp after them must still load. That differs from a Reserve table in a file,
    // where a category with an empty name list ends the table.
    const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
        {"GENERAL",
         {"obrenta.printers.loginName", "JobNameType", "com.apple.print.JobInfo.PMJobName"}},
        {"Output",
         {"QXCollate", "Offset", "OutputMethod", "SendEMail", "QXAuthentication", "QXSection",
          "CertServerType", "CertServerNum"}},
        {"Finishing", {"ImageShift", "Chapter", "DivideOutput", "EdgeMatching"}},
        {"Tray", {}},
        {"Cover", {}},
        {"PerPage", perPage},
        {"Image", {}},
        {"Stamp", {"CopyProtectSet",     "DateTimeSet",          "DtstpColorOption",
                   "DtstpDateOption",    "DtstpPageOption",      "DtstpPositionOption",
                   "DtstpTimeOption",    "JimonCharacter",       "JimonBackPatternOption",
                   "JimonJobIDSet",      "JimonDateTimeSet",     "JimonModeHideOption",
                   "JimonNumberingSet",  "JimonPattern",         "JimonTextSet",
                   "PageColorOption",    "PageNumberSet",        "PagePositionOption",
                   "HeaderFooterSet",    "HFRecallOption",       "HFPrintInHeaderSet",
                   "HFPrintInFooterSet", "HFNumberingOption",    "HFPageOption",
                   "HFColorOption",      "HeaderFooterStartNum", "HFNumberingOption_01"}},
    };
    // Builds the smallest description that writes a line. The empty Argument array is needed: a
    // String without an Argument key is not read, as SyntaxEntryShapes shows. The value "1" is
    // what the options below select.
    auto describe = [](const std::string& name) {
        return Dict({{"PDL_Type", Str("PJL")},
                     {"Serial", Int(1)},
                     {"Syntax", Arr({Dict({{"Value", Str("1")},
                                           {"Argument", Arr({})},
                                           {"String", Str("@PJL " + name + "\\n")}})})}});
    };
    plist_t components = Dict({});
    std::vector<std::string> expected;
    std::string lines;
    // Unlisted is requested from the start, so if the load wrongly took its description, an extra
    // line would show up in the header.
    Options options{{"Unlisted", "1"}};
    for (const auto& row : rows) {
        plist_t category = Dict({});
        for (const std::string& name : row.second) {
            plist_dict_set_item(category, name.c_str(), describe(name));
            expected.push_back(name);
            lines += "@PJL " + name + "\n";
            options.add(name, "1");
        }
        plist_dict_set_item(category, "Unlisted", describe("Unlisted"));
        // A name of another row is looked up under that row's category only.
        const char* other = std::string(row.first) == "Output" ? "JobNameType" : "QXCollate";
        // Output gets JobNameType because QXCollate is one of its own names; the other categories
        // get QXCollate. If the load ignored which category a name belongs to, the extra records
        // would break both the name list and the header text.
        plist_dict_set_item(category, other, describe(other));
        plist_dict_set_item(components, row.first, category);
    }
    // Guards the list above against a lost or doubled name: 3 + 8 + 4 + 30 + 27 = 72, with the
    // three empty rows adding nothing.
    ASSERT_EQ(expected.size(), 72u);
    LoadedTables lt(install(Dict({{"PDL_Compornents", components}})));
    ASSERT_EQ(lt.rc, 0);
    // Compares addresses, not contents: without Reserve the tables must point at the shared
    // built-in table itself.
    EXPECT_EQ(lt.t.pstDictEntriesPlist(), &stDictEntries);
    EXPECT_EQ(recordNames(lt.t.pjlRecords), expected);
    EXPECT_EQ(header(lt.t, options), lines);
}

// RichTree() carries its own Reserve table, so this covers both the records and a category table
// taken from the file.
TEST(LoadTables, EveryFieldOfARichFile) {
    LoadedTables lt(install(RichTree()));
    ASSERT_EQ(lt.rc, 0);
    EXPECT_EQ(DumpTables(lt.t), kRichDump);
    // A table read from the file must be a separate object; pointing at stDictEntries would mean
    // that Reserve had been ignored.
    EXPECT_NE(lt.t.pstDictEntriesPlist(), &stDictEntries);
    ASSERT_NE(lt.t.pstDictEntriesPlist(), nullptr);
    ASSERT_EQ(rowsOf(lt.t).size(), 2u);
    EXPECT_EQ(rowsOf(lt.t)[0].key, "GENERAL");
    EXPECT_EQ(rowsOf(lt.t)[1].key, "Output");
    // Output's three names are QXCollate, QXAuthentication and Offset. The row counts them
    // together, although PDL_Type then sends the first two to the PJL records and Offset to the PS
    // records.
    EXPECT_EQ(rowsOf(lt.t)[1].count(), 3);
}

// Three different trees are written in both formats and the dumps compared, so the two readers
// must agree on every field the dump shows.
TEST(LoadTables, XmlAndBinaryFilesLoadTheSame) {
    cf::Plist rich(RichTree());
    cf::Plist collate(CollateJobNameOffsetTree());
    cf::Plist sample =
        cf::PropertyListCreateFromFile(OBRENTA_EXAMPLES_DIR "/FilterCustomize.plist");
    ASSERT_TRUE(sample) << "examples/FilterCustomize.plist does not parse";
    // The loop borrows the trees; the three owners above keep them alive until the test ends.
    for (plist_t tree : {rich.get(), collate.get(), sample.get()}) {
        std::string xmlModel = UniqueModel("xml");
        std::string binModel = UniqueModel("bin");
        WriteCustomize(xmlModel, tree, Format::kXml);
        std::string binPath = WriteCustomize(binModel, tree, Format::kBinary);
        // Proves the second file really is binary. Without this, a writer that fell back to XML
        // would let the test compare XML with XML and pass.
        ASSERT_EQ(ReadFile(binPath).compare(0, 8, "bplist00"), 0);
        LoadedTables fromXml(xmlModel);
        LoadedTables fromBin(binModel);
        ASSERT_EQ(fromXml.rc, 0);
        ASSERT_EQ(fromBin.rc, 0);
        // Two empty tables would also have equal dumps, so at least one record must have loaded.
        EXPECT_GT(fromXml.t.pjlCount(), 0);
        EXPECT_EQ(DumpTables(fromXml.t), DumpTables(fromBin.t));
    }
}

// The load from bytes in memory makes the tables the file makes, and refuses what
// the file load refuses.
TEST(LoadTables, BytesInMemoryLoadAsTheFile) {
    // Expects the same dump the file load gives for RichTree(), from bytes in both formats.
    cf::Plist rich(RichTree());
    for (Format format : {Format::kXml, Format::kBinary}) {
        const std::string bytes = ToBytes(rich.get(), format);
        PsPjlTables t{};
        ASSERT_EQ(ossFilterCreatePsPjlTablesFromData(&t, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(DumpTables(t), kRichDump);
        // A second load over loaded tables replaces them, as the file load does.
        ASSERT_EQ(ossFilterCreatePsPjlTablesFromData(&t, bytes.data(), bytes.size()), 0);
        EXPECT_EQ(DumpTables(t), kRichDump);
        // Half the bytes cannot parse: the XML loses its closing tags, and the binary list loses
        // the trailer at its end that locates its objects.
        const std::string cut = bytes.substr(0, bytes.size() / 2);
        // This failing load runs over tables that are still full. It must clear them as well as
        // return -1, so that a caller who ignores the result does not go on with the old records.
        EXPECT_EQ(ossFilterCreatePsPjlTablesFromData(&t, cut.data(), cut.size()), -1);
        EXPECT_TRUE(isZeroed(t));
    }
    PsPjlTables t{};
    // No data and a null tables pointer are both refused with -1, and the refusal leaves the
    // tables empty.
    EXPECT_EQ(ossFilterCreatePsPjlTablesFromData(&t, nullptr, 0), -1);
    EXPECT_EQ(ossFilterCreatePsPjlTablesFromData(nullptr, "x", 1), -1);
    EXPECT_TRUE(isZeroed(t));
}

// Loads the example file under the fixed model name 790 and pins what it yields, so an edit to
// that example has to be matched here.
TEST(LoadTables, SampleFileOfModel790) {
    WriteCustomizeBytes("790", ReadFile(OBRENTA_EXAMPLES_DIR "/FilterCustomize.plist"));
    LoadedTables lt("790");
    ASSERT_EQ(lt.rc, 0);
    EXPECT_EQ(recordNames(lt.t.pjlRecords),
              (std::vector<std::string>{"JobNameType", "QXCollate", "Offset", "OutputMethod",
                                        "QXAuthentication", "PageNumberSet"}));
    EXPECT_EQ(recordNames(lt.t.psRecords), (std::vector<std::string>{"QXDuplex"}));
    // The keyword differs from the option name: QXDuplex is the option a job sets, while Duplex is
    // the name a feature comment in the PostScript is matched against.
    EXPECT_EQ(lt.t.psRecords[0].dscKeyword, "Duplex");
    EXPECT_EQ(lt.t.encodeCount(), 4);
    EXPECT_EQ(lt.t.desCount(), 0);
    EXPECT_TRUE(lt.t.desNames.empty());
    EXPECT_EQ(lt.t.aesCount(), 2);
    EXPECT_TRUE(lt.t.embedEnabled);
    EXPECT_EQ(DumpTables(lt.t).find("BROKEN"), std::string::npos);
}

// Covers two kinds of failure: files that are missing or do not parse, and property lists that
// parse but whose root or PDL_Compornents is not a dictionary. Either way the load returns -1 and
// leaves the tables empty.
TEST(LoadTables, UnloadableFilesGiveNoTables) {
    cf::Plist rich(RichTree());
    std::string richBinary = ToBytes(rich.get(), Format::kBinary);
    struct Case {
        const char* what;
        // False means no file is written at all, which differs from an empty file.
        bool present;
        std::string bytes;
    };
    // Takes the tree over and frees it. The temporary owner lives to the end of the full
    // expression, so ToBytes has finished reading before the tree goes.
    auto xmlOf = [](plist_t tree) { return ToBytes(cf::Plist(tree).get(), Format::kXml); };
    const Case cases[] = {
        {"missing file", false, ""},
        {"empty file", true, ""},
        {"text", true, "PDL_Compornents = { }\n"},
        {"XML that is not a property list", true, "<?xml version=\"1.0\"?><html><body/></html>"},
        {"cut-off XML", true,
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>PDL_Compornents</key><dict>"},
        {"binary header only", true, "bplist00"},
        {"truncated binary", true, richBinary.substr(0, richBinary.size() / 2)},
        {"root is an array", true, xmlOf(Arr({Str("PDL_Compornents")}))},
        {"PDL_Compornents is an array", true, xmlOf(Dict({{"PDL_Compornents", Arr({})}}))},
        {"PDL_Compornents is a string", true,
         ToBytes(cf::Plist(Dict({{"PDL_Compornents", Str("x")}})).get(), Format::kBinary)},
        {"no PDL_Compornents", true,
         xmlOf(Dict({{"Reserve", Dict({{"PDEName", Arr({Str("GENERAL")})}})}}))},
    };
    // A new model name for each case keeps an earlier file from being found by the "missing file"
    // case. The release at the end checks that tables from a failed load can still be passed to it
    // and that it returns 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string model = UniqueModel("bad");
        if (c.present) WriteCustomizeBytes(model, c.bytes);
        PsPjlTables t{};
        EXPECT_EQ(ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), model.c_str()), -1);
        EXPECT_TRUE(isZeroed(t));
        EXPECT_EQ(ossFilterFreePsPjlTables(&t), 0);
    }

    // A directory where the file should be, and model folders that name no directory.
    std::string dirModel = UniqueModel("dir");
    // Makes a directory at the very path where the load looks for its file, so the path exists but
    // cannot be read as one.
    std::filesystem::create_directories(std::filesystem::path(TestRoot()) /
                                        "Library/Printers/OBRENTA" / dirModel /
                                        "Plist/FilterCustomize.plist");
    WriteCustomize("..", rich.get(), Format::kXml);  // lands in Library/Printers/Plist
    // For ".." a loadable file does exist at the path the name leads to, so -1 there shows that
    // the name itself is refused, not that the file is missing. The cast on nullptr gives the
    // braced list a single element type, without which it would not compile.
    for (const char* model :
         {dirModel.c_str(), "", "..", ".", "a/b", "/790", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(model ? model : "(null)");
        PsPjlTables t{};
        EXPECT_EQ(ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), model), -1);
        EXPECT_TRUE(isZeroed(t));
        // The reader of a single root key has to refuse the same model names as the full load,
        // here by giving an empty value.
        EXPECT_FALSE(
            MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model, "PDL_Compornents"));
    }
}

// Each case replaces one value in RichTree() with one of a wrong type or an odd value. The load
// must still return 0 and lose just the part that depends on that value; the neighbours the checks
// look at stay intact.
TEST(LoadTables, WrongTypesAtEveryKeyAreSkipped) {
    using Check = std::function<void(const PsPjlTables&)>;
    auto pjlNames = [](const PsPjlTables& t) { return recordNames(t.pjlRecords); };
    // Looks among the PJL records first, then the PS records. It throws when the name is missing
    // because a lambda that returns a pointer cannot use ASSERT, and the checks dereference the
    // result at once.
    auto rec = [](const PsPjlTables& t, const char* name) {
        const OptionRecord* r = findRecord(t.pjlRecords, name);
        if (r == nullptr) r = findRecord(t.psRecords, name);
        if (r == nullptr) throw std::runtime_error(std::string("no record ") + name);
        return r;
    };
    // Starting paths for the two options that most cases change; at() adds the deeper keys.
    const std::vector<std::string> collate = {"PDL_Compornents", "Output", "QXCollate"};
    const std::vector<std::string> auth = {"PDL_Compornents", "Output", "QXAuthentication"};
    // Takes the base path by value, so the shared prefixes stay unchanged. A step such as "#0"
    // selects an array element by its index, counted from zero.
    auto at = [](std::vector<std::string> base, std::initializer_list<const char*> more) {
        for (const char* m : more) base.emplace_back(m);
        return base;
    };
    struct Case {
        const char* what;
        std::vector<std::string> path;
        // A function rather than a ready value, because each case runs twice, once for each
        // format, and each run puts a new node into a new tree.
        std::function<plist_t()> value;
        Check check;
    };
    // The cases go from the category table through the descriptions, their syntax entries and
    // complex items to the type lists and the embed flag.
    const std::vector<Case> cases = {
        {"Reserve a string: built-in table",
         {"Reserve"},
         [] { return Str("GENERAL"); },
         [&](const PsPjlTables& t) {
             // With Reserve unusable the load falls back to the built-in table. That table lists
             // the rich file's four options too, so the same three PJL records and one PS record
             // load.
             EXPECT_EQ(t.pstDictEntriesPlist(), &stDictEntries);
             EXPECT_EQ(pjlNames(t),
                       (std::vector<std::string>{"JobNameType", "QXCollate", "QXAuthentication"}));
             EXPECT_EQ(t.psCount(), 1);
         }},
        {"PDEName a dictionary: built-in table",
         {"Reserve", "PDEName"},
         [] { return Dict({}); },
         [&](const PsPjlTables& t) { EXPECT_EQ(t.pstDictEntriesPlist(), &stDictEntries); }},
        {"JobTicketName an array: empty table",
         {"Reserve", "JobTicketName"},
         [] { return Arr({}); },
         [&](const PsPjlTables& t) {
             // PDEName is still a valid array here, so there is no fallback. The load keeps a
             // table of its own that yields no records, unlike the case above, where PDEName
             // itself is wrong.
             EXPECT_NE(t.pstDictEntriesPlist(), &stDictEntries);
             EXPECT_EQ(t.pjlCount() + t.psCount(), 0);
         }},
        {"first category's names a string: the table ends there",
         {"Reserve", "JobTicketName", "GENERAL"},
         [] { return Str("JobNameType"); },
         [&](const PsPjlTables& t) { EXPECT_EQ(t.pjlCount() + t.psCount(), 0); }},
        {"a name that is not a string is skipped",
         {"Reserve", "JobTicketName", "Output"},
         [] {
             return Arr({Int(1), Str("QXCollate"), Dict({})});
         },
         [&](const PsPjlTables& t) {
             // Of the three elements only QXCollate counts, so the row shrinks to 1.
             // QXAuthentication and Offset are no longer listed and do not load; JobNameType comes
             // from the GENERAL row, which is untouched.
             EXPECT_EQ(pjlNames(t), (std::vector<std::string>{"JobNameType", "QXCollate"}));
             EXPECT_EQ(rowsOf(t).at(1).count(), 1);
         }},
        {"a category name that is not a string ends the table",
         {"Reserve", "PDEName"},
         [] {
             // GENERAL stands after the bad element on purpose. A wrong category name ends the
             // table, whereas a wrong option name inside a row is passed over.
             return Arr({Int(5), Str("GENERAL")});
         },
         [&](const PsPjlTables& t) { EXPECT_EQ(t.pjlCount() + t.psCount(), 0); }},
        {"category a string",
         {"PDL_Compornents", "GENERAL"},
         [] { return Str("JobNameType"); },
         [&](const PsPjlTables& t) {
             // A category that is not a dictionary loses its own names only; the load goes on with
             // the Output row.
             EXPECT_EQ(pjlNames(t), (std::vector<std::string>{"QXCollate", "QXAuthentication"}));
         }},
        {"description an array", collate, [] { return Arr({Str("PJL")}); },
         [&](const PsPjlTables& t) {
             EXPECT_EQ(pjlNames(t), (std::vector<std::string>{"JobNameType", "QXAuthentication"}));
         }},
        {"PDL_Type a number", at(collate, {"PDL_Type"}), [] { return Int(1); },
         [&](const PsPjlTables& t) { EXPECT_EQ(findRecord(t.pjlRecords, "QXCollate"), nullptr); }},
        {"PDL_Type in lower case", at(collate, {"PDL_Type"}), [] { return Str("pjl"); },
         [&](const PsPjlTables& t) { EXPECT_EQ(t.pjlCount(), 2); }},
        {"PDL_Type with a blank", at(collate, {"PDL_Type"}), [] { return Str("PS "); },
         [&](const PsPjlTables& t) {
             // The type must match exactly, so "PS " with its blank makes neither kind of record.
             // The counts left are Offset as PS, and JobNameType and QXAuthentication as PJL.
             EXPECT_EQ(t.psCount(), 1);
             EXPECT_EQ(t.pjlCount(), 2);
         }},
        {"Serial a string", at(collate, {"Serial"}), [] { return Str("7"); },
         [&](const PsPjlTables& t) { EXPECT_EQ(rec(t, "QXCollate")->serial, 0); }},
        {"Serial a real", at(collate, {"Serial"}), [] { return Real(7.9); },
         [&](const PsPjlTables& t) { EXPECT_EQ(rec(t, "QXCollate")->serial, 7); }},
        {"Serial beyond 32 bits", at(collate, {"Serial"}), [] { return Int(1LL << 40); },
         [&](const PsPjlTables& t) { EXPECT_EQ(rec(t, "QXCollate")->serial, INT32_MAX); }},
        {"Serial negative", at(collate, {"Serial"}), [] { return Int(-1); },
         [&](const PsPjlTables& t) { EXPECT_EQ(rec(t, "QXCollate")->serial, -1); }},
        {"Syntax a string", at(collate, {"Syntax"}), [] { return Str("true"); },
         [&](const PsPjlTables& t) {
             // The record itself stays, with no entries; a wrong Syntax does not remove the
             // option.
             EXPECT_EQ(rec(t, "QXCollate")->syntaxCount(), 0);
             EXPECT_TRUE(rec(t, "QXCollate")->syntax.empty());
         }},
        {"a syntax element that is not a dictionary stays empty", at(collate, {"Syntax", "#0"}),
         [] { return Str("x"); },
         [&](const PsPjlTables& t) {
             const OptionRecord* r = rec(t, "QXCollate");
             // The bad element keeps its slot as an empty entry, so the entries after it keep
             // their index: "false" is still number 1.
             ASSERT_EQ(r->syntaxCount(), 2);
             EXPECT_EQ(r->syntax.at(0).value, "");
             EXPECT_EQ(r->syntax.at(0).templateText, std::nullopt);
             EXPECT_EQ(r->syntax.at(0).count(), 0);
             EXPECT_EQ(r->syntax.at(1).value, "false");
         }},
        {"Value a number", at(collate, {"Syntax", "#0", "Value"}), [] { return Int(1); },
         [&](const PsPjlTables& t) {
             // Value is lost on its own; the entry's template is still read.
             EXPECT_EQ(rec(t, "QXCollate")->syntax.at(0).value, "");
             EXPECT_NE(rec(t, "QXCollate")->syntax.at(0).templateText, std::nullopt);
         }},
        {"Argument a dictionary counts as absent", at(collate, {"Syntax", "#0", "Argument"}),
         [] { return Dict({}); },
         [&](const PsPjlTables& t) {
             // When Argument counts as absent the String beside it is not read either, so the
             // template is missing although the file holds a valid one.
             const SyntaxEntry* e = &rec(t, "QXCollate")->syntax.at(0);
             EXPECT_EQ(e->templateText, std::nullopt);
             EXPECT_TRUE(e->arguments.empty());
             EXPECT_TRUE(e->complexItems.empty());
         }},
        {"String a number", at(collate, {"Syntax", "#0", "String"}), [] { return Int(3); },
         [&](const PsPjlTables& t) {
             EXPECT_EQ(rec(t, "QXCollate")->syntax.at(0).templateText, std::nullopt);
         }},
        {"an argument name that is not a string leaves its slot empty",
         {"PDL_Compornents", "GENERAL", "JobNameType", "Syntax", "#1", "Argument"},
         [] {
             return Arr({Int(3), Str("x")});
         },
         [&](const PsPjlTables& t) {
             const SyntaxEntry* e = &rec(t, "JobNameType")->syntax.at(1);
             // The slot has to stay because templates refer to arguments by position. With the
             // list ["", "x"], %2 in "OWNER=%2" still means the second name; dropping the bad
             // element would move x to %1.
             ASSERT_EQ(e->count(), 2);
             EXPECT_EQ(e->arguments[0], "");
             EXPECT_EQ(e->arguments[1], "x");
         }},
        {"Complex a string", at(auth, {"Syntax", "#0", "Complex"}), [] { return Str("x"); },
         [&](const PsPjlTables& t) {
             const SyntaxEntry* e = &rec(t, "QXAuthentication")->syntax.at(0);
             EXPECT_EQ(e->count(), 0);
             EXPECT_TRUE(e->complexItems.empty());
         }},
        {"a complex element that is not a dictionary stays empty",
         at(auth, {"Syntax", "#0", "Complex", "#0"}), [] { return Int(0); },
         [&](const PsPjlTables& t) {
             const SyntaxEntry* e = &rec(t, "QXAuthentication")->syntax.at(0);
             // As with syntax entries, the broken item keeps its place, so the count stays 2 and
             // Server remains at index 1.
             ASSERT_EQ(e->count(), 2);
             EXPECT_EQ(e->complexItems[0].item, "");
             EXPECT_EQ(e->complexItems[0].templateText, std::nullopt);
             EXPECT_EQ(e->complexItems[1].value, "Server");
         }},
        {"Item a number", at(auth, {"Syntax", "#0", "Complex", "#0", "Item"}),
         [] { return Int(0); },
         [&](const PsPjlTables& t) {
             const ComplexItem& c = rec(t, "QXAuthentication")->syntax.at(0).complexItems[0];
             // Only the item name is lost; the value next to it is still read.
             EXPECT_EQ(c.item, "");
             EXPECT_EQ(c.value, "Device");
         }},
        {"complex Argument a string", at(auth, {"Syntax", "#0", "Complex", "#0", "Argument"}),
         [] { return Str("QXUserName"); },
         [&](const PsPjlTables& t) {
             const ComplexItem& c = rec(t, "QXAuthentication")->syntax.at(0).complexItems[0];
             // The rule for plain entries applies inside a complex item as well: without a usable
             // Argument the item's String is not taken.
             EXPECT_EQ(c.argCount(), 0);
             EXPECT_TRUE(c.arguments.empty());
             EXPECT_EQ(c.templateText, std::nullopt);
         }},
        {"complex String an array", at(auth, {"Syntax", "#0", "Complex", "#1", "String"}),
         [] { return Arr({}); },
         [&](const PsPjlTables& t) {
             const ComplexItem& c = rec(t, "QXAuthentication")->syntax.at(0).complexItems[1];
             // The dependence runs one way: a wrong String removes the template, but the two
             // arguments already read stay.
             EXPECT_EQ(c.argCount(), 2);
             EXPECT_EQ(c.templateText, std::nullopt);
         }},
        {"PS_DSC a number",
         {"PDL_Compornents", "Output", "Offset", "PS_DSC"},
         [] { return Int(1); },
         [&](const PsPjlTables& t) {
             ASSERT_EQ(t.psCount(), 1);
             // The record is kept with an empty keyword, so the option still counts as a PS
             // record.
             EXPECT_EQ(t.psRecords[0].dscKeyword, "");
         }},
        {"JobTicketEncodeType a dictionary",
         {"JobTicketEncodeType"},
         [] { return Dict({}); },
         [&](const PsPjlTables& t) {
             EXPECT_EQ(t.encodeCount(), 0);
             EXPECT_TRUE(t.encodeNames.empty());
         }},
        {"a type-list name that is not a string",
         {"JobTicketEncodeType"},
         [] {
             return Arr({Int(1), Str("QXPassword")});
         },
         [&](const PsPjlTables& t) {
             // A type list keeps the slot of a bad name as an empty string, so its count stays 2.
             // The name rows under JobTicketName behave differently and leave such elements out.
             ASSERT_EQ(t.encodeCount(), 2);
             EXPECT_EQ(t.encodeNames[0], "");
             EXPECT_EQ(t.encodeNames[1], "QXPassword");
         }},
        {"JobTicketDesType a string",
         {"JobTicketDesType"},
         [] { return Str("QXDept"); },
         [&](const PsPjlTables& t) { EXPECT_EQ(t.desCount(), 0); }},
        {"JobTicketAesType a boolean",
         {"JobTicketAesType"},
         [] { return Bool(true); },
         [&](const PsPjlTables& t) { EXPECT_EQ(t.aesCount(), 0); }},
        {"PJLEmbedEnable a string",
         {"PJLEmbedEnable"},
         [] { return Str("true"); },
         [&](const PsPjlTables& t) { EXPECT_FALSE(t.embedEnabled); }},
        {"PJLEmbedEnable a number",
         {"PJLEmbedEnable"},
         [] { return Int(1); },
         [&](const PsPjlTables& t) { EXPECT_FALSE(t.embedEnabled); }},
    };
    // Runs each case in both formats, since the two readers build the tree in different ways. The
    // embed cases at the end of the list show that the string "true" and the number 1 do not count
    // as true: the flag needs a real boolean.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Format format : {Format::kXml, Format::kBinary}) {
            // SetPath changes the tree, so a new one is built for each run; otherwise one case's
            // change would carry over into the next.
            cf::Plist tree(RichTree());
            SetPath(tree.get(), c.path, c.value());
            std::string model = UniqueModel("wrong");
            WriteCustomize(model, tree.get(), format);
            LoadedTables lt(model);
            ASSERT_EQ(lt.rc, 0);
            EXPECT_EQ(DumpTables(lt.t).find("BROKEN"), std::string::npos);
            c.check(lt.t);
        }
    }
}

// Each block changes the rich file's Reserve part, apart from the last, which has none, and looks
// at how rows and names steer the load. The rule behind the blocks is that a usable PDEName array
// replaces the built-in table entirely, even when it leads to no records.
TEST(LoadTables, ReserveCategoryTables) {
    {
        SCOPED_TRACE("PDEName empty: nothing is loaded, not even by the built-in table");
        cf::Plist tree(RichTree());
        // An empty array is still an array, so it counts as a table with no rows. A PDEName of a
        // wrong type would bring the built-in table back instead.
        SetPath(tree.get(), {"Reserve", "PDEName"}, Arr({}));
        WriteCustomize("pde-empty", tree.get(), Format::kXml);
        LoadedTables lt("pde-empty");
        ASSERT_EQ(lt.rc, 0);
        EXPECT_EQ(lt.t.pjlCount() + lt.t.psCount(), 0);
        EXPECT_NE(lt.t.pstDictEntriesPlist(), &stDictEntries);
        EXPECT_EQ(lt.t.encodeCount(), 2);  // the rest of the file still counts
    }
    {
        SCOPED_TRACE("a category without names ends the table");
        cf::Plist tree(RichTree());
        // Stamp has no list under JobTicketName, so the table stops there and Output, although
        // valid, is not reached. What remains is GENERAL's JobNameType, with no PS record, because
        // Offset belongs to Output.
        SetPath(tree.get(), {"Reserve", "PDEName"},
                Arr({Str("GENERAL"), Str("Stamp"), Str("Output")}));
        WriteCustomize("pde-gap", tree.get(), Format::kXml);
        LoadedTables lt("pde-gap");
        ASSERT_EQ(lt.rc, 0);
        EXPECT_EQ(recordNames(lt.t.pjlRecords), std::vector<std::string>{"JobNameType"});
        EXPECT_EQ(lt.t.psCount(), 0);
    }
    {
        SCOPED_TRACE("an empty name list ends the table too");
        cf::Plist tree(RichTree());
        // GENERAL is the first row, so ending the table there leaves nothing to load.
        SetPath(tree.get(), {"Reserve", "JobTicketName", "GENERAL"}, Arr({}));
        WriteCustomize("pde-emptyrow", tree.get(), Format::kXml);
        LoadedTables lt("pde-emptyrow");
        EXPECT_EQ(lt.t.pjlCount() + lt.t.psCount(), 0);
    }
    {
        SCOPED_TRACE("names are looked up in their own category only; repeats load twice");
        cf::Plist tree(RichTree());
        // Output lists JobNameType (described under GENERAL) and QXCollate twice; a
        // description under a category the table does not name is not loaded.
        SetPath(tree.get(), {"Reserve", "JobTicketName", "Output"},
                Arr({Str("JobNameType"), Str("QXCollate"), Str("Offset"), Str("QXCollate")}));
        // Another QXCollate description, without a Serial, under a category the table does not
        // list. If it were loaded, a third QXCollate record would appear.
        SetPath(tree.get(), {"PDL_Compornents", "Unlisted"},
                Dict({{"QXCollate", Dict({{"PDL_Type", Str("PJL")}})}}));
        WriteCustomize("pde-cross", tree.get(), Format::kBinary);
        LoadedTables lt("pde-cross");
        ASSERT_EQ(lt.rc, 0);
        // JobNameType appears once, from GENERAL: Output lists it too but has no description for
        // it. QXCollate appears twice because Output lists it twice, and Offset goes to the PS
        // records.
        EXPECT_EQ(recordNames(lt.t.pjlRecords),
                  (std::vector<std::string>{"JobNameType", "QXCollate", "QXCollate"}));
        EXPECT_EQ(lt.t.psCount(), 1);
        EXPECT_EQ(lt.t.pjlRecords[1].serial, 1);
        EXPECT_EQ(lt.t.pjlRecords[2].serial, 1);
        // Both copies are full records with serial 1, and the writer goes through both, so a
        // single option setting writes the line twice.
        EXPECT_EQ(header(lt.t, Options{{"QXCollate", "true"}}),
                  "@PJL SET COLLATE=ON\n@PJL SET COLLATE=ON\n");
    }
    {
        SCOPED_TRACE("a file with none of the listed names loads empty");
        // PDL_Compornents is a dictionary here, so the load succeeds with 0 although no record
        // comes of it; -1 is kept for files that cannot be used at all.
        LoadedTables lt(install(Dict({{"PDL_Compornents", Dict({{"Other", Dict({})}})}})));
        ASSERT_EQ(lt.rc, 0);
        EXPECT_EQ(lt.t.pjlCount() + lt.t.psCount(), 0);
        EXPECT_TRUE(lt.t.pjlRecords.empty());
        EXPECT_EQ(lt.t.pstDictEntriesPlist(), &stDictEntries);
    }
}

// Shows which keys of a syntax entry depend on each other. Offset is described as PJL here and as
// PS in the rich file: the record's kind comes from the file, not from the option's name.
TEST(LoadTables, SyntaxEntryShapes) {
    // Entry a has a String but neither Argument nor Complex; b has both Argument and Complex; c
    // has an empty Argument and no String. The nodes pass into the tree given to install, which
    // frees them.
    plist_t syntax = Arr({
        Dict({{"Value", Str("a")}, {"String", Str("no argument key")}}),
        Dict({{"Value", Str("b")},
              {"Argument", Arr({Str("X")})},
              {"String", Str("%1")},
              {"Complex", Arr({Dict({{"Item", Str("Y")}})})}}),
        Dict({{"Value", Str("c")}, {"Argument", Arr({})}}),
    });
    LoadedTables lt(install(Dict(
        {{"PDL_Compornents",
          Dict({{"Output",
                 Dict({{"Offset", Dict({{"PDL_Type", Str("PJL")}, {"Syntax", syntax}})}})}})}})));
    ASSERT_EQ(lt.rc, 0);
    ASSERT_EQ(lt.t.pjlCount(), 1);
    const OptionRecord& r = lt.t.pjlRecords[0];
    EXPECT_EQ(r.serial, 0) << "no Serial";
    EXPECT_EQ(r.dscKeyword, "") << "PJL records keep no keyword";
    ASSERT_EQ(r.syntaxCount(), 3);
    const SyntaxEntry* a = &r.syntax[0];
    const SyntaxEntry* b = &r.syntax[1];
    const SyntaxEntry* c = &r.syntax[2];
    // Entries a and c both end without a template, but for different reasons: a lacks the Argument
    // key that lets its String be read, and c has no String to read.
    EXPECT_EQ(a->templateText, std::nullopt) << "String without Argument is not read";
    EXPECT_EQ(a->count(), 0);
    EXPECT_EQ(b->templateText, "%1");
    EXPECT_EQ(b->count(), 1);
    EXPECT_TRUE(b->complexItems.empty()) << "Complex is ignored beside Argument";
    EXPECT_EQ(c->templateText, std::nullopt);
    EXPECT_EQ(c->count(), 0);
}

// Checks both sides of each limit: 1024 bytes for names, values, arguments, keywords and type-list
// names, and 2048 for templates. A text one byte too long is dropped whole, not cut to fit.
TEST(LoadTables, TextLimits) {
    const std::string name1024(1024, 'N');
    const std::string name1025(1025, 'M');
    const std::string text2048(2048, 't');
    const std::string text2049(2049, 'u');
    // One value, one argument and one template in a single entry, so the three limits can be
    // tested together or apart.
    auto pjl = [](const std::string& value, const std::string& argument, const std::string& text) {
        return Dict({{"PDL_Type", Str("PJL")},
                     {"Syntax", Arr({Dict({{"Value", Str(value)},
                                           {"Argument", Arr({Str(argument)})},
                                           {"String", Str(text)}})})}});
    };
    plist_t output = Dict({});
    // This option sits exactly at the limits and must come through whole. The next one has short
    // texts but a name one byte too long, and "Short" has a short name with every text one byte
    // too long.
    plist_dict_set_item(output, name1024.c_str(), pjl(name1024, name1024, text2048));
    plist_dict_set_item(output, name1025.c_str(), pjl("v", "a", "t"));
    plist_dict_set_item(output, "Short", pjl(name1025, name1025, text2049));
    plist_dict_set_item(output, "Ps", Dict({{"PDL_Type", Str("PS")}, {"PS_DSC", Str(name1025)}}));
    plist_t tree = Dict(
        {{"Reserve", Dict({{"PDEName", Arr({Str("Output")})},
                           {"JobTicketName", Dict({{"Output", Arr({Str(name1024), Str(name1025),
                                                                   Str("Short"), Str("Ps")})}})}})},
         {"PDL_Compornents", Dict({{"Output", output}})},
         {"JobTicketEncodeType", Arr({Str(name1024), Str(name1025)})}});
    LoadedTables lt(install(tree));
    ASSERT_EQ(lt.rc, 0);
    // Four names are listed: the 1025-byte one is left out and Ps goes to the PS records, which
    // leaves two PJL records.
    ASSERT_EQ(lt.t.pjlCount(), 2) << "the 1025-byte option name cannot be listed";
    const OptionRecord& whole = lt.t.pjlRecords[0];
    EXPECT_EQ(whole.name, name1024);
    EXPECT_EQ(whole.syntax.at(0).value, name1024);
    EXPECT_EQ(whole.syntax.at(0).arguments[0], name1024);
    ASSERT_NE(whole.syntax.at(0).templateText, std::nullopt);
    EXPECT_EQ(whole.syntax.at(0).templateText, text2048);
    const OptionRecord& tooLong = lt.t.pjlRecords[1];
    EXPECT_EQ(tooLong.name, "Short");
    EXPECT_EQ(tooLong.syntax.at(0).value, "");
    EXPECT_EQ(tooLong.syntax.at(0).arguments[0], "");
    // The argument's slot still counts although its text was dropped, so argument positions stay
    // as in the file.
    EXPECT_EQ(tooLong.syntax.at(0).count(), 1);
    // A template that is too long counts as missing, not as an empty text.
    EXPECT_EQ(tooLong.syntax.at(0).templateText, std::nullopt);
    ASSERT_EQ(lt.t.psCount(), 1);
    EXPECT_EQ(lt.t.psRecords[0].dscKeyword, "");
    ASSERT_EQ(lt.t.encodeCount(), 2);
    EXPECT_EQ(lt.t.encodeNames[0], name1024);
    // The second name is emptied but keeps its slot, so the count remains 2.
    EXPECT_EQ(lt.t.encodeNames[1], "");
}

// Covers the life of a tables object: load, load again without a release in between, release, and
// release once more.
TEST(LoadTables, ReleaseResetsAndReloadReplaces) {
    std::string model = install(RichTree());
    PsPjlTables t{};
    ASSERT_EQ(ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), model.c_str()), 0);
    // Loading again over loaded tables replaces them (LeakSanitizer sees no leak).
    ASSERT_EQ(ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), model.c_str()), 0);
    EXPECT_EQ(DumpTables(t), kRichDump);
    EXPECT_EQ(ossFilterFreePsPjlTables(&t), 0);
    EXPECT_TRUE(isZeroed(t));
    // A second release must find nothing left to do and still return 0, so callers need not
    // remember whether they have released already.
    EXPECT_EQ(ossFilterFreePsPjlTables(&t), 0);
    EXPECT_TRUE(isZeroed(t));
    // The built-in table survives a release of tables that used it.
    LoadedTables builtIn(install(CollateJobNameOffsetTree()));
    ASSERT_EQ(builtIn.t.pstDictEntriesPlist(), &stDictEntries);
    ossFilterFreePsPjlTables(&builtIn.t);
    // stDictEntries is shared by the loads that fall back to it, so a release may only let go of
    // the pointer. Reading the first row afterwards shows that neither the key nor the names were
    // cleared.
    EXPECT_EQ(stDictEntries[0].key, "GENERAL");
    EXPECT_EQ(stDictEntries[0].names[0], "obrenta.printers.loginName");
}

// Reads one root key without loading tables. The CustomValue owns the result, while the array
// elements taken from it are borrowed and last no longer than it does.
TEST(CustomDictionary, ValueOfOneRootKey) {
    std::string model = install(RichTree(), Format::kBinary);
    CustomValue aes =
        MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model.c_str(), "JobTicketAesType");
    ASSERT_TRUE(aes);
    ASSERT_EQ(cf::ArrayGetCount(aes.get()), 1u);
    std::string first;
    ASSERT_TRUE(cf::StringGetUTF8(cf::ArrayGetValueAtIndex(aes.get(), 0), &first));
    EXPECT_EQ(first, "QXPassword");
    // A key the file lacks, a null key and a model with no file each give an empty value.
    EXPECT_FALSE(MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model.c_str(), "NoSuchKey"));
    EXPECT_FALSE(MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model.c_str(), nullptr));
    EXPECT_FALSE(
        MyEntryPListCreateCustomDictionary(cf::RootPrefix(), "no-such-model", "PDL_Compornents"));

    // This reader takes the full path in place of a prefix and a model, and returns the root
    // dictionary.
    cf::Plist whole = MyPListCreateDictionaryFromPath(
        (TestRoot() + "/Library/Printers/OBRENTA/" + model + "/Plist/FilterCustomize.plist")
            .c_str());
    EXPECT_TRUE(cf::IsKind(whole.get(), cf::kKindDictionary));
    EXPECT_FALSE(MyPListCreateDictionaryFromPath((TestRoot() + "/nothing").c_str()));
}

// Regression: the value was handed out as a copy made by plist_copy, which copies a
// string up to its first zero byte but keeps its whole length, so reading a string
// with a zero byte in it (raw in XML text, U+0000 or a zero byte in a binary list)
// ran past the copy. The value now reads as the file's own tree holds it (libplist's
// readers do not agree on what follows the zero).
TEST(CustomDictionary, StringsWithZeroBytesReadAsTheFileHoldsThem) {
    // Makes the stored string far longer than the part before its zero: 2 + 1 + 200 = 203
    // characters in the XML and ASCII cases. A copy that stops at the zero would then be much
    // shorter than its stated length.
    const std::string tail(200, 't');
    struct Case {
        const char* what;
        Format format;
        std::string text;    // written with '#' where the zero goes
        std::string marker;  // the bytes of '#' in the file
        std::string head;    // the bytes before the zero
    };
    // The character before '#' in the last case is not ASCII, so the binary list stores the string
    // as UTF-16 and '#' takes two bytes, 00 23. That marker needs an explicit length, since its
    // literal starts with a zero byte.
    const Case cases[] = {
        {"XML", Format::kXml, "ab#" + tail, "#", "ab"},
        {"binary, ASCII", Format::kBinary, "ab#" + tail, "#", "ab"},
        {"binary, UTF-16", Format::kBinary, "\xc3\xa9#" + tail, std::string("\0#", 2), "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cf::Plist tree(Dict({{"PDL_Compornents", Dict({})}, {"X", Arr({Str(c.text)})}}));
        std::string bytes = ToBytes(tree.get(), c.format);
        // Turns the last byte of the marker into zero: "#" becomes 00, and the UTF-16 pair 00 23
        // becomes 00 00, which is U+0000. The length does not change, so the lengths and offsets
        // in the binary file stay right.
        std::string zero = c.marker;
        zero.back() = '\0';
        const std::size_t at = bytes.find(c.marker);
        ASSERT_NE(at, std::string::npos);
        // The marker must occur exactly once; otherwise the change below could hit a different
        // part of the file.
        ASSERT_EQ(bytes.find(c.marker, at + 1), std::string::npos);
        bytes.replace(at, c.marker.size(), zero);
        const std::string model = UniqueModel("zero");
        const std::string path = WriteCustomizeBytes(model, bytes);
        cf::Plist whole = MyPListCreateDictionaryFromPath(path.c_str());
        std::string inFile;
        ASSERT_TRUE(cf::StringGetUTF8(
            cf::ArrayGetValueAtIndex(cf::DictionaryGetValue(whole.get(), "X"), 0), &inFile));
        // Compares just the part before the zero, because what follows it depends on the reader.
        EXPECT_EQ(inFile.compare(0, c.head.size(), c.head), 0);

        CustomValue x = MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model.c_str(), "X");
        ASSERT_TRUE(x);
        std::string value;
        ASSERT_TRUE(cf::StringGetUTF8(cf::ArrayGetValueAtIndex(x.get(), 0), &value));
        // Compares the whole string, including whatever follows the zero: the single value must
        // match the one in the tree read straight from the file.
        EXPECT_EQ(value, inFile);
    }
}

// Arbitrary and damaged files: the load must end, with or without tables, and
// whatever it loaded must be walkable and releasable (the sanitizers watch).
TEST(LoadTables, ArbitraryBytesNeverBreakTheLoad) {
    cf::Plist rich(RichTree());
    const std::string xml = ToBytes(rich.get(), Format::kXml);
    const std::string binary = ToBytes(rich.get(), Format::kBinary);
    // The fixed seed makes the inputs repeat from run to run, so an input number in a failure
    // message can be found again.
    std::mt19937 rng(790);
    auto randomBytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (char& c : s) c = static_cast<char>(rng() & 0xff);
        return s;
    };
    std::vector<std::string> inputs;
    // Pure noise of 1 to 600 bytes; the next group puts the binary header before its noise, so
    // that those inputs start like a binary list.
    for (int i = 0; i < 40; ++i) inputs.push_back(randomBytes(1 + rng() % 600));
    for (int i = 0; i < 40; ++i) inputs.push_back("bplist00" + randomBytes(rng() % 400));
    // Damaged copies of a good file, binary for odd i and XML for even i, with one to four bytes
    // overwritten. They stay close enough to the real format to get deeper into the load than
    // noise does.
    for (int i = 0; i < 150; ++i) {
        std::string s = (i % 2) ? binary : xml;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) s[rng() % s.size()] = static_cast<char>(rng() & 0xff);
        inputs.push_back(s);
    }
    // Prefixes of the binary file at every 37th length, then of the longer steps of 211 for the
    // XML, so the cut falls in many different places.
    for (std::size_t cut = 1; cut < binary.size(); cut += 37)
        inputs.push_back(binary.substr(0, cut));
    for (std::size_t cut = 1; cut < xml.size(); cut += 211) inputs.push_back(xml.substr(0, cut));

    int loaded = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // The same model file is overwritten for each input, so this also relies on the load
        // reading the file anew at each call.
        WriteCustomizeBytes("fuzz", inputs[i]);
        PsPjlTables t{};
        int rc = ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), "fuzz");
        ASSERT_TRUE(rc == 0 || rc == -1) << "input " << i;
        if (rc == 0)
            ++loaded;
        else
            EXPECT_TRUE(isZeroed(t)) << "input " << i;
        // The dump walks the tables after failed loads too, which must leave them empty but still
        // readable.
        EXPECT_EQ(DumpTables(t).find("BROKEN"), std::string::npos) << "input " << i;
        ossFilterFreePsPjlTables(&t);
    }
    // Some damaged copies still parse; they must have been loaded, not refused.
    EXPECT_GT(loaded, 0);
}

// A small file can name one record under many names, each with a long argument
// list: only the arguments a template can fill are kept (and counted against the
// budget), so such a file costs what its records can use, not the square of its size.
TEST(LoadTables, LongArgumentListsCostOnlyWhatTemplatesUse) {
    // The argument budget divided by what one template can use gives the largest number of records
    // that fit with full argument lists. If all 2000 names of each record were counted, the budget
    // would run out long before the last record.
    constexpr int kRecords = kPsPjlMaxArguments / kMaxTemplateArguments;
    plist_t args = plist_new_array();
    for (int i = 0; i < 2000; ++i) plist_array_append_item(args, Str("arg" + std::to_string(i)));
    plist_t names = plist_new_array();
    // Lists the single described name again and again. Each repeat loads the description anew,
    // which is how a small file asks for many records.
    for (int i = 0; i < kRecords; ++i) plist_array_append_item(names, Str("A"));
    std::string templateText = "@PJL A=";
    // Places %1 to %30 directly after one another, so the writer has to read two-digit numbers
    // whole: taking %10 as %1 followed by a 0 would print "v0" in place of "v".
    for (int i = 1; i <= 30; ++i) templateText += "%" + std::to_string(i);
    templateText += "\\n";
    plist_t syntax =
        Arr({Dict({{"Value", Str("1")}, {"Argument", args}, {"String", Str(templateText)}})});
    plist_t record = Dict({{"PDL_Type", Str("PJL")}, {"Serial", Int(1)}, {"Syntax", syntax}});
    plist_t tree = Dict(
        {{"Reserve", Dict({{"PDEName", Arr({Str("C")})}, {"JobTicketName", Dict({{"C", names}})}})},
         {"PDL_Compornents", Dict({{"C", Dict({{"A", record}})}})}});
    const std::string model = UniqueModel("longargs");
    WriteCustomize(model, tree, Format::kBinary);
    // WriteCustomize has only borrowed the tree, so it is freed here, before the first memory
    // reading is taken.
    plist_free(tree);
    // ru_maxrss is the highest memory use the process has reached so far, in kilobytes on Linux.
    // Reading it before and after the load shows how far the load raised that peak.
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    {
        LoadedTables lt(model);
        ASSERT_EQ(lt.rc, 0);
        ASSERT_EQ(lt.t.pjlCount(), kRecords);
        // Of the 2000 names in the file the entry keeps 30, as many as the template refers to.
        EXPECT_EQ(lt.t.pjlRecords[0].syntax.at(0).count(), 30);
        // Every argument a template names must be there for its line to be written.
        Options opts{{"A", "1"}};
        // Supplies arg0 to arg29, the names behind %1 to %30: argument numbers in a template count
        // from 1, the names here from 0.
        for (int i = 0; i < 30; ++i) opts.add("arg" + std::to_string(i), "v");
        Capture out;
        WritePJLHeader_TypeGeneral(opts.count(), opts.get(), out.stream(), &lt.t);
        const std::string line = "@PJL A=" + std::string(30, 'v') + "\n";
        // Checks the first line alone, since the repeated records write the same line again.
        EXPECT_EQ(out.bytes().substr(0, line.size()), line);
    }
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    // 136 records of 2000 slots of 1025 bytes would be 279 MB; 30 slots each is 4 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 100L * 1024) << "KB grown";
}

// A zero byte inside a listed name, a value, an argument name, a template, a feature
// keyword or a type-list name: each is used up to that byte, as the writers read it.
TEST(LoadTables, TextsAreUsedUpToAZeroByte) {
    // Builds one entry from short texts in which "~~~~" marks where a zero byte will go.
    auto entry = [](const char* value, plist_t arguments, const char* text) {
        return Dict({{"Value", Str(value)}, {"Argument", arguments}, {"String", Str(text)}});
    };
    // Every "~~~~" becomes a zero byte and three more in the file.
    cf::Plist tree(Dict(
        {{"Reserve", Dict({{"PDEName", Arr({Str("C")})},
                           {"JobTicketName", Dict({{"C", Arr({Str("A~~~~x"), Str("P")})}})}})},
         {"PDL_Compornents",
          Dict({{"C", Dict({{"A", Dict({{"PDL_Type", Str("PJL")},
                                        {"Syntax", Arr({entry("1~~~~z", Arr({Str("B~~~~y")}),
                                                              "@PJL A=%1\\n~~~~tail\\n"),
                                                        entry("2", Arr({}), "@PJL TWO\\n")})}})},
                            {"P", Dict({{"PDL_Type", Str("PS")},
                                        {"PS_DSC", Str("Off~~~~set")},
                                        {"Syntax",
                                         Arr({entry("x", Arr({}), "off\\n~~~~more")})}})}})}})},
         {"JobTicketEncodeType", Arr({Str("B~~~~q")})}}));
    for (Format format : {Format::kXml, Format::kBinary}) {
        SCOPED_TRACE(format == Format::kXml ? "XML" : "binary");
        std::string bytes = ToBytes(tree.get(), format);
        // Overwrites the first of the four marks and leaves three behind it, so "1~~~~z" becomes
        // "1", a zero byte and "~~~z". Sizes stay the same, which keeps the binary file valid, and
        // three marks no longer match, so the search can go on from the same place.
        for (std::size_t at = bytes.find("~~~~"); at != std::string::npos;
             at = bytes.find("~~~~", at))
            bytes[at] = '\0';
        const std::string model = UniqueModel("zeros");
        WriteCustomizeBytes(model, bytes);
        LoadedTables lt(model);
        ASSERT_EQ(lt.rc, 0);
        EXPECT_EQ(DumpTables(lt.t).find("BROKEN"), std::string::npos);
        // B is hex-encoded by its type-list name: 76 is "v".
        Options one{{"A", "1"}, {"B", "76"}};
        // One line tests several texts together: the listed name must be read as A, the value as
        // 1, the argument and its type-list name as B, and the template must stop before "tail".
        EXPECT_EQ(header(lt.t, one), "@PJL A=v\n");
        Options two{{"A", "2"}};
        EXPECT_EQ(header(lt.t, two), "@PJL TWO\n");

        char keyword[kDscKeywordBuffer] = {};
        // The keyword in the file is "Off", a zero byte and more text. It must match the feature
        // name Off in the comment, and the call then hands back that name for the writer below.
        ASSERT_EQ(bJudgementPsDscEntries("%%BeginFeature: *Off x\n", keyword, &lt.t), 1);
        EXPECT_STREQ(keyword, "Off");
        Options feature{{"P", "x"}};
        Capture out;
        // Option P with value x selects the PS entry found through the keyword; its template ends
        // at the zero byte, so "off" and a newline are all that is written.
        EXPECT_EQ(iWritePS_DscEntry(feature.count(), feature.get(), out.stream(), keyword, &lt.t),
                  0);
        EXPECT_EQ(out.bytes(), "off\n");
    }
}

// An empty category name is a name like any other; only the end of "PDEName" ends
// the table.
TEST(LoadTables, EmptyCategoryNameIsARow) {
    auto record = [](int serial, const char* line) {
        return Dict(
            {{"PDL_Type", Str("PJL")},
             {"Serial", Int(serial)},
             {"Syntax",
              Arr({Dict({{"Value", Str("1")}, {"Argument", Arr({})}, {"String", Str(line)}})})}});
    };
    // The empty name comes first in PDEName. If it were taken as the end of the table, neither A
    // nor B would load, so the output below would be empty.
    plist_t tree =
        Dict({{"Reserve",
               Dict({{"PDEName", Arr({Str(""), Str("C")})},
                     {"JobTicketName", Dict({{"", Arr({Str("A")})}, {"C", Arr({Str("B")})}})}})},
              {"PDL_Compornents", Dict({{"", Dict({{"A", record(1, "@PJL A\\n")}})},
                                        {"C", Dict({{"B", record(2, "@PJL B\\n")}})}})}});
    const std::string model = UniqueModel("emptycat");
    WriteCustomize(model, tree, Format::kXml);
    plist_free(tree);
    LoadedTables lt(model);
    ASSERT_EQ(lt.rc, 0);
    Options opts{{"A", "1"}, {"B", "1"}};
    Capture out;
    WritePJLHeader_TypeGeneral(opts.count(), opts.get(), out.stream(), &lt.t);
    // Both lines appear, so the empty-named row loaded its own record and the row after it was
    // reached as well.
    EXPECT_EQ(out.bytes(), "@PJL A\n@PJL B\n");
}

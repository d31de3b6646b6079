// The budget of the customization tables: small files that would expand to gigabytes
// are refused like unreadable ones, every limit admits a file exactly at it and
// refuses one unit more, and the sample file grown to the edge still loads and writes
// its ticket.
#include "PJLUtil.h"
#include "plistAccessInternal.h"

#include "TicketTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tt;

namespace {

bool isZeroed(const PsPjlTables& t) {
    return t.psRecords.empty() && t.pjlRecords.empty() && t.encodeNames.empty() &&
           t.desNames.empty() && t.aesNames.empty() && !t.embedEnabled &&
           t.pstDictEntriesPlist() == nullptr && t.reserveCategories.empty();
}

long peakKb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An array of `n` elements made by `make(i)`.
plist_t list(int n, const std::function<plist_t(int)>& make) {
    plist_t a = plist_new_array();
    for (int i = 0; i < n; ++i) plist_array_append_item(a, make(i));
    return a;
}

plist_t copies(int n, const std::string& s) {
    return list(n, [&](int) { return Str(s); });
}

plist_t pjl(plist_t syntax) {
    return Dict({{"PDL_Type", Str("PJL")}, {"Serial", Int(1)}, {"Syntax", syntax}});
}

plist_t entry(plist_t arguments, const std::string& text) {
    return Dict({{"Value", Str("1")}, {"Argument", arguments}, {"String", Str(text)}});
}

// A file of one category "C" that lists `names` and describes `descriptions`.
plist_t oneCategory(plist_t names, plist_t descriptions) {
    return Dict(
        {{"Reserve", Dict({{"PDEName", Arr({Str("C")})}, {"JobTicketName", Dict({{"C", names}})}})},
         {"PDL_Compornents", Dict({{"C", descriptions}})}});
}

// The option "A" of one line, listed `times` times.
plist_t oneLineListed(int times) {
    return oneCategory(copies(times, "A"),
                       Dict({{"A", pjl(Arr({entry(Arr({}), "@PJL SET A=1\\n")}))}}));
}

std::string install(plist_t tree, Format format) {
    cf::Plist owner(tree);
    std::string model = UniqueModel("budget");
    WriteCustomize(model, owner.get(), format);
    return model;
}

std::string header(const PsPjlTables& t, const Options& options) {
    Capture out;
    // The writer only reads the tables.
    WritePJLHeader_TypeGeneral(options.count(), options.get(), out.stream(),
                               const_cast<PsPjlTables*>(&t));
    return out.bytes();
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A binary customization file whose key "X" holds `refs` references to one string
// of `length` bytes: the parser copies the string for every reference.
std::string sharedStringFile(int refs, std::uint32_t length) {
    std::string b = "bplist00";
    std::vector<std::uint32_t> offsets;
    auto be = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto ascii = [&](const std::string& text) {
        offsets.push_back(static_cast<std::uint32_t>(b.size()));
        b += '\x5F';
        b += '\x12';  // length as a 4-byte integer
        be(text.size(), 4);
        b += text;
    };
    // Object 0, the root: keys 1 and 3, values 2 and 4.
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    b += '\xD2';
    for (std::uint64_t ref : {1, 3, 2, 4}) be(ref, 2);
    ascii("PDL_Compornents");                                 // 1
    offsets.push_back(static_cast<std::uint32_t>(b.size()));  // 2: an empty dictionary
    b += '\xD0';
    ascii("X");                                               // 3
    offsets.push_back(static_cast<std::uint32_t>(b.size()));  // 4: the array
    b += '\xAF';
    b += '\x11';
    be(static_cast<std::uint64_t>(refs), 2);
    for (int i = 0; i < refs; ++i) be(5, 2);
    ascii(std::string(length, 's'));  // 5
    const std::uint64_t table = b.size();
    for (std::uint32_t o : offsets) be(o, 4);
    b += std::string(6, '\0');
    b += '\x04';  // offset size
    b += '\x02';  // reference size
    be(offsets.size(), 8);
    be(0, 8);
    be(table, 8);
    return b;
}

// A binary property list written by hand, so that a test chooses how its lengths,
// offsets and references are encoded. Objects are numbered in the order they are
// added; a reference may name one added later.
class HandBinary {
public:
    // Offsets and references of these sizes (above 8 bytes zero-filled in front,
    // libplist reading the last 8); every array's, dictionary's and text's length
    // written as an integer with `lengthMarker` (0x10 to 0x13: 1 to 8 bytes; 0x14:
    // 16, 0x15: 32, zero in front of the last 8).
    HandBinary(int offsetSize, int refSize, unsigned char lengthMarker)
        : offsetSize_(offsetSize), refSize_(refSize), lengthMarker_(lengthMarker) {}
    std::size_t array(const std::vector<std::size_t>& refs) {
        std::size_t i = begin(0xA, refs.size());
        for (std::size_t r : refs) be(r, refSize_);
        return i;
    }
    std::size_t dict(const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
        std::size_t i = begin(0xD, pairs.size());
        for (const auto& kv : pairs) be(kv.first, refSize_);
        for (const auto& kv : pairs) be(kv.second, refSize_);
        return i;
    }
    std::size_t ascii(const std::string& text) {
        std::size_t i = begin(0x5, text.size());
        body_ += text;
        return i;
    }
    std::size_t integer(std::uint8_t v) {
        offsets_.push_back(body_.size());
        body_ += '\x10';
        body_ += static_cast<char>(v);
        return offsets_.size() - 1;
    }
    // The list with object `top` as its root.
    std::string bytes(std::size_t top = 0) const {
        HandBinary out = *this;
        const std::uint64_t table = 8 + body_.size();
        out.body_ = "bplist00" + body_;
        for (std::uint64_t o : offsets_) out.be(8 + o, offsetSize_);
        out.body_ += std::string(6, '\0');
        out.body_ += static_cast<char>(offsetSize_);
        out.body_ += static_cast<char>(refSize_);
        out.be(offsets_.size(), 8);
        out.be(top, 8);
        out.be(table, 8);
        return out.body_;
    }

private:
    std::size_t begin(unsigned type, std::size_t count) {
        offsets_.push_back(body_.size());
        body_ += static_cast<char>(type << 4 | 0x0F);
        body_ += static_cast<char>(lengthMarker_);
        be(count, 1 << (lengthMarker_ & 0x0F));
        return offsets_.size() - 1;
    }
    void be(std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) body_ += static_cast<char>(i < 8 ? (v >> (8 * i)) : 0);
    }

    int offsetSize_;
    int refSize_;
    unsigned char lengthMarker_;
    std::string body_;
    std::vector<std::uint64_t> offsets_;
};

// The encodings of a hand-made binary list.
struct Wire {
    int offsetSize;
    int refSize;
    unsigned char lengthMarker;
};

// A customization file (an empty "PDL_Compornents") whose key "X" holds what `shape`
// adds: its first object, numbered 4, is the value.
using Shape = std::function<void(HandBinary&)>;
std::string binaryWithX(const Wire& w, const Shape& shape) {
    HandBinary b(w.offsetSize, w.refSize, w.lengthMarker);
    b.dict({{1, 2}, {3, 4}});
    b.ascii("PDL_Compornents");
    b.dict({});
    b.ascii("X");
    shape(b);
    return b.bytes();
}

// `levels` arrays, each holding the next one `width` times, and an integer.
Shape nestedArrays(int levels, int width) {
    return [=](HandBinary& b) {
        for (int i = 0; i < levels; ++i)
            b.array(std::vector<std::size_t>(static_cast<std::size_t>(width),
                                             static_cast<std::size_t>(4 + i + 1)));
        b.integer(7);
    };
}

// An array of `refs` references to one string of `length` bytes.
Shape sharedString(int refs, std::size_t length) {
    return [=](HandBinary& b) {
        b.array(std::vector<std::size_t>(static_cast<std::size_t>(refs), 5));
        b.ascii(std::string(length, 's'));
    };
}

const std::string kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
    "<dict><key>PDL_Compornents</key><dict/><key>X</key>";
const std::string kXmlTail = "</dict></plist>\n";

// An XML customization file whose key "X" holds `x`.
std::string xmlWithX(const std::string& x) { return kXmlHead + x + kXmlTail; }

// `levels` times `open`, a string, `levels` times `close`.
std::string nested(int levels, const std::string& open, const std::string& close) {
    return repeat(open, levels) + "<string>x</string>" + repeat(close, levels);
}

int loadBytes(const std::string& bytes) {
    std::string model = UniqueModel("reading");
    WriteCustomizeBytes(model, bytes);
    LoadedTables lt(model);
    EXPECT_TRUE(lt.rc == 0 || isZeroed(lt.t));
    return lt.rc;
}

// The value of "X" in the customization file `bytes`, or none when it does not load.
CustomValue loadX(const std::string& bytes) {
    std::string model = UniqueModel("reading");
    WriteCustomizeBytes(model, bytes);
    return MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model.c_str(), "X");
}

}  // namespace

// Regression: a binary file of 100 KB whose 2,000 references share one string of
// 50 KB expanded to 100 MB in the parser (and 1 MB to 2 GB) before any table was made.
// Sharing within the limit, as writers do for equal strings, still loads.
TEST(TableBudget, SharedObjectsThatExpandPastTheSizeCapAreRefused) {
    const struct {
        int refs;
        std::uint32_t length;
        int rc;
    } cases[] = {{2000, 50 * 1024, -1}, {2000, 4 * 1024, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.refs) + " references to " + std::to_string(c.length) +
                     " bytes");
        const std::string bytes = sharedStringFile(c.refs, c.length);
        ASSERT_LT(bytes.size(), 100u * 1024);
        std::string model = UniqueModel("shared");
        WriteCustomizeBytes(model, bytes);
        const long before = peakKb();
        LoadedTables lt(model);
        EXPECT_EQ(lt.rc, c.rc);
        EXPECT_LT(peakKb() - before, 64L * 1024) << "KB grown";
        if (c.rc == 0) {
            CustomValue x =
                MyEntryPListCreateCustomDictionary(cf::RootPrefix(), model.c_str(), "X");
            EXPECT_EQ(cf::ArrayGetCount(x.get()), static_cast<std::size_t>(c.refs));
        }
    }
}

// Regression: the two small files that cost 2.5 GB and 1.6 GB. 700 category rows of
// 700 copies of one name made 490,000 records (and as many ticket lines); 40 copies of
// one name whose syntax entry holds 20,000 empty complex items made 800,000 items.
TEST(TableBudget, SmallFilesThatMultiplyAreRefused) {
    struct Case {
        const char* what;
        std::function<plist_t()> tree;
        std::size_t maxXmlBytes;
    };
    // clang-format off
    const Case cases[] = {
        {"700 rows of 700 copies of one name",
         [] {
             return Dict({{"Reserve", Dict({{"PDEName", copies(700, "C")},
                                            {"JobTicketName", Dict({{"C", copies(700, "A")}})}})},
                          {"PDL_Compornents",
                           Dict({{"C", Dict({{"A", pjl(Arr({entry(Arr({}), "@PJL A\\n")}))}})}})}});
         },
         48 * 1024},
        {"40 copies of a name with 20,000 empty complex items",
         [] {
             plist_t syntax = Arr({Dict({{"Value", Str("1")},
                                         {"Complex", list(20000, [](int) { return Dict({}); })}})});
             return oneCategory(copies(40, "A"), Dict({{"A", pjl(syntax)}}));
         },
         400 * 1024},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (Format format : {Format::kXml, Format::kBinary}) {
            SCOPED_TRACE(std::string(c.what) + (format == Format::kXml ? " (XML)" : " (binary)"));
            cf::Plist tree(c.tree());
            if (format == Format::kXml) {
                ASSERT_LT(ToBytes(tree.get(), format).size(), c.maxXmlBytes);
            }
            std::string model = UniqueModel("multiply");
            WriteCustomize(model, tree.get(), format);
            tree.reset();
            const long before = peakKb();
            PsPjlTables t{};
            EXPECT_EQ(ossFilterCreatePsPjlTables(&t, cf::RootPrefix(), model.c_str()), -1);
            EXPECT_TRUE(isZeroed(t));
            ossFilterFreePsPjlTables(&t);
            // Refused before the records are made: the load costs no more than the
            // parsed file (gigabytes before the budget).
            EXPECT_LT(peakKb() - before, 64L * 1024) << "KB grown";
        }
    }
}

// Each limit admits a file exactly at it, loaded as it always was, and refuses one
// that passes it by one unit; every other count of those files stays within the budget.
TEST(TableBudget, EachLimitAdmitsItsEdgeAndRefusesOneMore) {
    using Check = std::function<void(const PsPjlTables&)>;
    struct Case {
        const char* what;
        std::function<plist_t(int over)> tree;  // over: 0 at the limit, 1 past it
        Check atLimit;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"names listed by the category rows",
         [](int over) {
             // Only the first name is described: the records stay few.
             plist_t names = list(kPsPjlMaxListedNames + over,
                                  [](int i) { return Str(i == 0 ? "A" : "N" + std::to_string(i)); });
             return oneCategory(names, Dict({{"A", pjl(Arr({entry(Arr({}), "@PJL A\\n")}))}}));
         },
         [](const PsPjlTables& t) {
             EXPECT_EQ(t.pjlCount(), 1);
             EXPECT_EQ(t.pstDictEntriesPlist()->at(0).count(), kPsPjlMaxListedNames);
         }},
        {"records, PJL and PS together (a name listed twice is two records)",
         [](int over) {
             constexpr int half = kPsPjlMaxRecords / 2;
             plist_t names = list(kPsPjlMaxRecords + over,
                                  [](int i) { return Str(i < half ? "A" : "B"); });
             plist_t ps = Dict({{"PDL_Type", Str("PS")},
                                {"PS_DSC", Str("B")},
                                {"Syntax", Arr({entry(Arr({}), "b\\n")})}});
             return oneCategory(names, Dict({{"A", pjl(Arr({entry(Arr({}), "@PJL A\\n")}))},
                                             {"B", ps}}));
         },
         [](const PsPjlTables& t) {
             EXPECT_EQ(t.pjlCount(), kPsPjlMaxRecords / 2);
             EXPECT_EQ(t.psCount(), kPsPjlMaxRecords / 2);
             EXPECT_EQ(header(t, Options{{"A", "1"}}), repeat("@PJL A\n", kPsPjlMaxRecords / 2));
         }},
        {"syntax entries over all records",
         [](int over) {
             plist_t syntax = list(kPsPjlMaxSyntaxEntries / 2 + over, [](int i) {
                 return Dict({{"Value", Str(std::to_string(i))}, {"Argument", Arr({})},
                              {"String", Str("@PJL V" + std::to_string(i) + "\\n")}});
             });
             return oneCategory(copies(2, "A"), Dict({{"A", pjl(syntax)}}));
         },
         [](const PsPjlTables& t) {
             ASSERT_EQ(t.pjlCount(), 2);
             EXPECT_EQ(t.pjlRecords[0].syntaxCount(), kPsPjlMaxSyntaxEntries / 2);
             EXPECT_EQ(t.pjlRecords[1].syntaxCount(), kPsPjlMaxSyntaxEntries / 2);
             EXPECT_EQ(header(t, Options{{"A", "2047"}}), repeat("@PJL V2047\n", 2));
         }},
        {"complex items over all entries (empty items count too)",
         [](int over) {
             plist_t items = list(kPsPjlMaxComplexItems / 2 + over, [](int i) {
                 if (i > 0) return Dict({});
                 return Dict({{"Item", Str("B")}, {"Value", Str("x")}, {"Argument", Arr({})},
                              {"String", Str("@PJL B\\n")}});
             });
             // Two entries: a record of one entry writes it without looking at its items.
             plist_t syntax = Arr({Dict({{"Value", Str("1")}, {"Complex", items}}),
                                   Dict({{"Value", Str("2")}, {"Argument", Arr({})},
                                         {"String", Str("@PJL other\\n")}})});
             return oneCategory(copies(2, "A"), Dict({{"A", pjl(syntax)}}));
         },
         [](const PsPjlTables& t) {
             ASSERT_EQ(t.pjlCount(), 2);
             EXPECT_EQ(t.pjlRecords[1].syntax.at(0).count(), kPsPjlMaxComplexItems / 2);
             EXPECT_EQ(header(t, Options{{"A", "1"}, {"B", "x"}}), "@PJL B\n@PJL B\n");
         }},
        {"argument names kept (30 of a longer list)",
         [](int over) {
             // 30 kept of 40, and 2: 32 a record.
             plist_t syntax =
                 Arr({entry(list(40, [](int i) { return Str("a" + std::to_string(i)); }), "%1\\n"),
                      entry(Arr({Str("a0"), Str("a1")}), "%1%2\\n")});
             return oneCategory(copies(kPsPjlMaxArguments / 32 + over, "A"),
                                Dict({{"A", pjl(syntax)}}));
         },
         [](const PsPjlTables& t) {
             ASSERT_EQ(t.pjlCount(), kPsPjlMaxArguments / 32);
             EXPECT_EQ(t.pjlRecords[0].syntax.at(0).count(), kMaxTemplateArguments);
         }},
        {"template bytes, each with its zero",
         [](int over) {
             constexpr int perTemplate = kPsPjlMaxTemplateBytes / kPsPjlMaxRecords;  // 2048
             plist_t syntax = Arr({entry(Arr({}), std::string(perTemplate - 1 + over, 't'))});
             return oneCategory(copies(kPsPjlMaxRecords, "A"), Dict({{"A", pjl(syntax)}}));
         },
         [](const PsPjlTables& t) {
             ASSERT_EQ(t.pjlCount(), kPsPjlMaxRecords);
             EXPECT_EQ(t.pjlRecords[kPsPjlMaxRecords - 1].syntax.at(0).templateText,
                       std::string(kPsPjlMaxTemplateBytes / kPsPjlMaxRecords - 1, 't'));
         }},
        {"names of the three type lists together",
         [](int over) {
             plist_t tree = oneLineListed(1);
             plist_dict_set_item(tree, "JobTicketEncodeType", copies(500, "E"));
             plist_dict_set_item(tree, "JobTicketDesType", copies(300, "D"));
             plist_dict_set_item(tree, "JobTicketAesType",
                                 copies(kPsPjlMaxTypeListNames - 800 + over, "X"));
             return tree;
         },
         [](const PsPjlTables& t) {
             EXPECT_EQ(t.encodeCount(), 500);
             EXPECT_EQ(t.desCount(), 300);
             EXPECT_EQ(t.aesCount(), kPsPjlMaxTypeListNames - 800);
             EXPECT_EQ(t.pjlCount(), 1);
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (Format format : {Format::kXml, Format::kBinary}) {
            SCOPED_TRACE(std::string(c.what) + (format == Format::kXml ? " (XML)" : " (binary)"));
            {
                LoadedTables lt(install(c.tree(0), format));
                ASSERT_EQ(lt.rc, 0) << "at the limit";
                c.atLimit(lt.t);
            }
            LoadedTables past(install(c.tree(1), format));
            EXPECT_EQ(past.rc, -1) << "one past the limit";
            EXPECT_TRUE(isZeroed(past.t));
        }
    }
}

// The sample file of model 790 with its category rows listed over and over until its
// records reach the limit: it loads and writes every copy of its ticket lines; one row
// more and it is refused.
TEST(TableBudget, SampleFileGrownToTheEdgeStillLoads) {
    // The sample's rows make 1 + 4 + 1 + 1 records: 146 rounds and Finishing and Stamp
    // once more are 1024.
    constexpr int kRounds = 146;
    static_assert(kRounds * 7 + 2 == kPsPjlMaxRecords, "the rounds fill the records exactly");
    auto grown = [&](bool onePast) {
        cf::Plist sample =
            cf::PropertyListCreateFromFile(OBRENTA_EXAMPLES_DIR "/FilterCustomize.plist");
        if (!sample) throw std::runtime_error("examples/FilterCustomize.plist does not parse");
        plist_t rows = plist_new_array();
        for (int i = 0; i < kRounds; ++i)
            for (const char* row : {"GENERAL", "Output", "Finishing", "Stamp"})
                plist_array_append_item(rows, Str(row));
        plist_array_append_item(rows, Str("Finishing"));
        plist_array_append_item(rows, Str("Stamp"));
        if (onePast) plist_array_append_item(rows, Str("Finishing"));
        SetPath(sample.get(), {"Reserve", "PDEName"}, rows);
        return sample.release();
    };
    for (Format format : {Format::kXml, Format::kBinary}) {
        SCOPED_TRACE(format == Format::kXml ? "XML" : "binary");
        {
            LoadedTables lt(install(grown(false), format));
            ASSERT_EQ(lt.rc, 0);
            EXPECT_EQ(lt.t.pjlCount(), kRounds * 6 + 1);
            EXPECT_EQ(lt.t.psCount(), kRounds + 1);
            EXPECT_EQ(lt.t.encodeCount(), 4);
            EXPECT_EQ(header(lt.t, Options{{"QXCollate", "True"},
                                           {"Offset", "false"},
                                           {"PageNumberSet", "false"}}),
                      repeat("@PJL SET COLLATE=ON\n", kRounds) +
                          repeat("@PJL SET JOGOFFSET=OFF\n", kRounds) +
                          repeat("@PJL SET STAMPPAGES=OFF\n", kRounds + 1));
        }
        LoadedTables past(install(grown(true), format));
        EXPECT_EQ(past.rc, -1);
        EXPECT_TRUE(isZeroed(past.t));
    }
}

// Regression: the shape check read a length integer of 16 or 32 bytes as its first
// 1 or 2 bytes where libplist reads the last 8, and took offset and reference sizes
// above 8 bytes as sane without looking: 386 bytes of such arrays took 1.4 GB, a chain
// of 150,000 overflowed the stack, a 1 MiB string shared 1,500 times took 1.55 GB.
// Encodings the check does not read in full are refused; those it reads load.
TEST(ReadingLimits, BinaryEncodingsAreReadInFullOrRefused) {
    struct Case {
        const char* what;
        Wire wire;
        Shape shape;
        int rc;
    };
    // clang-format off
    const Case cases[] = {
        // 2^20 nodes once expanded (a limit of 200,000)
        {"lengths of 16 bytes, arrays doubling 20 times", {2, 1, 0x14}, nestedArrays(20, 2), -1},
        // nested 300 deep (a limit of 256)
        {"lengths of 32 bytes, a chain of 300 arrays", {2, 2, 0x15}, nestedArrays(300, 1), -1},
        // 12.5 MiB of text once expanded (a limit of 8 MiB)
        {"offsets of 16 bytes, 64 KiB shared 200 times", {16, 1, 0x11}, sharedString(200, 65536), -1},
        {"offsets of 9 bytes, 64 KiB shared 200 times", {9, 1, 0x11}, sharedString(200, 65536), -1},
        {"references of 16 bytes, 64 KiB shared 200 times", {4, 16, 0x11}, sharedString(200, 65536), -1},
        {"references of 9 bytes, a chain of 300 arrays", {4, 9, 0x11}, nestedArrays(300, 1), -1},
        // The same shapes within the limits, in every encoding both readers read alike.
        {"lengths of 1 byte", {2, 1, 0x10}, nestedArrays(5, 2), 0},
        {"lengths of 2 bytes", {2, 1, 0x11}, nestedArrays(5, 2), 0},
        {"lengths of 4 bytes", {2, 1, 0x12}, nestedArrays(5, 2), 0},
        {"lengths of 8 bytes", {2, 1, 0x13}, nestedArrays(5, 2), 0},
        {"offsets and references of 3 bytes (libplist writes them)", {3, 3, 0x11}, sharedString(2, 10), 0},
        {"offsets and references of 8 bytes", {8, 8, 0x11}, sharedString(2, 10), 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = binaryWithX(c.wire, c.shape);
        ASSERT_LT(bytes.size(), 100u * 1024);
        EXPECT_EQ(loadBytes(bytes), c.rc);
        if (c.rc == 0) {
            CustomValue x = loadX(bytes);
            EXPECT_EQ(cf::ArrayGetCount(x.get()), 2u);
        }
    }
}

// Regression: the nesting count took an element for an array or dictionary only when
// a space, `>` or `/` followed its name, and took every `</array>` for an end, even
// inside a comment, CDATA, a processing instruction or a quoted attribute, where
// libplist reads none: 100,000 levels loaded and 195,000 overflowed the stack.
TEST(ReadingLimits, XmlNestingIsCountedAsLibplistReadsTheTags) {
    struct Case {
        const char* what;
        const char* open;
        const char* close;
    };
    // clang-format off
    const Case cases[] = {
        {"a newline after the name", "<array\n>", "</array>"},
        {"a tab after the name", "<array\t>", "</array>"},
        {"a carriage return after the name", "<array\r>", "</array>"},
        {"dictionaries, a newline after the name", "<dict\n><key>k</key>", "</dict>"},
        {"an end tag in a comment", "<array><!-- </array> -->", "</array>"},
        {"an end tag in CDATA", "<array><string><![CDATA[</array>]]></string>", "</array>"},
        {"an end tag in a processing instruction", "<array><?pi </array>?>", "</array>"},
        {"an end tag in an attribute", "<array a=\"</array>\">", "</array>"},
        {"a `/>` in an attribute", "<array a=\"/>\">", "</array>"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A shape libplist reads: two levels of it load.
        ASSERT_TRUE(loadX(xmlWithX(nested(2, c.open, c.close))));
        EXPECT_EQ(loadBytes(xmlWithX(nested(300, c.open, c.close))), -1);
    }
}

// An element inside 256 arrays and dictionaries (the file's root among them) loads, in
// either format; one inside 257 does not.
TEST(ReadingLimits, NestingAdmitsItsEdgeAndRefusesOneMore) {
    for (int around : {256, 257}) {
        SCOPED_TRACE(std::to_string(around) + " around the innermost element");
        const int levels = around - 1;  // the root dictionary is one of them
        const int rc = around <= 256 ? 0 : -1;
        EXPECT_EQ(loadBytes(xmlWithX(nested(levels, "<array>", "</array>"))), rc) << "XML";
        EXPECT_EQ(loadBytes(binaryWithX({2, 2, 0x11}, nestedArrays(levels, 1))), rc) << "binary";
    }
}

// Regression: libplist decodes each entity or character reference by moving the rest
// of its text, so a 4 MB string of 830,000 `&amp;` took 18.6 s per job. The check
// charges each reference the length of the text piece it stands in (the text between
// tags, comments and CDATA), up to 64 MiB over the file.
TEST(ReadingLimits, ReferencesPastTheirBudgetAreRefused) {
    struct Case {
        const char* what;
        std::string x;
    };
    const std::string many = repeat("&amp;", 20000);  // 20,000 x 100,000 bytes
    // clang-format off
    const Case cases[] = {
        {"&amp; in a string", "<string>" + many + "</string>"},
        {"&#65; in a string", "<string>" + repeat("&#65;", 20000) + "</string>"},
        {"&#x41; in a string", "<string>" + repeat("&#x41;", 20000) + "</string>"},
        {"&lt; in a key", "<dict><key>" + repeat("&lt;", 20000) + "</key><string>v</string></dict>"},
        // 20 pieces of 1,000 references and 5,000 bytes: 100 MB in all
        {"pieces between comments", "<string>" + repeat(repeat("&amp;", 1000) + "<!---->", 20) + "</string>"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loadBytes(xmlWithX(c.x)), -1);
    }
}

// The reference budget admits a text exactly at it, decoded as it always was, and
// refuses one more reference in a text of the same length; references spread over
// many short texts, as a file of PostScript features has them, stay far below it.
TEST(ReadingLimits, ReferenceBudgetAdmitsItsEdge) {
    constexpr int kLength = 65536;  // 1,024 references in it make 64 MiB
    for (int refs : {1024, 1025}) {
        SCOPED_TRACE(std::to_string(refs) + " references in 64 KiB");
        const std::string text = repeat("&amp;", refs) + std::string(kLength - 5 * refs, 'x');
        CustomValue x = loadX(xmlWithX("<string>" + text + "</string>"));
        if (refs == 1024) {
            std::string value;
            ASSERT_TRUE(cf::StringGetUTF8(x.get(), &value));
            EXPECT_EQ(value, std::string(refs, '&') + std::string(kLength - 5 * refs, 'x'));
        } else {
            EXPECT_FALSE(x);
        }
    }
    const std::string feature = "<string>&lt;&lt; /Duplex true &gt;&gt; setpagedevice</string>";
    CustomValue x = loadX(xmlWithX("<array>" + repeat(feature, 20000) + "</array>"));
    ASSERT_EQ(cf::ArrayGetCount(x.get()), 20000u);
    std::string last;
    ASSERT_TRUE(cf::StringGetUTF8(cf::ArrayGetValueAtIndex(x.get(), 19999), &last));
    EXPECT_EQ(last, "<< /Duplex true >> setpagedevice");
}

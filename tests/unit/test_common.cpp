/*
 * Checks number and version parsing, typed dictionary lookup, and the reading of property lists
 * from memory and from a path. The first tests run tables of rows through one function and print
 * the failing row. The later ones build a small XML or binary document, parse it with
 * cf::PropertyListCreateFromData and look at the tree or at the refusal. Two helpers write awkward
 * documents by hand, so that size and nesting can be set exactly. Each test builds its own data,
 * so they can run in any order.
 */
#include "CommonUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Str2num, ReadsLeadingDecimal) {
    // A leading minus is accepted, but a plus sign or a space ends the read at once and gives 0.
    // Values out of range stop at the nearest int limit rather than wrapping. The lowest int is
    // written as -2147483647 - 1 because 2147483648 does not fit in an int.
    struct Row {
        const char* text;
        int expected;
    } rows[] = {
        {"12abc", 12},
        {"5-3", 5},
        {"-7", -7},
        {"+5", 0},
        {" 5", 0},
        {"", 0},
        {"-", 0},
        {"--3", 0},
        {"007", 7},
        {"abc", 0},
        {"2147483647", 2147483647},
        {"99999999999999", 2147483647},
        {"-99999999999999", -2147483647 - 1},
    };
    for (const Row& r : rows) EXPECT_EQ(str2num(r.text), r.expected) << r.text;
    EXPECT_EQ(str2num(nullptr), 0);
}

TEST(CompareVersion, FirstThreeComponentsNumerically) {
    // A missing third component counts as zero, so "10.5" equals "10.5.0", and a fourth is
    // ignored. Components compare as numbers, so 10.9 is below 10.10 and "010.05" equals "10.5.0".
    // An empty string is not the same as zeros: it sorts below "0.0.0".
    struct Row {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"10.4.11", "10.5.0", -1},   {"10.5", "10.5.0", 0},   {"10.5.0.1", "10.5.0", 0},
        {"10.5.8", "10.5.0", 1},     {"10.10", "10.5.0", 1},  {"10.9", "10.10", -1},
        {"9", "10.5.0", -1},         {"11.0.1", "10.5.0", 1}, {"010.05", "10.5.0", 0},
        {"10.5.0.9", "10.5.0.1", 0}, {"", "0.0.0", -1},       {"10.5a", "10.5b", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CompareVersionStr(r.a, r.b), r.expected) << r.a << " vs " << r.b;
    // Null on either side gives 0, the same answer as equal versions, so a caller cannot tell the
    // two apart.
    EXPECT_EQ(CompareVersionStr(nullptr, "10.5.0"), 0);
    EXPECT_EQ(CompareVersionStr("10.4", nullptr), 0);
}

TEST(DictionaryGetters, TypedLookup) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<plist version=\"1.0\"><dict>"
        "<key>d</key><dict><key>x</key><string>y</string></dict>"
        "<key>a</key><array><string>1</string></array>"
        "<key>s</key><string>text</string>"
        "<key>n</key><integer>-42</integer>"
        "<key>r</key><real>2.5</real>"
        "<key>b</key><true/>"
        "</dict></plist>\n";
    cf::Plist root = cf::PropertyListCreateFromData(xml.data(), xml.size());
    ASSERT_TRUE(root);
    // Kind 1 finds the dictionary, 2 the array, 3 the string and 6 the boolean, while 5 takes both
    // the integer and the real. Kinds 0 and 99 accept the value whatever its type, but a missing
    // key still fails with kind 0.
    struct Row {
        const char* key;
        int kind;
        bool found;
    } rows[] = {
        {"d", 1, true},  {"d", 3, false}, {"a", 2, true},  {"a", 1, false},       {"s", 3, true},
        {"s", 5, false}, {"n", 5, true},  {"r", 5, true},  {"b", 6, true},        {"b", 5, false},
        {"s", 4, false}, {"s", 0, true},  {"b", 99, true}, {"missing", 0, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CFDictionaryGetValueWithType(root.get(), r.key, r.kind) != nullptr, r.found)
            << r.key << " kind " << r.kind;
        // Starts as a non-null marker that is never dereferenced, so a miss passes only if the
        // getter itself resets the output to null.
        plist_t v = reinterpret_cast<plist_t>(0x1);
        EXPECT_EQ(CFDictionaryGetValueIfPresentWithType(root.get(), r.key, &v, r.kind), r.found);
        EXPECT_EQ(v != nullptr, r.found);
    }
    std::int64_t n = 0;
    EXPECT_TRUE(cf::NumberGetInt64(CFDictionaryGetValueWithType(root.get(), "n", 5), &n));
    EXPECT_EQ(n, -42);
    EXPECT_EQ(CFDictionaryGetValueWithType(nullptr, "s", 3), nullptr);
    EXPECT_EQ(CFDictionaryGetValueWithType(root.get(), nullptr, 3), nullptr);
    // A non-dictionary and an empty dictionary find nothing.
    plist_t str = CFDictionaryGetValueWithType(root.get(), "s", 3);
    // Kind 0 rules out a type mismatch as the reason for the miss.
    EXPECT_EQ(CFDictionaryGetValueWithType(str, "s", 0), nullptr);
    cf::Plist empty(plist_new_dict());
    EXPECT_EQ(CFDictionaryGetValueWithType(empty.get(), "s", 0), nullptr);
    // The key exists and the kind matches, so the null output pointer alone makes this false.
    EXPECT_FALSE(CFDictionaryGetValueIfPresentWithType(root.get(), "s", nullptr, 3));
}

TEST(PropertyListFile, XmlAndBinaryReadTheSame) {
    cf::Plist dict(plist_new_dict());
    // The dictionary takes over the new string node, so it is not freed separately.
    plist_dict_set_item(dict.get(), "ProductVersion", plist_new_string("10.4.11"));
    char* bin = nullptr;
    uint32_t binLen = 0;
    plist_to_bin(dict.get(), &bin, &binLen);
    ASSERT_NE(bin, nullptr);
    cf::Plist back = cf::PropertyListCreateFromData(bin, binLen);
    // Freed before the lookup below, so the parsed tree must not point into these bytes.
    free(bin);
    std::string v;
    ASSERT_TRUE(
        cf::StringGetUTF8(CFDictionaryGetValueWithType(back.get(), "ProductVersion", 3), &v));
    EXPECT_EQ(v, "10.4.11");
    EXPECT_FALSE(cf::PropertyListCreateFromData("not a plist", 11));
    EXPECT_FALSE(CreateDictionaryFromPath(nullptr));
    EXPECT_FALSE(CreateDictionaryFromPath("/nonexistent/file.plist"));
    // Unlike the path above, this one exists, but it is a directory.
    EXPECT_FALSE(CreateDictionaryFromPath("/"));
}

}  // namespace

namespace {

// A binary property list of `levels` arrays, each holding the next one twice, and
// an integer at the bottom: a few bytes a level that expand to 2^levels nodes.
std::string doublingBinaryList(int levels) {
    std::string bytes = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(bytes.size());
        bytes += static_cast<char>(0xA2);  // array of 2, one-byte references
        // Both references name the next object, so object 0 holds object 1 twice, and so on down
        // to the integer, which is object number `levels`.
        bytes += static_cast<char>(i + 1);
        bytes += static_cast<char>(i + 1);
    }
    offsets.push_back(bytes.size());
    bytes += static_cast<char>(0x10);  // integer of one byte
    bytes += static_cast<char>(7);
    // The offset table follows the last object. With 5 levels the integer sits at 8 + 5 * 3 = 23
    // and the table starts at 25.
    std::uint64_t table = bytes.size();
    for (std::uint64_t o : offsets) {
        // High byte first, two bytes an entry, which must agree with the offset size set in the
        // trailer.
        bytes += static_cast<char>(o >> 8);
        bytes += static_cast<char>(o & 0xFF);
    }
    std::string trailer(32, '\0');
    trailer[6] = 2;  // offset size
    trailer[7] = 1;  // reference size
    // Count and table position are 64-bit, high byte first. Bytes 16 to 23 stay zero, which makes
    // object 0, the outermost array, the root.
    std::uint64_t count = offsets.size();
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<char>(count >> (56 - 8 * i));
        trailer[24 + i] = static_cast<char>(table >> (56 - 8 * i));
    }
    return bytes + trailer;
}

// The tags balance at any depth, so a refusal comes from the nesting and not from broken XML.
std::string nestedXml(int depth) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    for (int i = 0; i < depth; ++i) s += "<array>";
    s += "<string>x</string>";
    for (int i = 0; i < depth; ++i) s += "</array>";
    return s + "</plist>\n";
}

// Shapes that would make the property-list library run out of stack or memory are
// refused; files of ordinary shape, even deep ones, still read.
TEST(PropertyListShape, HostileShapesAreRefused) {
    // Same builder as the huge list, which shows that the hand-made format itself is readable.
    std::string small = doublingBinaryList(5);
    cf::Plist ok = cf::PropertyListCreateFromData(small.data(), small.size());
    ASSERT_TRUE(ok);
    EXPECT_EQ(cf::ArrayGetCount(ok.get()), 2u);
    std::string huge = doublingBinaryList(40);  // 2^40 nodes once expanded
    EXPECT_FALSE(cf::PropertyListCreateFromData(huge.data(), huge.size()));

    // The depth limit lies somewhere between the accepted and refused depths; its exact value is
    // not fixed here.
    std::string deepOk = nestedXml(100);
    EXPECT_TRUE(cf::PropertyListCreateFromData(deepOk.data(), deepOk.size()));
    std::string tooDeep = nestedXml(100000);
    EXPECT_FALSE(cf::PropertyListCreateFromData(tooDeep.data(), tooDeep.size()));

    // A binary chain as deep is refused as well.
    cf::Plist chain(plist_new_array());
    plist_t at = chain.get();
    for (int i = 0; i < 1000; ++i) {
        plist_t next = plist_new_array();
        // The parent takes ownership of `next`, so `at` is only a cursor and `chain` holds the
        // whole tree.
        plist_array_append_item(at, next);
        at = next;
    }
    char* bin = nullptr;
    uint32_t binLen = 0;
    plist_to_bin(chain.get(), &bin, &binLen);
    ASSERT_NE(bin, nullptr);
    EXPECT_FALSE(cf::PropertyListCreateFromData(bin, binLen));
    free(bin);
}

}  // namespace

#include "CommonUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Str2num, ReadsLeadingDecimal) {
    struct Row {
        const char* text;
        int expected;
    } rows[] = {
        {"12abc", 12}, {"5-3", 5},  {"-7", -7},   {"+5", 0},     {" 5", 0},
        {"", 0},       {"-", 0},    {"--3", 0},   {"007", 7},    {"abc", 0},
        {"2147483647", 2147483647}, {"99999999999999", 2147483647},
        {"-99999999999999", -2147483647 - 1},
    };
    for (const Row& r : rows) EXPECT_EQ(str2num(r.text), r.expected) << r.text;
    EXPECT_EQ(str2num(nullptr), 0);
}

TEST(CompareVersion, FirstThreeComponentsNumerically) {
    struct Row {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"10.4.11", "10.5.0", -1}, {"10.5", "10.5.0", 0},   {"10.5.0.1", "10.5.0", 0},
        {"10.5.8", "10.5.0", 1},   {"10.10", "10.5.0", 1},  {"10.9", "10.10", -1},
        {"9", "10.5.0", -1},       {"11.0.1", "10.5.0", 1}, {"010.05", "10.5.0", 0},
        {"10.5.0.9", "10.5.0.1", 0}, {"", "0.0.0", -1},     {"10.5a", "10.5b", -1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CompareVersionStr(r.a, r.b), r.expected) << r.a << " vs " << r.b;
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
    struct Row {
        const char* key;
        int kind;
        bool found;
    } rows[] = {
        {"d", 1, true},  {"d", 3, false}, {"a", 2, true}, {"a", 1, false}, {"s", 3, true},
        {"s", 5, false}, {"n", 5, true},  {"r", 5, true}, {"b", 6, true},  {"b", 5, false},
        {"s", 4, false}, {"s", 0, true},  {"b", 99, true}, {"missing", 0, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CFDictionaryGetValueWithType(root.get(), r.key, r.kind) != nullptr, r.found)
            << r.key << " kind " << r.kind;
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
    EXPECT_EQ(CFDictionaryGetValueWithType(str, "s", 0), nullptr);
    cf::Plist empty(plist_new_dict());
    EXPECT_EQ(CFDictionaryGetValueWithType(empty.get(), "s", 0), nullptr);
    EXPECT_FALSE(CFDictionaryGetValueIfPresentWithType(root.get(), "s", nullptr, 3));
}

TEST(PropertyListFile, XmlAndBinaryReadTheSame) {
    cf::Plist dict(plist_new_dict());
    plist_dict_set_item(dict.get(), "ProductVersion", plist_new_string("10.4.11"));
    char* bin = nullptr;
    uint32_t binLen = 0;
    plist_to_bin(dict.get(), &bin, &binLen);
    ASSERT_NE(bin, nullptr);
    cf::Plist back = cf::PropertyListCreateFromData(bin, binLen);
    free(bin);
    std::string v;
    ASSERT_TRUE(cf::StringGetUTF8(CFDictionaryGetValueWithType(back.get(), "ProductVersion", 3), &v));
    EXPECT_EQ(v, "10.4.11");
    EXPECT_FALSE(cf::PropertyListCreateFromData("not a plist", 11));
    EXPECT_FALSE(CreateDictionaryFromPath(nullptr));
    EXPECT_FALSE(CreateDictionaryFromPath("/nonexistent/file.plist"));
    EXPECT_FALSE(CreateDictionaryFromPath("/"));
}

}  // namespace

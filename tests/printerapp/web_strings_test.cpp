// The web interface's strings files and the Add Printer page's device URIs: every
// vendor attribute and every keyword value it takes has a label in en.strings;
// strings files are found by language; a host from the form cannot change what the
// device URI names.
#include "AddPrinterForm.h"
#include "DeviceUri.h"
#include "OptionMap.h"
#include "WebStrings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// One `"KEY" = "VALUE";` a line (the file has no escapes); a line of another form fails.
std::map<std::string, std::string> ReadStrings(const std::string& path) {
    // A file that cannot be opened gives an empty map; the caller asserts that it is not empty.
    std::ifstream in(path);
    std::map<std::string, std::string> strings;
    // From the key's closing quote to the value's opening quote, so its place in the line ends the
    // key and its length leads to the value.
    static const std::string kMiddle = "\" = \"";
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        const std::size_t middle = line.find(kMiddle);
        // PAPPL 1.3.1 stops at the first line it cannot read (a comment, too).
        const bool ok = line.size() > 6 && line.front() == '"' && middle != std::string::npos &&
                        line.compare(line.size() - 2, 2, "\";") == 0 &&
                        line.find('"', 1) == middle &&
                        line.find('"', middle + kMiddle.size()) == line.size() - 2;
        // Reports the line and goes on, so one run names every bad line of the file.
        EXPECT_TRUE(ok) << path << ':' << number << ": " << line;
        if (!ok) continue;
        // For "a" = "b"; the middle is at 2, so the key is the one character at 1. The value
        // starts at 2 + 5 = 7 and is 10 - 2 - 7 = 1 long: "b".
        const std::string key = line.substr(1, middle - 1);
        const std::size_t value = middle + kMiddle.size();
        // emplace() keeps the first value and returns false for a key already there, which makes a
        // repeated key fail.
        EXPECT_TRUE(strings.emplace(key, line.substr(value, line.size() - 2 - value)).second)
            << "twice: " << key;
    }
    return strings;
}

TEST(WebStrings, EveryVendorAttributeAndKeywordHasALabel) {
    // The macro must be a string literal, as it is joined with the file name at compile time.
    const auto strings = ReadStrings(OBRENTA_SOURCE_STRINGS "/en.strings");
    ASSERT_FALSE(strings.empty());
    std::size_t count = 0;
    const papp::VendorAttribute* table = papp::VendorAttributes(&count);
    for (std::size_t i = 0; i < count; ++i) {
        const papp::VendorAttribute& attr = table[i];
        auto label = strings.find(attr.name);
        ASSERT_NE(label, strings.end()) << attr.name;
        // A label that only repeats the attribute's name would show the user the raw keyword, as
        // if there were no label.
        EXPECT_NE(label->second, attr.name);
        EXPECT_FALSE(label->second.empty()) << attr.name;
        if (attr.kind != papp::VendorKind::Keyword) continue;
        for (const char* value : attr.supported) {
            // The array is a fixed size and its unused places are null, so the first null ends the
            // values.
            if (value == nullptr) break;
            // A value's label is looked up as the attribute's name, a dot and the value, so the
            // same value can read differently under two attributes.
            const std::string key = std::string(attr.name) + '.' + value;
            auto valueLabel = strings.find(key);
            ASSERT_NE(valueLabel, strings.end()) << key;
            EXPECT_FALSE(valueLabel->second.empty()) << key;
        }
    }
}

TEST(WebStrings, FindsLanguageFilesOnly) {
    char dir[] = "/tmp/webstrings-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // clang-format off
    const struct { const char* file; bool found; } kFiles[] = {
        {"en.strings", true}, {"pt-BR.strings", true}, {"zh-Hans.strings", true},
        {"e.strings", false}, {"../x.strings", false}, {"en_US.strings", false},
        {"en-.strings", false}, {"en.strings~", false}, {".strings", false},
        {"de.txt", false}, {"english.strings", false},
    };
    // clang-format on
    for (const auto& row : kFiles) {
        // A name with a slash would be written outside the test's directory, so no file is made
        // for it.
        if (std::string(row.file).find('/') != std::string::npos) continue;
        std::ofstream(std::string(dir) + '/' + row.file) << "\"a\" = \"b\";\n";
    }
    const auto files = papp::FindWebStrings(dir);
    std::ostringstream got;
    for (const auto& f : files) got << f.language << ' ';
    // One string checks the names and their order. A directory is read in no fixed order, so the
    // result has to be sorted. Language tags come back without the ".strings" ending.
    EXPECT_EQ(got.str(), "en pt-BR zh-Hans ");
    for (const auto& f : files) {
        EXPECT_EQ(f.path, std::string(dir) + '/' + f.language + ".strings");
    }
    // A directory that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(papp::FindWebStrings(std::string(dir) + "/none").empty());
    for (const auto& row : kFiles) std::remove((std::string(dir) + '/' + row.file).c_str());
    rmdir(dir);
}

// An empty URI in a row means that the form must be refused. Without a port 9100 is filled in, and
// a given one must be digits from 1 to 65535. An IPv6 address needs its brackets, since its colons
// could not be told from the port's. The mac and wait fields are optional and go into the query
// only when filled in.
TEST(AddPrinterForm, DeviceUriFromHostName) {
    // clang-format off
    const struct { const char* scheme; const char* host; const char* mac; const char* wait;
                   const char* uri; } kRows[] = {
        {"socket", "printer.example", "", "", "socket://printer.example:9100"},
        {"socket", "192.0.2.10:9101", "", "", "socket://192.0.2.10:9101"},
        {"socket", "[2001:db8::5]", "", "", "socket://[2001:db8::5]:9100"},
        {"socket", "[2001:db8::5]:9102", "", "", "socket://[2001:db8::5]:9102"},
        {"obrenta-socket", "printer", "00:1A:2B:3C:4D:5E", "30",
         "obrenta-socket://printer:9100/?mac=00:1A:2B:3C:4D:5E&wait=30"},
        {"obrenta-socket", "printer:9101", "", "", "obrenta-socket://printer:9101/"},
        {"obrenta-socket", "printer", "", "60", "obrenta-socket://printer:9100/?wait=60"},
        // Nothing of a field may become another part of the URI.
        {"socket", "evil/path", "", "", ""},
        {"socket", "user@host", "", "", ""},
        {"socket", "host?x=1", "", "", ""},
        {"socket", "host#frag", "", "", ""},
        {"socket", "host name", "", "", ""},
        {"socket", "", "", "", ""},
        {"socket", "-host", "", "", ""},
        {"socket", "a..b", "", "", ""},
        {"socket", "host:", "", "", ""},
        {"socket", "host:0", "", "", ""},
        {"socket", "host:65536", "", "", ""},
        {"socket", "host:91x", "", "", ""},
        {"socket", "host:+91", "", "", ""},
        {"socket", "[2001:db8::5", "", "", ""},
        {"socket", "[host]", "", "", ""},
        {"socket", "[::1]x", "", "", ""},
        {"obrenta-socket", "printer", "00:1A:2B:3C:4D:5E&wait=1", "", ""},
        {"obrenta-socket", "printer", "00:1A:2B:3C:4D", "", ""},
        {"obrenta-socket", "printer", "", "5&mac=1", ""},
        {"obrenta-socket", "printer", "", "0", ""},
        {"usb", "printer", "", "", ""},
        {"file", "/tmp/x", "", "", ""},
    };
    // clang-format on
    for (const auto& row : kRows) {
        // The fields are filled by position: printer name, scheme, host, mac and wait. Reordering
        // them in the struct would silently mix up these strings.
        papp::AddPrinterForm form{"p", row.scheme, row.host, row.mac, row.wait};
        std::string error;
        const std::string uri = papp::DeviceUriOf(form, &error);
        EXPECT_EQ(uri, row.uri) << row.scheme << ' ' << row.host << ' ' << row.mac << ' '
                                << row.wait;
        // A refusal must also say why, so that the page has something to show.
        if (*row.uri == '\0') {
            EXPECT_FALSE(error.empty()) << row.host;
        }
        // rfind() from position 0 tests for the prefix. What the form builds is read back by the
        // parser of such URIs, so the two cannot drift apart in what they accept.
        if (uri.rfind("obrenta-socket:", 0) == 0) {
            papp::WakeDeviceAddress address;
            EXPECT_TRUE(papp::ParseWakeDeviceUri(uri.c_str(), &address, &error)) << uri;
        }
    }
}

TEST(AddPrinterForm, PrinterNames) {
    EXPECT_TRUE(papp::bIsPrinterName("Office 790"));
    EXPECT_FALSE(papp::bIsPrinterName(""));
    // 127 characters are the most a name may have; the pair of lines checks both sides of that
    // limit.
    EXPECT_FALSE(papp::bIsPrinterName(std::string(128, 'a')));
    EXPECT_TRUE(papp::bIsPrinterName(std::string(127, 'a')));
    EXPECT_FALSE(papp::bIsPrinterName("a\nb"));
    // DEL is a control character too, though it lies above the printable ones and a check for
    // codes below the space would miss it.
    EXPECT_FALSE(papp::bIsPrinterName("a\x7f"));
}

}  // namespace

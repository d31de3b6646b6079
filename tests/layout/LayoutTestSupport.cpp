/*
 * Gives the layout tests a throwaway root directory, builds PPD texts and parsed PPDs for them,
 * and captures what a call writes. The root is registered during static initialisation and set up
 * before the first test, so a test needs no setup call for it. PPD text travels through a
 * temporary file into the CUPS parser, which then holds the marked options. Both capture functions
 * collect output in a temporary stream and read it back from the start. Problems in these helpers
 * are recorded as test failures, not thrown.
 */
#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

// The PPD interface is what the filter reads its job's PPD with; libcups marks it
// deprecated in favour of destination queries that a filter cannot use.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// A private root for the spool directory and the system version file (none: a
// current system), set before anything reads OBRENTA_ROOT (it is taken once per
// process).
class LayoutRootEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/layout-root.XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        root_ = made;
        std::filesystem::create_directories(root_ / "private/var/spool/cups/tmp");
        // The final 1 overwrites a value inherited from the caller's environment, which would
        // otherwise send the tests to another root.
        setenv("OBRENTA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        // The root is empty when mkdtemp failed. The error_code overload keeps a failed removal
        // from throwing.
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }

private:
    std::filesystem::path root_;
};

// The variable exists only so that its initialiser runs before main. GoogleTest owns the
// environment and deletes it, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const gLayoutRoot =
    ::testing::AddGlobalTestEnvironment(new LayoutRootEnvironment);

std::string ReadAll(FILE* f) {
    std::string bytes;
    // The stream stands at its end after the writes; without this the loop would read nothing.
    std::rewind(f);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    return bytes;
}

// A temporary stream, closed on every path.
class TempStream {
public:
    TempStream() : f_(std::tmpfile()) {}
    ~TempStream() {
        // tmpfile may have failed, and fclose must not be given null.
        if (f_ != nullptr) std::fclose(f_);
    }
    TempStream(const TempStream&) = delete;
    TempStream& operator=(const TempStream&) = delete;
    FILE* get() const { return f_; }

private:
    FILE* f_;
};

}  // namespace

// NupOptions(2, 3) sets Rows to 2 and Columns to 3, separated by the space that cupsParseOptions
// expects.
std::string NupOptions(int rows, int columns) {
    std::ostringstream text;
    text << "com.apple.print.PrintSettings.PMLayoutRows..n.=" << rows
         << " com.apple.print.PrintSettings.PMLayoutColumns..n.=" << columns;
    return text.str();
}

std::string PpdText(const char* defaultSize, std::initializer_list<const char*> sizes,
                    const char* extra) {
    // One pass over the sizes fills four streams, because the PPD lists entries by keyword. "A4
    // 595 842 12 12 583 830" yields PageSize[595 842] twice, the imageable area "12 12 583 830"
    // and the dimension "595 842".
    std::ostringstream page, region, area, dimension;
    for (const char* entry : sizes) {
        std::istringstream in(entry);
        std::string name, width, length, left, bottom, right, top;
        in >> name >> width >> length >> left >> bottom >> right >> top;
        page << "*PageSize " << name << ": \"<</PageSize[" << width << " " << length
             << "]>>setpagedevice\"\n";
        region << "*PageRegion " << name << ": \"<</PageSize[" << width << " " << length
               << "]>>setpagedevice\"\n";
        area << "*ImageableArea " << name << ": \"" << left << " " << bottom << " " << right << " "
             << top << "\"\n";
        dimension << "*PaperDimension " << name << ": \"" << width << " " << length << "\"\n";
    }
    std::ostringstream ppd;
    ppd << "*PPD-Adobe: \"4.3\"\n"
           "*FormatVersion: \"4.3\"\n"
           "*FileVersion: \"1.0\"\n"
           "*LanguageVersion: English\n"
           "*LanguageEncoding: ISOLatin1\n"
           "*PCFileName: \"LAYOUT.PPD\"\n"
           "*Manufacturer: \"Test\"\n"
           "*Product: \"(Layout Test)\"\n"
           "*ModelName: \"Layout Test\"\n"
           "*ShortNickName: \"Layout Test\"\n"
           "*NickName: \"Layout Test\"\n"
           "*PSVersion: \"(3010.000) 0\"\n"
           "*LanguageLevel: \"3\"\n"
           "*ColorDevice: False\n"
           "*DefaultColorSpace: Gray\n"
           "*FileSystem: False\n"
           "*Throughput: \"1\"\n"
           "*LandscapeOrientation: Plus90\n"
           "*TTRasterizer: Type42\n"
        << extra << "*OpenUI *PageSize: PickOne\n*OrderDependency: 10 AnySetup *PageSize\n"
        << "*DefaultPageSize: " << defaultSize << "\n"
        << page.str() << "*CloseUI: *PageSize\n"
        << "*OpenUI *PageRegion: PickOne\n*OrderDependency: 10 AnySetup *PageRegion\n"
        << "*DefaultPageRegion: " << defaultSize << "\n"
        << region.str() << "*CloseUI: *PageRegion\n"
        << "*DefaultImageableArea: " << defaultSize << "\n"
        << area.str() << "*DefaultPaperDimension: " << defaultSize << "\n"
        << dimension.str();
    return ppd.str();
}

JobPpd::JobPpd(const std::string& text, const JobOptions& options) {
    char pattern[] = "/tmp/layout-ppd.XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // After a short write ppd_ stays null, so the check below reports it.
    if (written) ppd_ = ppdOpenFile(pattern);
    // The parser has read the whole file by now, so the name can go on success and failure alike.
    unlink(pattern);
    if (ppd_ == nullptr) {
        ADD_FAILURE() << "PPD did not parse: " << ppdErrorString(ppdLastError(nullptr));
        return;
    }
    // Defaults come first; marking them after the options would undo the job's choices.
    ppdMarkDefaults(ppd_);
    cupsMarkOptions(ppd_, options.count(), options.options());
}

JobPpd::~JobPpd() {
    if (ppd_ != nullptr) ppdClose(ppd_);
}

std::string CaptureStream(const std::function<void(FILE*)>& call) {
    TempStream sink;
    if (sink.get() == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    call(sink.get());
    std::fflush(sink.get());
    return ReadAll(sink.get());
}

std::string CaptureStdout(const std::function<void()>& call) {
    // Empties text buffered earlier, which would otherwise land in the capture.
    std::fflush(stdout);
    TempStream sink;
    if (sink.get() == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    // Redirecting the descriptor also catches code that writes to descriptor 1 without stdio.
    dup2(fileno(sink.get()), STDOUT_FILENO);
    call();
    // Must precede the restore, or bytes still buffered would go to the real standard output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return ReadAll(sink.get());
}

std::string PlacementText(float x, float y, float scale) {
    char text[256];
    // Offsets round to one decimal (404.16 becomes 404.2), and the one scale is printed for both
    // axes.
    std::snprintf(text, sizeof text, "%.1f %.1f translate %.03f %.03f scale\n",
                  static_cast<double>(x), static_cast<double>(y), static_cast<double>(scale),
                  static_cast<double>(scale));
    return text;
}

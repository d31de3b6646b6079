// The second pass seen through the built filter, as CUPS runs it: a job with the
// sample customization file (so a PJL header in front of the PostScript), and a job
// whose page index cannot be allocated.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <cstdlib>
#include <string>

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

namespace {

class Root {
public:
    Root() : dir_(testsupport::MakeTempDir("secondpass")) {
        testsupport::MakeDirs(dir_ + "/private/var/spool/cups/tmp");
        testsupport::MakeDirs(dir_ + "/Library/Printers/OBRENTA/790/Plist");
        WriteFile(dir_ + "/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist",
                  ReadFile(std::string(EXAMPLES_DIR) + "/FilterCustomize.plist"));
    }
    ~Root() { testsupport::RemoveTree(dir_); }
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
};

RunResult Filter(const Root& root, const std::string& options, const std::string& doc,
                 const std::map<std::string, std::string>& extra = {}) {
    std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()},
                                              {"PPD", std::string(EXAMPLES_DIR) + "/790.ppd"}};
    for (const auto& kv : extra) env[kv.first] = kv.second;
    return testsupport::Run({FILTER_BIN, "12", "user", "title", "1", options}, env, doc);
}

const std::string kCover = "FrontCoverPage=true FrontCoverOption=BlankPrinter";
const char kProceduresStart[] = "% x y w h ESPrc - Clip to a rectangle.\n";

// A document without a prolog comment: the header ends inside the filter's own PJL
// lines, and the page procedures must still land in the PostScript.
TEST(FilterSecondPass, ProceduresFollowThePostScriptsFirstLine) {
    Root root;
    const std::string doc =
        "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n%%Page: 1 1\n(one) pop showpage\n"
        "%%Page: 2 2\n(two) pop showpage\n%%EOF\n";
    RunResult r = Filter(root, kCover, doc);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t ps = r.out.find("@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS-Adobe-3.0\n");
    ASSERT_NE(ps, std::string::npos) << r.out;
    const std::size_t procs = r.out.find(kProceduresStart);
    EXPECT_EQ(procs, r.out.find("%!PS-Adobe-3.0\n") + 15) << r.out;
    // The procedures are written once, and showpage is given back once, before the
    // driver's end-of-job lines.
    EXPECT_EQ(procs, r.out.rfind(kProceduresStart));
    const std::size_t back = r.out.find("userdict/showpage/ESPshowpage load put\n");
    EXPECT_EQ(back, r.out.rfind("userdict/showpage/ESPshowpage load put\n"));
    EXPECT_LT(back, r.out.find("%%EOF\n"));
    EXPECT_LT(r.out.find("%%EOF\n"), r.out.find("\033%-12345X@PJL EOJ\n"));
}

// The page index of a document with very many pages cannot be allocated: the job
// fails with an ERROR line, exit status 1 and nothing written, and leaves no spool
// file. Only the sanitizer build can make the allocator say no this early.
TEST(FilterSecondPass, IndexThatCannotBeAllocatedFailsTheJob) {
#ifndef OBRENTA_SANITIZED
    GTEST_SKIP() << "needs the sanitizer build's allocator limits";
#else
    Root root;
    std::string doc = "%!PS-Adobe-3.0\n%%EndComments\n";
    doc.reserve(3 << 20);
    for (int i = 0; i < 300000; ++i) doc += "%%Page: x 1\n";
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options =
        std::string(asan ? asan : "") + ":allocator_may_return_null=1:max_allocation_size_mb=1";
    RunResult r = Filter(root, kCover, doc, {{"ASAN_OPTIONS", options}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // (The sanitizer's own warning about the refused allocation comes first.)
    const std::string error = "ERROR: out of memory while laying out the pages.\n";
    EXPECT_EQ(r.err.substr(r.err.size() > error.size() ? r.err.size() - error.size() : 0), error)
        << r.err;
    DIR* spool = opendir((root.dir() + "/private/var/spool/cups/tmp").c_str());
    ASSERT_NE(spool, nullptr);
    int left = 0;
    while (dirent* e = readdir(spool)) left += e->d_name[0] != '.';
    closedir(spool);
    EXPECT_EQ(left, 0);
#endif
}

}  // namespace

// The filter run from end to end as CUPS runs it: command line, PPD, fixture roots
// under OBRENTA_ROOT, standard input or a file, and the bytes it writes.
#include "RunProgram.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using testsupport::ReadFile;
using testsupport::RunResult;
using testsupport::WriteFile;

namespace {

const std::string kUEL = "\033%-12345X";
const std::string kPpd = std::string(FIXTURES_DIR) + "/minimal.ppd";
const std::string kHelperRel =
    "/Library/Application Support/OBRENTA/790/Helpers/790Helper.app/Contents/MacOS/790Helper";

// A customization file that loads and names no option: a PJL job with an empty ticket.
const char kEmptyTables[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict><key>PDL_Compornents</key><dict/></dict></plist>\n";

std::string versionPlist(const char* version) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>ProductVersion</key><string>") +
           version + "</string></dict></plist>\n";
}

// A fixture root: the spool directory, and on request the customization file, a
// system version file and a stand-in helper that records how it was started.
class Root {
public:
    Root() : dir_(testsupport::MakeTempDir("root")) { testsupport::MakeDirs(spoolDir()); }
    ~Root() { testsupport::RemoveTree(dir_); }
    const std::string& dir() const { return dir_; }
    std::string spoolDir() const { return dir_ + "/private/var/spool/cups/tmp"; }
    Root& withTables(const std::string& plist = kEmptyTables) {
        testsupport::MakeDirs(dir_ + "/Library/Printers/OBRENTA/790/Plist");
        WriteFile(dir_ + "/Library/Printers/OBRENTA/790/Plist/FilterCustomize.plist", plist);
        return *this;
    }
    Root& withVersion(const char* version) {
        testsupport::MakeDirs(dir_ + "/System/Library/CoreServices");
        WriteFile(dir_ + "/System/Library/CoreServices/SystemVersion.plist", versionPlist(version));
        return *this;
    }
    // The stand-in writes its arguments to helper-args and "HELPER\n" to the
    // standard output it shares with the filter.
    Root& withHelper() {
        std::string path = dir_ + kHelperRel;
        testsupport::MakeDirs(path.substr(0, path.rfind('/')));
        WriteFile(path,
                  "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir_ +
                      "/helper-args'\nprintf 'HELPER\\n'\n",
                  0755);
        return *this;
    }
    std::vector<std::string> spoolFiles() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(spoolDir().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }

private:
    std::string dir_;
};

RunResult filter(const Root& root, const std::string& options, const std::string& input,
                 const std::string& ppd = kPpd, bool linewise = false) {
    std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()}};
    if (linewise) env["OBRENTA_FILTER_LINEWISE"] = "1";
    if (!ppd.empty()) env["PPD"] = ppd;
    return testsupport::Run({FILTER_BIN, "7", "user", "title", "1", options}, env, input);
}

bool startsWith(const std::string& s, const std::string& p) {
    return s.compare(0, p.size(), p) == 0;
}
bool endsWith(const std::string& s, const std::string& p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}
std::size_t occurrences(const std::string& s, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// What a job printed without its customization file says, once.
const std::string kNoTablesWarning =
    "WARNING: the printer's customization file is missing or unreadable; printing without "
    "a job ticket.\n";

const std::string kDoc =
    "%!PS-Adobe-3.0\n%%Creator: test\n%%Pages: 1\n%%EndComments\n"
    "%%Page: 1 1\n/Courier 12 selectfont 72 720 moveto (hello) show showpage\n%%EOF\n";

TEST(FilterCommandLine, ArgumentCountsAndInput) {
    Root root;
    std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()}, {"PPD", kPpd}};
    std::string file = root.dir() + "/doc.ps";
    WriteFile(file, kDoc);
    // A job that cannot start says why; one that prints without its customization
    // file says so once.
    const std::string usage = "ERROR: usage: psToQXZovPS job-id user title copies options [file]\n";
    struct Row {
        std::vector<std::string> argv;
        int status;
        bool printsDoc;
        std::string err;
    } rows[] = {
        {{FILTER_BIN, "1", "u", "t", "1"}, 1, false, usage},
        {{FILTER_BIN, "1", "u", "t", "1", ""}, 0, true, kNoTablesWarning},  // standard input
        {{FILTER_BIN, "1", "u", "t", "1", "", file},
         0,
         true,
         kNoTablesWarning},  // the file argument
        {{FILTER_BIN, "1", "u", "t", "1", "", file, "x"}, 1, false, usage},
        {{FILTER_BIN, "1", "u", "t", "1", "", root.dir() + "/missing.ps"},
         1,
         false,
         "ERROR: unable to open print file.\n"},
    };
    for (const Row& r : rows) {
        RunResult got = testsupport::Run(r.argv, env, kDoc);
        EXPECT_EQ(got.status, r.status) << r.argv.size() << " arguments";
        EXPECT_EQ(got.out, r.printsDoc ? kDoc : "") << r.argv.size() << " arguments";
        EXPECT_EQ(got.err, r.err) << r.argv.size() << " arguments";
    }
    // Debug lines stay debug lines, whatever they report.
    env["OBRENTA_FILTER_DEBUG"] = "1";
    for (const Row& r : rows) {
        RunResult got = testsupport::Run(r.argv, env, kDoc);
        EXPECT_EQ(got.err.find("DEBUG: ERROR"), std::string::npos) << got.err;
        EXPECT_NE(got.err.find(r.err), std::string::npos) << got.err;
    }
}

// Two-sided printing from any source counts: the PPD's Duplex (which CUPS's sides
// sets) decides when QXDuplex is at its default, as QXDuplex=Duplex with the
// binding it names; any other QXDuplex choice decides alone. Seen through a blank
// front cover, which is a whole sheet of a two-sided job.
TEST(FilterDuplex, ThePrintersTwoSidedSettingCountsForTheLayouts) {
    Root root;
    root.withTables(ReadFile(std::string(EXAMPLES_DIR) + "/FilterCustomize.plist"));
    const std::string ppd = std::string(EXAMPLES_DIR) + "/790.ppd";
    const std::string cover = "FrontCoverPage=True FrontCoverOption=BlankPrinter ";
    const std::string doc =
        "%!PS-Adobe-3.0\n%%Creator: test\n%%Pages: 2\n%%EndComments\n%%BeginSetup\n"
        "[{\n%%BeginFeature: *Duplex DuplexNoTumble\n<</Duplex true /Tumble false>>"
        "setpagedevice\n%%EndFeature\n} stopped cleartomark\n%%EndSetup\n"
        "%%Page: 1 1\nshowpage\n%%Page: 2 2\nshowpage\n%%EOF\n";
    auto job = [&](const std::string& options) {
        RunResult r = filter(root, cover + options, doc, ppd);
        EXPECT_EQ(r.status, 0) << options << r.err;
        return r.out;
    };
    const std::string longEdge = job("QXDuplex=Duplex Binding=LongEdge");
    const std::string shortEdge = job("QXDuplex=Duplex Binding=ShortEdge");
    const std::string oneSided = job("");
    ASSERT_NE(longEdge, oneSided);
    ASSERT_NE(longEdge, shortEdge);
    struct Row {
        const char* options;
        const std::string& sameAs;
    } rows[] = {
        {"Duplex=DuplexNoTumble", longEdge},
        {"sides=two-sided-long-edge", longEdge},
        {"QXDuplex=Single Duplex=DuplexNoTumble", longEdge},
        {"Duplex=DuplexTumble", shortEdge},
        {"sides=two-sided-short-edge Binding=LongEdge", shortEdge},
        {"Duplex=None", oneSided},
        {"sides=one-sided", oneSided},
        {"QXDuplex=Duplex Binding=LongEdge Duplex=DuplexTumble", longEdge},
        {"QXDuplex=Duplex Duplex=DuplexNoTumble", oneSided},  // Duplex without Binding
    };
    for (const Row& r : rows) EXPECT_TRUE(job(r.options) == r.sameAs) << r.options;
}

// A job that cannot print at all says so and is not reported as printed.
TEST(FilterFailures, NoPpdIsAnError) {
    Root root;
    root.withTables();
    for (const std::string& ppd : {std::string(), root.dir() + "/none.ppd"}) {
        RunResult r = filter(root, "", kDoc, ppd);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(startsWith(r.err, "ERROR: ")) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST(FilterFailures, MissingSpoolDirectoryIsAnError) {
    Root root;
    ASSERT_EQ(std::system(("rm -rf '" + root.dir() + "/private'").c_str()), 0);
    RunResult r = filter(root, "QXDuplex=BookletL", kDoc);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(startsWith(r.err, kNoTablesWarning + "ERROR: ")) << r.err;
    // Unspooled jobs do not need the directory.
    EXPECT_EQ(filter(root, "", kDoc).status, 0);
}

// A read error is not the end of the document: a directory given as the file, or a
// standard input that is closed (whose number a file opened later would take), once
// printed an empty job, or one of the second pass's header alone, with status 0.
TEST(FilterFailures, ReadErrorsFailTheJob) {
    Root root;
    root.withTables();
    const std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()}, {"PPD", kPpd}};
    for (const char* options : {"", "QXDuplex=BookletL", "Combination=2x2",
                                "FrontCoverPage=true FrontCoverOption=BlankPrinter"}) {
        struct Row {
            const char* what;
            std::vector<std::string> argv;
        } rows[] = {
            {"a directory as the file",
             {FILTER_BIN, "7", "user", "title", "1", options, root.dir()}},
            {"standard input closed",
             {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-", FILTER_BIN, "7", "user", "title", "1",
              options}},
        };
        for (const Row& row : rows) {
            RunResult r = testsupport::Run(row.argv, env, kDoc);
            EXPECT_EQ(r.status, 1) << row.what << " [" << options << "]";
            EXPECT_EQ(r.out, "") << row.what << " [" << options << "]";
            EXPECT_EQ(r.err, "ERROR: unable to read the print file.\n") << row.what;
            EXPECT_TRUE(root.spoolFiles().empty()) << row.what << " [" << options << "]";
        }
    }
}

// Without customization tables nothing is added; bytes the rewriter has no rule for
// pass exactly, whatever they are.
TEST(FilterBytes, ArbitraryBytesPassExactly) {
    Root root;
    std::string nul("a\0b\0\0c\n", 7);
    std::string longLine(10000, 'x');
    longLine += "\n";
    std::string noEnd = "trailing bytes without a line end";
    std::string crOnly = "line one\rline two\rline three\r";
    std::string binaryish;
    for (int i = 0; i < 20000; ++i)
        binaryish += static_cast<char>((i * 7919) % 256 == '%' ? 'p' : (i * 7919) % 256);
    for (const std::string& input :
         {nul, longLine, noEnd, crOnly, binaryish, nul + longLine + crOnly + noEnd}) {
        RunResult r = filter(root, "", input);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.out == input)
            << "input of " << input.size() << " bytes came out as " << r.out.size();
        EXPECT_EQ(r.err, kNoTablesWarning);
    }
}

TEST(FilterPjl, JobIsWrappedWhenTablesLoad) {
    Root root;
    root.withTables();
    RunResult r = filter(root, "", kDoc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUEL + "@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT\n" + kDoc + kUEL +
                         "@PJL EOJ\n" + kUEL + "\n");
}

TEST(FilterPjl, OlderSystemsEndWithEchoEoj) {
    Root root;
    root.withTables().withVersion("10.4.11");
    RunResult r = filter(root, "", kDoc);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(endsWith(r.out, kDoc + kUEL + "@PJL EOJ\n@PJL ECHO EOJ\n")) << r.out;
    // 10.5 and 10.10 are not older.
    for (const char* v : {"10.5", "10.10.1"}) {
        Root newer;
        newer.withTables().withVersion(v);
        EXPECT_TRUE(endsWith(filter(newer, "", kDoc).out, kUEL + "@PJL EOJ\n" + kUEL + "\n")) << v;
    }
}

TEST(FilterPjl, DocumentWithItsOwnPjlGetsNoEndLines) {
    Root root;
    root.withTables();
    std::string doc = kUEL + "@PJL JOB NAME=\"x\"\n@PJL ENTER LANGUAGE = POSTSCRIPT\n" + kDoc +
                      kUEL + "@PJL EOJ\n" + kUEL;
    RunResult r = filter(root, "", doc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kUEL + "@PJL JOB\n@PJL ENTER LANGUAGE = POSTSCRIPT\n" + kDoc + kUEL +
                         "@PJL EOJ\n" + kUEL);
}

TEST(FilterPjl, CorpusDocumentWithPjlHeader) {
    Root root;
    root.withTables();
    std::string doc = ReadFile(std::string(CORPUS_DIR) + "/pjl-enscript-mpl2.ps");
    RunResult r = filter(root, "", doc);
    EXPECT_EQ(r.status, 0);
    // The job name line becomes UEL "@PJL JOB"; the document's own header and end stay,
    // and the driver adds no end-of-job lines of its own.
    EXPECT_TRUE(startsWith(r.out, kUEL +
                                      "@PJL JOB\n@PJL SET COPIES = 1\n@PJL SET RESOLUTION = 600\n"
                                      "@PJL ENTER LANGUAGE = POSTSCRIPT\n%!PS-Adobe-3.0\n"));
    EXPECT_TRUE(endsWith(r.out, "%%EOF\n" + kUEL + "@PJL EOJ NAME=\"x\"\n" + kUEL));
    EXPECT_EQ(r.out.find("@PJL JOB NAME"), std::string::npos);
}

// Lines of a binary section pass as they are, DSC comments and NUL bytes included.
TEST(FilterBytes, BinarySectionsAreUntouched) {
    Root root;
    root.withTables();
    std::string body = std::string("%%BeginPageSetup\n%%EOF\n\004", 24) + std::string("\0\r\n", 3) +
                       "%%BeginFeature: *PageSize A4\n";
    std::string doc = "%!PS\n%%BeginBinary: 60\n" + body + "%%EndBinary\n%%EOF\n\004";
    RunResult r = filter(root, "", doc);
    EXPECT_NE(r.out.find("%%BeginBinary: 60\n" + body + "%%EndBinary\n"), std::string::npos);

    std::string corpus = ReadFile(std::string(CORPUS_DIR) + "/binary-image-bsd.ps");
    RunResult c = filter(root, "", corpus);
    EXPECT_EQ(c.status, 0);
    std::size_t from = 0;
    int sections = 0;
    while ((from = corpus.find("%%BeginBinary", from)) != std::string::npos) {
        std::size_t to = corpus.find("%%EndBinary", from);
        ASSERT_NE(to, std::string::npos);
        EXPECT_NE(c.out.find(corpus.substr(from, to - from)), std::string::npos);
        from = to;
        ++sections;
    }
    EXPECT_EQ(sections, 2);
}

TEST(FilterBytes, CtrlDAfterEofIsDroppedOnNewerSystems) {
    std::string doc = kDoc + "\004";
    Root newer;
    EXPECT_EQ(filter(newer, "", doc).out, kDoc);
    EXPECT_EQ(filter(newer, "", kDoc + "\004\n").out, kDoc + "\004\n");
    Root older;
    older.withVersion("10.4.11");
    EXPECT_EQ(filter(older, "", doc).out, doc);
}

// A spooled job that is copied through (a banner job asking for cover sheets,
// interleave sheets or a poster) comes out exactly as the unspooled job would. No
// spool file is left behind, whatever second pass ran.
TEST(FilterSpool, CopiedThroughJobsComeOutWhole) {
    Root root;
    root.withTables();
    const std::string enscript = ReadFile(std::string(CORPUS_DIR) + "/enscript-gpl3.ps");
    const std::string banner =
        "%!PS-Adobe-3.0\n%%DocumentSuppliedResources: procset bannerprint/1.0\n%%EndComments\n"
        "%%Page: 1 1\nshowpage\n%%EOF\n";
    struct Row {
        const std::string* doc;
        const char* options;
    } rows[] = {
        {&banner, "Combination=2x2"},
        {&banner, "FrontCoverPage=true FrontCoverOption=BlankPrinter"},
        {&banner, "OHPInterleave=true OHPInterOption=PrintedSingle"},
    };
    for (const Row& row : rows) {
        RunResult plain = filter(root, "", *row.doc);
        ASSERT_EQ(plain.status, 0);
        RunResult spooled = filter(root, row.options, *row.doc);
        EXPECT_EQ(spooled.status, 0) << row.options;
        EXPECT_TRUE(spooled.out == plain.out) << row.options;
        EXPECT_TRUE(root.spoolFiles().empty()) << row.options;
    }
    for (const char* options :
         {"QXDuplex=BookletL", "Combination=2x2 QXDuplex=BookletR",
          "BackCoverPage=true BackCoverOption=PrintedSingle", "Combination=2x2"}) {
        RunResult r = filter(root, options, enscript);
        EXPECT_EQ(r.status, 0) << options;
        EXPECT_FALSE(r.out.empty()) << options;
        EXPECT_TRUE(root.spoolFiles().empty()) << options;
    }
}

// The end-of-job lines close the printer job once, after its last sheet, whatever
// the page index finds. A document without a trailer, or whose binary section or
// embedded document is never closed, has its last page run to the end of spool file
// A: end lines written there were laid out with that page, so a booklet's job ended
// inside its first sheet, a poster's once per piece, and the sheets after the first
// end printed outside the held job.
TEST(FilterSpool, EndOfJobComesOnceAfterTheLastSheet) {
    Root root;
    root.withTables(ReadFile(std::string(EXAMPLES_DIR) + "/FilterCustomize.plist"));
    auto doc = [](const std::string& inPage2) {
        std::string d = "%!PS-Adobe-3.0\n%%Pages: 4\n%%EndComments\n";
        for (int i = 1; i <= 4; ++i) {
            d += "%%Page: " + std::to_string(i) + " " + std::to_string(i) + "\n(p) pop showpage\n";
            if (i == 2) d += inPage2;
        }
        return d;
    };
    struct Doc {
        const char* what;
        std::string bytes;
    } docs[] = {
        {"no trailer", doc("")},
        {"an unterminated %%BeginBinary", doc("%%BeginBinary: 100000\n")},
        {"an unterminated %%BeginDocument", doc("%%BeginDocument: inner.ps\n")},
        {"a trailer", doc("") + "%%Trailer\n%%EOF\n"},
    };
    const char* layouts[] = {"QXDuplex=BookletL", "Combination=2x2",
                             "FrontCoverPage=true FrontCoverOption=PrintedSingle",
                             "OHPInterleave=true OHPInterOption=BlankPrinter"};
    const std::string held = " OutputMethod=Secure QXHoldKey=31323334 QXHoldPassword=ABCD";
    const std::string start = kUEL + "@PJL JOB\n@PJL SET HOLD=STORE\n";
    const std::string end = "\n" + kUEL + "@PJL EOJ\n" + kUEL + "\n";
    for (const Doc& d : docs) {
        for (const char* layout : layouts) {
            const std::string what = std::string(layout) + " with " + d.what;
            RunResult r = filter(root, layout + held, d.bytes);
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_TRUE(startsWith(r.out, start)) << what;
            EXPECT_TRUE(endsWith(r.out, end))
                << what << " ends with: "
                << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 80));
            EXPECT_EQ(occurrences(r.out, "@PJL EOJ"), 1u) << what;
            EXPECT_EQ(occurrences(r.out, kUEL), 3u) << what << ": the job's, its end's, the last";
        }
    }
}

// Spool names cannot be planted ahead: entries at the names the filter's own process
// id gave (directories, which nobody can remove as files nor open as them) once made
// every job of that process fail to create its spool file.
TEST(FilterSpool, NamesOfTheProcessIdCannotBeBlocked) {
    Root root;
    root.withTables();
    const std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()}, {"PPD", kPpd}};
    const std::string plantThenRun =
        "d=\"$OBRENTA_ROOT/private/var/spool/cups/tmp\"; "
        "mkdir \"$d/pstoMacZov2SpoolA.tmp.$$\" \"$d/pstoMacZov2SpoolB.tmp.$$\" && exec \"$0\" \"$@\"";
    for (const char* options : {"QXDuplex=BookletL", "Combination=2x2",
                                "FrontCoverPage=true FrontCoverOption=PrintedSingle"}) {
        RunResult clean = filter(root, options, kDoc);
        ASSERT_EQ(clean.status, 0) << options;
        RunResult r = testsupport::Run(
            {"/bin/sh", "-c", plantThenRun, FILTER_BIN, "7", "user", "title", "1", options}, env,
            kDoc);
        EXPECT_EQ(r.status, 0) << options << ": " << r.err;
        EXPECT_EQ(r.err, "") << options;
        EXPECT_TRUE(r.out == clean.out) << options;
        // The planted entries stay as they were; the job's own files are gone.
        std::vector<std::string> left = root.spoolFiles();
        EXPECT_EQ(left.size(), 2u) << options;
        ASSERT_EQ(std::system(("rm -rf '" + root.spoolDir() + "'/*").c_str()), 0);
    }
}

// A job from CUPS carries its title and user as arguments 3 and 2, not as the other
// platform's options: they stand in for them in the ticket's name records (in form
// C), and a job that carries the options keeps its own.
TEST(FilterJobIdentity, TitleAndUserFromTheCommandLine) {
    Root root;
    root.withTables(ReadFile(std::string(EXAMPLES_DIR) + "/FilterCustomize.plist"));
    auto ticket = [&](const std::string& user, const std::string& title,
                      const std::string& options) {
        std::map<std::string, std::string> env = {{"OBRENTA_ROOT", root.dir()}, {"PPD", kPpd}};
        RunResult r = testsupport::Run({FILTER_BIN, "7", user, title, "1", options}, env, kDoc);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string lines;
        for (std::size_t at = r.out.find("\n@PJL SET "); at != std::string::npos;
             at = r.out.find("\n@PJL SET ", at + 1))
            lines += r.out.substr(at + 1, r.out.find('\n', at + 1) - at);
        return lines;
    };
    struct Row {
        const char* name;
        std::string user, title, options, want;
    } rows[] = {
        {"from the arguments", "alice", "Rapport \xc3\xa9t\xc3\xa9", "JobNameType=2",
         "@PJL SET JOBNAME=\"Rapport \xc3\xa9t\xc3\xa9\"\n@PJL SET JOBUSER=\"alice\"\n"},
        {"a decomposed title is composed", "alice", "Rapport e\xcc\x81te\xcc\x81", "JobNameType=2",
         "@PJL SET JOBNAME=\"Rapport \xc3\xa9t\xc3\xa9\"\n@PJL SET JOBUSER=\"alice\"\n"},
        {"the options win", "alice", "title",
         "JobNameType=2 com.apple.print.JobInfo.PMJobName=Report com.apple.print.JobInfo.PMJobOwner=bob",
         "@PJL SET JOBNAME=\"Report\"\n@PJL SET JOBUSER=\"bob\"\n"},
        {"the login name wins over the user", "alice", "title",
         "JobNameType=2 obrenta.printers.loginName=carol",
         "@PJL SET JOBNAME=\"title\"\n@PJL SET JOBUSER=\"carol\"\n"},
        // Any IPP client names the job: its quotes would end the PJL string early, and
        // control characters reach the printer inside it.
        {"quotes cannot end the string", "alice", "a\" @PJL SET X=\"y", "JobNameType=2",
         "@PJL SET JOBNAME=\"a @PJL SET X=y\"\n@PJL SET JOBUSER=\"alice\"\n"},
        {"C0, DEL and C1 controls are dropped", "al\"ice\x7f", "a\fb\vc\td\177\302\205e\302\233",
         "JobNameType=2", "@PJL SET JOBNAME=\"abcde\"\n@PJL SET JOBUSER=\"alice\"\n"},
        {"bytes 80 to 9F inside other characters stay", "\xc4\x80", "x\xe2\x80\x85y\xc3\x9f",
         "JobNameType=2",
         "@PJL SET JOBNAME=\"x\xe2\x80\x85y\xc3\x9f\"\n@PJL SET JOBUSER=\"\xc4\x80\"\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(ticket(r.user, r.title, r.options), r.want) << r.name;
}

TEST(FilterWakeOnLan, HelperRunsBeforeTheFirstByte) {
    Root root;
    root.withTables().withHelper();
    RunResult r = filter(root, "WoLEnable=True DestMacAddr=00:1a:2b:3c:4d:5e", kDoc);
    EXPECT_EQ(r.status, 0);
    RunResult plain = filter(root, "", kDoc);
    EXPECT_EQ(r.out, "HELPER\n" + plain.out);
    EXPECT_EQ(
        ReadFile(root.dir() + "/helper-args"),
        root.dir() + kHelperRel + "\nSendMagicPacket_XPC\nNULL\n00:1a:2b:3c:4d:5e\nNULL\nOFF\n");
}

TEST(FilterWakeOnLan, HelperOnlyWhenAskedWithAnAddress) {
    for (const char* options : {"WoLEnable=true", "WoLEnable=yes DestMacAddr=00:1a:2b:3c:4d:5e",
                                "DestMacAddr=00:1a:2b:3c:4d:5e"}) {
        Root root;
        root.withHelper();
        RunResult r = filter(root, options, kDoc);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kDoc) << options;
        struct stat st {};
        EXPECT_NE(stat((root.dir() + "/helper-args").c_str(), &st), 0) << options;
    }
    // A helper that is not installed changes nothing.
    Root bare;
    EXPECT_EQ(filter(bare, "WoLEnable=true DestMacAddr=00:1a:2b:3c:4d:5e", kDoc).out, kDoc);
}

// Runs of lines the first pass leaves alone are copied in one piece; that must give
// exactly what reading every line does, whatever the document and the options.
TEST(FilterBytes, RunsOfQuietLinesMatchLineByLine) {
    Root root;
    root.withTables();
    Root older;
    older.withTables().withVersion("10.4.11");
    const char* docs[] = {"binary-image-bsd.ps",      "cairo-gpl2.ps",
                          "crlf-groff-man-cp.ps",     "dvips-sample2e-times.ps",
                          "enscript-gpl3.ps",         "groff-man-ls.ps",
                          "groff-ms-pspic.ps",        "pjl-enscript-mpl2.ps",
                          "ps2write-artistic.ps",     "pstops-2up-border-lgpl21.ps",
                          "pstops-feature-a4-gzip.ps"};
    const std::string border =
        "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=2";
    const std::string options[] = {
        "", border, "QXDuplex=BookletL " + border, "Rotate180=true",
        "com.apple.print.PrintSettings.PMLayoutRows..n.=2 com.apple.print.PrintSettings.PMLayoutColumns..n.=1"};
    std::string mixed =
        "first line, plain\n%!PS\n%%BeginPageSetup\nplain line\r\nx_y cg_md begin\n";
    for (int i = 0; i < 300; ++i)
        mixed += std::string(static_cast<std::size_t>(i * 37 % 5000), 'a') + (i % 3 ? "\r" : "\n") +
                 (i % 7 ? "" : "%%EOF\n");
    mixed += "\004";
    for (const Root* r : {&root, &older}) {
        for (const std::string& o : options) {
            for (const char* name : docs) {
                std::string doc = ReadFile(std::string(CORPUS_DIR) + "/" + name);
                RunResult runs = filter(*r, o, doc);
                RunResult lines = filter(*r, o, doc, kPpd, true);
                EXPECT_EQ(runs.status, 0);
                EXPECT_TRUE(runs.out == lines.out) << name << " with [" << o << "]";
            }
            EXPECT_TRUE(filter(*r, o, mixed).out == filter(*r, o, mixed, kPpd, true).out) << o;
        }
    }
}

// Pathological documents: DSC comments cut at the 4095-byte limit, unterminated
// sections, frame lines with garbage numbers, stray PJL and NUL bytes. Whatever the
// mix and the options, the filter ends normally (the sanitizers watch every access)
// and both ways of reading give the same bytes.
TEST(FilterBytes, PathologicalDocumentsNeverBreakTheFilter) {
    // clang-format off
    const char* pieces[] = {
        "%%BeginFeature: *PageSize A4\n", "%%BeginFeature: *Duplex DuplexNoTumble\n",
        "%%EndFeature\n", "%%BeginSetup\n", "%%BeginPageSetup\n", "cg_md begin\n",
        "%%Creator: cgpdftops\n", "%%Creator: pictwpstops\n", "%%Page: 1 1\n",
        "%%Pages: (atend)\n", "/Title (x)\n", "%%Trailer\n", "%%EOF\n", "\004",
        "\033%-12345X@PJL EOJ\n", "\033%-12345X@PJL JOB NAME=\"x\"\n",
        "@PJL ENTER LANGUAGE = POSTSCRIPT\n", "%%BeginBinary: 10\n", "%%EndBinary\n",
        "nan inf 1e39 -1e39 ESPrs\n", "1 2 3 4 ESPrs\r", "0 0 translate 0 0 scale\n",
        "1e30 1e30 translate 1e-30 1e-30 scale\n", "-0 -0 -0 -0 ESPrs\r\n",
        "userdict/showpage{}put\n", "userdict/ESPshowpage/showpage load put\n",
        "%%DocumentSuppliedResources: procset bannerprint\n", "plain text\n", "\r", "\n"};
    // clang-format on
    std::uint32_t seed = 20261218;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<std::string> docs;
    for (int d = 0; d < 6; ++d) {
        std::string doc = d % 2 ? "%!PS-Adobe-3.0\n" : "";
        for (int i = 0; i < 400; ++i) {
            std::uint32_t r = next();
            if (r % 17 == 0) {
                // A long piece whose 4095-byte cut falls inside a comment.
                doc += std::string(4095 - (r % 20), 'x') + "%%Creator: cgpdftops %%EndFeature\n";
            } else if (r % 23 == 0) {
                doc += std::string("%%Begin\0Feature: *PageSize A4\n", 30);
            } else {
                doc += pieces[r % (sizeof pieces / sizeof pieces[0])];
            }
        }
        docs.push_back(doc);
    }
    const std::string border =
        "com.apple.print.PrintSettings.PMBorder..b.=true com.apple.print.PrintSettings.PMBorderType..n.=4";
    // clang-format off
    const std::string optionSets[] = {
        "", border + " QXDuplex=BookletR", "Rotate180=true QXDuplex=Duplex Binding=LongEdge",
        "com.apple.print.PrintSettings.PMLayoutRows..n.=2 com.apple.print.PrintSettings.PMLayoutColumns..n.=2 " + border,
        "Combination=2x2 FrontCoverPage=true FrontCoverOption=PrintedDouble"};
    // clang-format on
    Root current;
    current.withTables(ReadFile(std::string(EXAMPLES_DIR) + "/FilterCustomize.plist"));
    Root older;
    older.withTables().withVersion("10.4");
    for (const Root* root : {&current, &older}) {
        for (const std::string& options : optionSets) {
            for (const std::string& doc : docs) {
                RunResult runs = filter(*root, options, doc);
                RunResult lines = filter(*root, options, doc, kPpd, true);
                EXPECT_EQ(runs.status, 0) << options << "\n" << runs.err;
                EXPECT_EQ(runs.err, "");
                EXPECT_TRUE(runs.out == lines.out) << options;
            }
        }
    }
}

}  // namespace

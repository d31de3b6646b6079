// What the tests of the second passes share: a private root with the spool
// directory and the job's PPD (tests/fixtures/minimal.ppd: A4, 595 x 842, margins 12
// and 12) set up once per test program, job options from an lp-style string, spool
// file A written by the test, and the bytes a pass writes to standard output.
#pragma once

#include "FilterJob.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace passtest {

class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::string root_;
};

// Registered once in every test program that includes this header.
inline ::testing::Environment* const gRoot =
    ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// The job's options as cupsParseOptions makes them.
class Options {
public:
    explicit Options(const std::string& text) { n_ = cupsParseOptions(text.c_str(), 0, &o_); }
    ~Options() { cupsFreeOptions(n_, o_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    int n() const { return n_; }
    cups_option_t* o() const { return o_; }

private:
    int n_ = 0;
    cups_option_t* o_ = nullptr;
};

// The spool file names of the test program's jobs, under its root.
const char* SpoolA();
const char* SpoolB();
// The test program's PPD, marked with its defaults.
ppd_file_t* TestPpd();
// A spooled job with `options` of producing filter `producer`: the test PPD, the
// root and the spool file names above.
FilterJob Job(const Options& options, int producer = kFilterUnknown);

// Replaces spool file A with `bytes`.
void WriteSpoolA(const std::string& bytes);
std::string ReadAll(const char* path);
// Runs `pass`, returning what it wrote to descriptor 1 (through stdout) and storing
// its result in *status.
std::string CaptureStdout(const std::function<int()>& pass, int* status);

// What every layout of a Linux producer's document writes after the document's
// setup: a placed page's own setpagedevice and ESPshowpage do nothing, the
// sheet's act (written out here, not taken from the filter's table).
inline const std::string kSheetGuards =
    "userdict/QXsheetlevel vmstatus pop pop put\n"
    "userdict/QXsetpagedevice systemdict/setpagedevice get put\n"
    "userdict/QXshowpage/ESPshowpage load put\n"
    "userdict/setpagedevice{vmstatus pop pop QXsheetlevel gt{pop}{QXsetpagedevice}ifelse}bind "
    "put\n"
    "userdict/ESPshowpage{vmstatus pop pop QXsheetlevel gt not{QXshowpage}if}bind put\n";

}  // namespace passtest

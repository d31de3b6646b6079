// Helpers of the PostScript fragment tests: job options from an lp-style string,
// and the bytes a call writes to standard output and to spool file A.
#pragma once

#include <cups/cups.h>

#include <functional>
#include <string>

// The job's options as cupsParseOptions makes them from "name=value ..." text.
class JobOptions {
public:
    explicit JobOptions(const char* text) { count_ = cupsParseOptions(text, 0, &options_); }
    ~JobOptions() { cupsFreeOptions(count_, options_); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    int count() const { return count_; }
    cups_option_t* options() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// Bytes that `call` wrote to file descriptor 1 (through stdout's stdio buffer).
std::string CaptureStdout(const std::function<void()>& call);

struct RoutedOutput {
    std::string stdoutBytes;
    std::string spoolBytes;
};

// Runs `call` as the first pass of a job runs: spool file A is created (under the
// test's own OBRENTA_ROOT) and closed afterwards; returns what reached standard
// output and what reached the spool file.
RoutedOutput CaptureFirstPass(const std::function<void()>& call);

// Names a parameterised case by its table row's `name`.
struct CaseName {
    template <class Param>
    std::string operator()(const Param& row) const {
        return row.param.name;
    }
};

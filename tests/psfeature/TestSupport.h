// Helpers of the PostScript fragment tests: job options from an lp-style string,
// the job value made of them, and the bytes a call writes to standard output.
#pragma once

#include "FilterJob.h"

#include <cups/cups.h>
#include <cups/ppd.h>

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

// The job value of `options`, of producing filter `producer`, with `ppd`: spooled
// when its options ask for a second pass, as the driver decides it.
FilterJob JobOf(const JobOptions& options, int producer = kFilterUnknown,
                ppd_file_t* ppd = nullptr);

// Names a parameterised case by its table row's `name`.
struct CaseName {
    template <class Param>
    std::string operator()(const Param& row) const {
        return row.param.name;
    }
};

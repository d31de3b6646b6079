// Helpers of the layout tests: job options from lp-style text, a PPD parsed from
// text and installed as the job's PPD, and the bytes a call writes to a stream, to
// standard output or to spool file A.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>

// The job's options as cupsParseOptions makes them from "name=value ..." text.
class JobOptions {
public:
    explicit JobOptions(const std::string& text) {
        count_ = cupsParseOptions(text.c_str(), 0, &options_);
    }
    ~JobOptions() { cupsFreeOptions(count_, options_); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;

    int count() const { return count_; }
    cups_option_t* options() const { return options_; }

private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

// Option text of an N-up layout of rows x columns.
std::string NupOptions(int rows, int columns);

// A PPD parsed from `text` (through a temporary file), marked with its defaults and
// then with `options` as the filter driver does. ok() is false when the text did not
// parse.
class JobPpd {
public:
    JobPpd(const std::string& text, const JobOptions& options);
    ~JobPpd();
    JobPpd(const JobPpd&) = delete;
    JobPpd& operator=(const JobPpd&) = delete;
    bool ok() const { return ppd_ != nullptr; }
    ppd_file_t* get() const { return ppd_; }

private:
    ppd_file_t* ppd_ = nullptr;
};

// A PPD with the named page sizes: each entry "Name width length left bottom right top";
// `extra` is appended verbatim (HWMargins, custom size keywords).
std::string PpdText(const char* defaultSize, std::initializer_list<const char*> sizes,
                    const char* extra = "");

// Bytes written to a memory stream by `call`.
std::string CaptureStream(const std::function<void(FILE*)>& call);

// Bytes that `call` wrote to file descriptor 1 (through stdout's stdio buffer).
std::string CaptureStdout(const std::function<void()>& call);

// The placement as the second pass prints it.
std::string PlacementText(float x, float y, float scale);

// Names a parameterised case by its table row's `name`.
struct CaseName {
    template <class Param>
    std::string operator()(const Param& row) const {
        return row.param.name;
    }
};

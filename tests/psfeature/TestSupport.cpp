/*
 * Captures what a call prints by pointing descriptor 1 at a temporary file while it runs, and
 * builds job values whose pointers borrow from the caller's options and PPD.
 */
#include "TestSupport.h"

#include "JobTicketAccess.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

std::string CaptureStdout(const std::function<void()>& call) {
    // Text already buffered must reach the real stdout now, or the flush after the call would put
    // it in the capture.
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        ADD_FAILURE() << "tmpfile failed";
        return {};
    }
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(sink), STDOUT_FILENO);
    call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string bytes;
    std::rewind(sink);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) bytes.append(buf, n);
    std::fclose(sink);
    return bytes;
}

FilterJob JobOf(const JobOptions& options, int producer, ppd_file_t* ppd) {
    FilterJob job;
    job.numOptions = options.count();
    job.options = options.options();
    job.ppd = ppd;
    job.producer = static_cast<FilterType>(producer);
    job.spooled = bSpoolSetting(options.count(), options.options()) != 0;
    return job;
}

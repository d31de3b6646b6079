// Runs a built program as a user or CUPS would: given argv, environment and
// standard input, it collects standard output, standard error and the exit status.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs `argv[0]` with exactly `env` as its environment (plus PATH and the sanitizer
// options of the test's own environment) and `stdinData` on standard input.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& stdinData = std::string());

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& data, int mode = 0644);
// mkdir -p
void MakeDirs(const std::string& path);
// A fresh directory under the build tree's temporary area, removed by RemoveTree.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);

}  // namespace testsupport

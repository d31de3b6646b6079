// Converters and filters started as programs: never through a shell, with exactly
// the environment given, so that no job text can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace papp {

// Starts argv[0] (an absolute path) with `argv` and `env`, and `in`, `out` and `err`
// as its standard input, output and error. The pid, or -1 when it did not start.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int in, int out, int err);

}  // namespace papp

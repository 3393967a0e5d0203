// Support of the tests that use the runtime as an application developer
// does: shell commands with their output, and the tools and directories of
// the build under test. Temporary directories and file reading come from
// the platform core's test helpers.
#pragma once

#include <string>

#include "test_util.h"

namespace kx_user_test {

using qvx_test::ReadFile;
using qvx_test::TempDir;

struct CommandResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string output;  // standard output and error, interleaved
};

// Runs a command line through /bin/sh with LD_LIBRARY_PATH removed, so that
// only run paths can find the installed libraries.
CommandResult Shell(const std::string& command);

// Single-quoted for the shell.
std::string Quote(const std::string& text);


// `cmake --install --strip` of the build under test into <prefix>; every
// component when <component> is empty. Empty on success, else the output.
std::string Install(const std::string& prefix, const std::string& component = "");

// The flags that a program linking the build's libraries needs besides
// theirs (the sanitizers' when the build uses them).
std::string ExtraCompileFlags();

}  // namespace kx_user_test

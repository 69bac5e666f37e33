// SPDX-License-Identifier: BSD-3-Clause
// The exit statuses of kelda, one convention for every subcommand; every message it prints
// for a usage error or a failure starts with "kelda: ".
#ifndef KELDA_TOOL_EXIT_STATUS_H
#define KELDA_TOOL_EXIT_STATUS_H

#include <string>

namespace kelda_tool {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;      // the run failed: unreadable input, a refused output, ...
constexpr int kExitUsage = 2;        // the command line is wrong; nothing was read or written
constexpr int kExitInputErrors = 3;  // a report was printed, and it lists errors in the input

// The paragraph --help prints about the statuses above.
extern const char kExitStatusHelp[];

// Prints "kelda: <message>" on standard error and returns kExitFailure.
int Fail(const std::string& message);
// Prints "kelda: <message>" on standard error and returns kExitUsage.
int FailUsage(const std::string& message);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_EXIT_STATUS_H

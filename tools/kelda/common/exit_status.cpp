// SPDX-License-Identifier: BSD-3-Clause
#include "common/exit_status.h"

#include <cstdio>

namespace kelda_tool {

// Holds the help text on exit statuses and two functions that print an error and hand back the
// matching status, so a command can report and end in one return statement.
const char kExitStatusHelp[] =
    "Exit status: 0 success; 1 failure (an input that cannot be read or used, an output that "
    "cannot be written); 2 usage error (unknown subcommand or option, bad option value); 3 the "
    "report was printed but lists errors in the input (kelda flv on a damaged file). Messages "
    "of statuses 1 and 2 go to standard error and start with 'kelda: '.";

namespace {

int Report(const std::string& message, int status) {
  // The message is an argument, not the format, so a percent sign in a file name prints as it
  // stands.
  fprintf(stderr, "kelda: %s\n", message.c_str());
  return status;
}

}  // namespace

int Fail(const std::string& message) { return Report(message, kExitFailure); }

int FailUsage(const std::string& message) { return Report(message, kExitUsage); }

}  // namespace kelda_tool

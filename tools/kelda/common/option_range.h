// SPDX-License-Identifier: BSD-3-Clause
// Checks of option values, with one message for every subcommand: bounds on numbers, the URL
// of a log service.
#ifndef KELDA_TOOL_OPTION_RANGE_H
#define KELDA_TOOL_OPTION_RANGE_H

#include <CLI/CLI.hpp>

namespace kelda_tool {

// Accepts numbers from `lowest` to `highest`; anything else fails the command line with
// "<option>: <value> is not between <lowest> and <highest>" (or "... not a number").
CLI::Validator Between(double lowest, double highest);

// The monitors refuse a log service URL with user information or a fragment (they would send
// nothing there): such a --report-url fails the command line before a session starts.
CLI::Validator LogServiceUrl();

}  // namespace kelda_tool

#endif  // KELDA_TOOL_OPTION_RANGE_H

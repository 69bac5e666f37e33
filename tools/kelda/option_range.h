// SPDX-License-Identifier: BSD-3-Clause
// Bounds on numeric options, with one message for every subcommand.
#ifndef KELDA_TOOL_OPTION_RANGE_H
#define KELDA_TOOL_OPTION_RANGE_H

#include <CLI/CLI.hpp>

namespace kelda_tool {

// Accepts numbers from `lowest` to `highest`; anything else fails the command line with
// "<option>: <value> is not between <lowest> and <highest>" (or "... not a number").
CLI::Validator Between(double lowest, double highest);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_OPTION_RANGE_H

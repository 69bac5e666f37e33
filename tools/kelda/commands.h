// SPDX-License-Identifier: BSD-3-Clause
// The subcommands of kelda. Each registers itself on the application; when chosen, its run
// stores the process exit code in `exitCode`.
#ifndef KELDA_TOOL_COMMANDS_H
#define KELDA_TOOL_COMMANDS_H

#include <CLI/CLI.hpp>

namespace kelda_tool {

void RegisterFlvCommand(CLI::App& app, int& exitCode);
void RegisterPushSimCommand(CLI::App& app, int& exitCode);
void RegisterPushCommand(CLI::App& app, int& exitCode);
void RegisterPlayCommand(CLI::App& app, int& exitCode);
void RegisterAmf0Command(CLI::App& app, int& exitCode);
void RegisterH264Command(CLI::App& app, int& exitCode);
void RegisterConvertCommand(CLI::App& app, int& exitCode);
void RegisterResampleCommand(CLI::App& app, int& exitCode);
void RegisterOverlayCommand(CLI::App& app, int& exitCode);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_COMMANDS_H

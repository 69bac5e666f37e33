// SPDX-License-Identifier: BSD-3-Clause
// kelda: puts the rate_control library to work from the command line.
#include <new>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "common/exit_status.h"

namespace {

// "flv, push-sim, ..." for the message about an unknown subcommand.
std::string SubcommandNames(CLI::App& app) {
  std::string names;
  // The filter accepts everything, which makes CLI11 list all registered subcommands; without a
  // filter it returns only those parsed.
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + command->get_name();
  }
  return names;
}

// A first argument that is neither an option nor a subcommand.
bool IsUnknownSubcommand(CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return false;
  for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    if (command->get_name() == argv[1]) return false;
  }
  return true;
}

int RunKelda(int argc, char** argv) {
  CLI::App app{"kelda: inspect FLV streams, simulate push sessions and run the media jobs of "
               "the rate_control library"};
  app.set_version_flag("--version", std::string("kelda ") + KELDA_VERSION);
  app.require_subcommand(1);
  app.footer(kelda_tool::kExitStatusHelp);
  int exitCode = kelda_tool::kExitSuccess;
  kelda_tool::RegisterFlvCommand(app, exitCode);
  kelda_tool::RegisterPushSimCommand(app, exitCode);
  kelda_tool::RegisterPushCommand(app, exitCode);
  kelda_tool::RegisterPlayCommand(app, exitCode);
  kelda_tool::RegisterAmf0Command(app, exitCode);
  kelda_tool::RegisterH264Command(app, exitCode);
  kelda_tool::RegisterConvertCommand(app, exitCode);
  kelda_tool::RegisterResampleCommand(app, exitCode);
  kelda_tool::RegisterOverlayCommand(app, exitCode);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& done) {  // --help, --version
    return app.exit(done);
  } catch (const CLI::ParseError& error) {
    if (IsUnknownSubcommand(app, argc, argv)) {
      return kelda_tool::FailUsage(std::string("unknown subcommand '") + argv[1] +
                                   "'; the subcommands are " + SubcommandNames(app));
    }
    return kelda_tool::FailUsage(std::string(error.what()) + " (kelda --help lists the usage)");
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  // Unwinding removes a run's unfinished outputs; the message needs no memory of its own.
  try {
    return RunKelda(argc, argv);
  } catch (const std::bad_alloc&) {
    return kelda_tool::Fail("out of memory");
  }
}

// kelda: puts the rate_control library to work from the command line.
#include <CLI/CLI.hpp>

#include "commands.h"

int main(int argc, char** argv) {
  CLI::App app{"kelda: inspect FLV streams, simulate push sessions and run the media jobs of "
               "the rate_control library"};
  app.set_version_flag("--version", std::string("kelda ") + KELDA_VERSION);
  app.require_subcommand(1);
  int exitCode = 0;
  kelda_tool::RegisterFlvCommand(app, exitCode);
  kelda_tool::RegisterPushSimCommand(app, exitCode);
  kelda_tool::RegisterPushCommand(app, exitCode);
  kelda_tool::RegisterAmf0Command(app, exitCode);
  kelda_tool::RegisterH264Command(app, exitCode);
  kelda_tool::RegisterConvertCommand(app, exitCode);
  kelda_tool::RegisterResampleCommand(app, exitCode);
  kelda_tool::RegisterOverlayCommand(app, exitCode);
  CLI11_PARSE(app, argc, argv);
  return exitCode;
}

// Placeholder registrations until the media commands are written.
#include "commands.h"
namespace kelda_tool {
void RegisterConvertCommand(CLI::App&, int&) {}
void RegisterResampleCommand(CLI::App&, int&) {}
void RegisterOverlayCommand(CLI::App&, int&) {}
}  // namespace kelda_tool

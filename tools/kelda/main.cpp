// kelda: puts the rate_control library to work from the command line.
#include <cstdio>
#include <cstring>

#include <rate_control/rate_control.h>

namespace {

void PrintUsage(FILE* out) {
  fprintf(out,
          "usage: kelda <command> [options]\n"
          "\n"
          "commands:\n"
          "  version    print the version of kelda and of the rate_control library\n"
          "  help       print this text\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* command = argv[1];
  if (strcmp(command, "version") == 0 || strcmp(command, "--version") == 0) {
    printf("kelda %s\n", KELDA_VERSION);
    return 0;
  }
  if (strcmp(command, "help") == 0 || strcmp(command, "--help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  fprintf(stderr, "kelda: unknown command '%s'\n\n", command);
  PrintUsage(stderr);
  return 2;
}

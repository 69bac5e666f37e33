// SPDX-License-Identifier: BSD-3-Clause
// A host with a LOGI of its own. Built as it is, the library's header must stop the build and
// say why; built with RATE_CONTROL_NO_SHORT_LOG_MACROS, LOGI stays the host's and the library
// logs through KELDA_LOGI.
#include <cstdio>
#define LOGI(...) std::printf(__VA_ARGS__)
#include <rate_control/rate_control.h>

int main() {
  LOGI("host %s\n", "line");
  std::fflush(stdout);
  int standardOutput = 0;
  const int writer = kelda_log->AddLog(LOG_TYPE_CONSOLE, &standardOutput, 0);
  KELDA_LOG_ENABLE(true);
  KELDA_LOGI("library %s", "line");
  return kelda_log->RemoveLog(writer);
}

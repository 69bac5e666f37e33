// SPDX-License-Identifier: BSD-3-Clause
// Runs the kelda executable at the end of a shell pipeline, or under a command that runs it.
#ifndef RC_TESTS_KELDA_KELDA_PIPELINE_H
#define RC_TESTS_KELDA_KELDA_PIPELINE_H

#include <string>

#include "kelda/run_kelda.h"

namespace rc_test {

// As RunKelda, with `prefix` before the kelda command: a pipe that feeds its standard input
// ("head -c 9 /dev/zero | ") or a command that runs it ("prlimit --as=500000000 ").
inline KeldaRun RunKeldaAfter(const std::string& prefix, const std::string& arguments) {
  const std::string errPath = MakeTempDir() + "/stderr";
  const std::string command =
      prefix + "'" + KELDA_TOOL_PATH + "' " + arguments + " 2>'" + errPath + "'";
  KeldaRun run;
  run.out = RunCommand(command, &run.exitCode);
  run.err = ReadText(errPath);
  return run;
}

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_KELDA_PIPELINE_H

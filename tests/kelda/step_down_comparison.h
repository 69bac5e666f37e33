// SPDX-License-Identifier: BSD-3-Clause
// The step-down comparison of kelda push: the library's controller and a fixed rate publish at
// the same time over the same shaped link, 1875 kbit/s and from 5 s on a third of it, each
// with a viewer. The library's rate must go below the link soon after the step, and its viewer
// must see less delay than the fixed rate's.
#ifndef RC_TESTS_KELDA_STEP_DOWN_COMPARISON_H
#define RC_TESTS_KELDA_STEP_DOWN_COMPARISON_H

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "kelda/run_kelda.h"

namespace rc_test {

// `urlFor(stream)` is where a session publishes `stream`; `options` are added to both.
inline void ExpectTheLibraryFollowsAStepDown(
    const std::function<std::string(const std::string&)>& urlFor, const std::string& options) {
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/link.csv") << "0,1875\n5,625\n";
  const auto push = [&](const std::string& controller) {
    return std::async(std::launch::async, [&, controller] {
      return RunKelda("push --url " + urlFor(controller) + options +
                      " --start-kbps 1500 --max-kbps 1500 --queue 250 --duration 20 --watch"
                      " --json --trace " + dir +
                      "/link.csv --controller " + controller + " --csv " + dir + "/" +
                      controller + ".csv");
    });
  };
  auto library = push("rate_control");
  auto fixed = push("fixed");  // the same link at the same time
  const KeldaRun libraryRun = library.get();
  const KeldaRun fixedRun = fixed.get();
  ASSERT_EQ(libraryRun.exitCode, 0) << libraryRun.err;
  ASSERT_EQ(fixedRun.exitCode, 0) << fixedRun.err;

  int below = -1;
  for (const auto& second : ReadCsv(dir + "/rate_control.csv")) {
    if (std::stoi(second.at("second")) > 5 && std::stod(second.at("bitrate_kbps")) < 625) {
      below = std::stoi(second.at("second"));
      break;
    }
  }
  EXPECT_GT(below, 5);
  EXPECT_LE(below, 12) << "the rate went below the link's 625 kbit/s only in second " << below;
  EXPECT_LT(libraryRun.Json()["viewer"]["p95_delay_ms"].asDouble(),
            fixedRun.Json()["viewer"]["p95_delay_ms"].asDouble())
      << libraryRun.out << "\n" << fixedRun.out;
}

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_STEP_DOWN_COMPARISON_H

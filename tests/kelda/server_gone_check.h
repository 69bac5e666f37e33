// SPDX-License-Identifier: BSD-3-Clause
// A push with a viewer whose server goes away 4 s in: once its reconnects (the default number)
// have failed, the session ends with exit 1 within 10 s, naming the second and how the
// connection ended, and prints the summary of the default controller.
#ifndef RC_TESTS_KELDA_SERVER_GONE_CHECK_H
#define RC_TESTS_KELDA_SERVER_GONE_CHECK_H

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "kelda/rtmp_test_server.h"
#include "kelda/run_kelda.h"

namespace rc_test {

// `url` is where the session publishes on `server`; `options` are added to its command.
inline void ExpectAServerGoneEndsThePush(RtmpTestServer* server, const std::string& url,
                                         const std::string& options) {
  auto push = std::async(std::launch::async, [&] {
    return RunKelda("push --url " + url + options + " --duration 20 --watch");
  });
  std::this_thread::sleep_for(std::chrono::seconds(4));
  server->Stop();
  const auto stopped = std::chrono::steady_clock::now();
  const KeldaRun run = push.get();
  EXPECT_LT(SecondsSince(stopped), 10);
  EXPECT_EQ(run.exitCode, 1);
  // nginx's sockets close with a FIN, or with a reset when they held unread bytes.
  EXPECT_TRUE(run.err.find("the server closed the connection in second ") != std::string::npos ||
              run.err.find("the connection was reset in second ") != std::string::npos)
      << run.err;
  EXPECT_NE(run.out.find("summary: adaptive"), std::string::npos) << run.out;
}

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_SERVER_GONE_CHECK_H

// SPDX-License-Identifier: BSD-3-Clause
// The library's log lines in the host's own logger, spdlog here: KeldaLog::AddLogSink takes a
// callable that gets every line with its level; RemoveLog of the id it returns ends the calls.
//   spdlog_sink
#include <rate_control/rate_control.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

int main() {
  std::shared_ptr<spdlog::logger> logger = spdlog::stdout_logger_mt("rate_control");
  logger->set_level(spdlog::level::debug);
  // Called on the thread that logs, under the library's log lock: it must be quick, must not
  // log through the library and must not throw (spdlog reports its own errors itself).
  const int writer = kelda_log->AddLogSink(
      [logger](int level, std::string_view line, size_t messageOffset) {
        static constexpr spdlog::level::level_enum kLevels[] = {
            spdlog::level::debug, spdlog::level::debug, spdlog::level::info,
            spdlog::level::warn, spdlog::level::err};
        // spdlog adds its own time and level; `line` would also give the library's date,
        // level tag, function and line number.
        logger->log(kLevels[level >= 1 && level <= 4 ? level : 4], "{}",
                    line.substr(messageOffset));
      });
  KELDA_LOG_ENABLE(true);

  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 2);  // a debug line
  queue.SetTag("video");
  RateControl control;
  control.SetEncoder(nullptr);  // a warning: the controller keeps its encoder
  queue.ReadQueue(false);       // an error line: nothing to read
  queue.Close();                // a debug line

  kelda_log->RemoveLog(writer);
  KELDA_LOGI("not seen: the sink is gone");
  logger->info("done");
  return 0;
}

// SPDX-License-Identifier: BSD-3-Clause
// Lines per second written to a file with a flush after every line: the library's file
// writer through LOGI against spdlog's file sink through SPDLOG_LOGGER_INFO with a pattern
// that makes the same line ("<local time>:[INFO]KeldaLiveApiLog:<function>:<line>:<message>"),
// so both format the time, the function, the line number and the same message.
#include <benchmark/benchmark.h>
#define SPDLOG_ACTIVE_LEVEL SPDLOG_LEVEL_INFO
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

#include "rate_control/foundation/file_log_writer.h"
#include "rate_control/foundation/kelda_log.h"

namespace {

constexpr const char* kStreamName = "rtmp://127.0.0.1:1935/live/bench";

// A fresh directory for one benchmark's files, removed with them.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char pattern[] = "/tmp/logger_bench_XXXXXX";
    const char* made = mkdtemp(pattern);
    mPath = made != nullptr ? made : "/tmp";
  }
  ~ScratchDirectory() { std::system(("rm -rf '" + mPath + "'").c_str()); }
  const std::string& path() const { return mPath; }

 private:
  std::string mPath;
};

void SetLines(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_KeldaLogFile(benchmark::State& state) {
  ScratchDirectory directory;
  const std::string base = directory.path() + "/kelda";
  FileLogParam param{base.c_str(), 0, 0};
  const int id = kelda_log->AddLog(LOG_TYPE_FILE, &param, 0);
  KELDA_LOG_ENABLE(true);
  int frame = 0;
  for (auto _ : state) {
    LOGI("pushed frame %d of %s, %d bytes", ++frame, kStreamName, 4096);
  }
  KELDA_LOG_ENABLE(false);
  kelda_log->RemoveLog(id);
  SetLines(state);
}

void BM_SpdlogFile(benchmark::State& state) {
  ScratchDirectory directory;
  auto logger = spdlog::basic_logger_mt("bench", directory.path() + "/spdlog.log", true);
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e:[INFO]KeldaLiveApiLog:%!:%#:%v");
  logger->flush_on(spdlog::level::info);
  int frame = 0;
  for (auto _ : state) {
    SPDLOG_LOGGER_INFO(logger, "pushed frame {} of {}, {} bytes", ++frame, kStreamName, 4096);
  }
  spdlog::drop("bench");
  SetLines(state);
}

}  // namespace

BENCHMARK(BM_KeldaLogFile);
BENCHMARK(BM_SpdlogFile);

BENCHMARK_MAIN();

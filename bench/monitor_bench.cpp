// SPDX-License-Identifier: BSD-3-Clause
// BM_PushReports: reports per second that one push monitor builds and delivers to a log
// service on 127.0.0.1 (at most 64 reports on their way at once), and its resident memory
// after 10 000 reports against after 1 000.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <benchmark/benchmark.h>
#include <rate_control/rate_control.h>

#include "monitor/support/http_test_server.h"

namespace {

constexpr int kInFlightLimit = 64;
constexpr int kFirstReports = 1000;
constexpr int kAllReports = 10000;

long ResidentKb() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Sends reports until `total` have been sent, never more than kInFlightLimit ahead of what
// the server has received, then waits for every reply to be handled.
void SendReports(KeldaMonitorLog& monitor, rc_test::HttpTestServer& server, int& sent,
                 int total) {
  for (; sent < total; ++sent) {
    if (sent >= kInFlightLimit) {
      server.WaitForRequests(static_cast<size_t>(sent - kInFlightLimit + 1),
                             std::chrono::seconds(60));
    }
    monitor.ReportLog(LOG_PUSH_STREAM_BEAT, 1);
  }
  server.WaitForRequests(static_cast<size_t>(total), std::chrono::seconds(60));
  while (monitor.GetRequestDoneNum() > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void BM_PushReports(benchmark::State& state) {
  long firstKb = 0;
  long allKb = 0;
  for (auto _ : state) {
    rc_test::HttpTestServer server;
    server.SetRecording(false);
    LivePushParam param;
    param.frame_rate = 25;
    param.bit_rate = 1200;
    param.gop_interval = 2.0f;
    KeldaMonitorLog monitor;
    monitor.SetLiveParam(param);
    const std::string extend =
        "{\"host\":\"" + server.Url("/login") + "\",\"uid\":\"1001\",\"room\":\"bench\"}";
    monitor.SetExtendParam(extend.c_str());
    monitor.SetResolution(1280, 720);
    monitor.AddReportLog("rtmp://127.0.0.1:1935/live/bench", 1, LOG_PUSH_STREAM_BEAT);
    monitor.StartLog(1);

    int sent = 0;
    SendReports(monitor, server, sent, kFirstReports);
    firstKb = ResidentKb();
    SendReports(monitor, server, sent, kAllReports);
    allKb = ResidentKb();
  }
  state.SetItemsProcessed(state.iterations() * kAllReports);
  state.counters["reports_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kAllReports,
                         benchmark::Counter::kIsRate);
  state.counters["rss_after_1000_kB"] = static_cast<double>(firstKb);
  state.counters["rss_after_10000_kB"] = static_cast<double>(allKb);
  state.counters["rss_growth_kB"] = static_cast<double>(allKb - firstKb);
}

}  // namespace

BENCHMARK(BM_PushReports)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// SPDX-License-Identifier: BSD-3-Clause
// BM_Sessions/N: N publishing sessions in one process, each a SafeDataPool, a SafeDataQueue,
// a RateControl and a KeldaMonitorLog, fed 25 frames a second by the benchmark's thread and
// reporting to a log service on 127.0.0.1 that runs in a child process (so its threads and
// descriptors are not counted) and answers slowly, a byte every 20 ms (about a second a reply),
// as a distant service would: reports stay in flight for a while. Real time: the run lasts
// SESSIONS_BENCH_SECONDS (default 65, so the monitors' 60 s heartbeat falls inside it).
//
// Counters: cpu_pct_of_core (the process's CPU time over the run, less what the sampling
// itself takes), rss_kb_per_session, threads_per_session and fds_per_session (the highest
// count seen, sampled five times a second, less the count before the sessions and less what
// the process keeps once they are gone), threads_shared and fds_shared (what stays after the
// sessions are gone: the process's report transfer loop, made at the first report and kept),
// rss_growth_kb, threads_growth and fds_growth (end of the run against 10 s into it),
// rss_growth_after_beat_kb in runs longer than 70 s (end against 70 s, after the first
// heartbeat), and the process's threads and descriptors before the sessions, at the peak and
// after they are gone.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <rate_control/rate_control.h>

#include "monitor/support/http_test_server.h"

namespace {

constexpr int kFrameBytes = 4096;
constexpr int kPoolFrames = 32;
constexpr int kQueueFrames = 100;
constexpr auto kFrameInterval = std::chrono::milliseconds(40);  // 25 fps
constexpr int kGrowthStartSeconds = 10;
// A few seconds after the monitors' first heartbeat (60 s) and its replies: from here on every
// thread has done each kind of work once.
constexpr int kSteadyStartSeconds = 70;
constexpr int kSamplesPerSecond = 5;

int RunSeconds() {
  const char* text = std::getenv("SESSIONS_BENCH_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 65;
}

long ResidentKb() {
  long pages = 0;
  long resident = 0;
  if (FILE* statm = fopen("/proc/self/statm", "r")) {
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(statm);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long EntriesOf(const char* directory) {
  long count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    (void)entry;
    ++count;
  }
  return count;
}
long Threads() { return EntriesOf("/proc/self/task"); }
long Descriptors() { return EntriesOf("/proc/self/fd"); }

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The log service, in a child process started before any thread of the benchmark.
class ChildLogService {
 public:
  ChildLogService() {
    int ports[2];
    if (pipe(ports) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      close(ports[0]);
      rc_test::HttpTestServer server;
      server.SetRecording(false);
      server.SetSegmentSize(1);
      const int port = server.port();
      if (write(ports[1], &port, sizeof(port)) != sizeof(port)) _exit(1);
      close(ports[1]);
      for (;;) pause();  // until the parent's SIGTERM
    }
    close(ports[1]);
    if (mPid > 0 && read(ports[0], &mPort, sizeof(mPort)) != sizeof(mPort)) mPort = 0;
    close(ports[0]);
  }
  ~ChildLogService() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(mPort) + "/login"; }
  bool running() const { return mPid > 0 && mPort > 0; }

 private:
  pid_t mPid = -1;
  int mPort = 0;
};

ChildLogService* gService = nullptr;

// One publishing session: the frame pool and send queue of its stream, the controller that
// watches the queue, and the monitor that reports on the stream.
class Session : public BufferState, public EnocoderRateController {
 public:
  Session(int index, const std::string& logUrl)
      : mPool(kPoolFrames, 0), mQueue(nullptr, 0.5f, 0.8f, kQueueFrames) {
    mParam.frame_rate = 25;
    mParam.bit_rate = 1200;
    mMonitor.SetLiveParam(mParam);
    const std::string extend = "{\"host\":\"" + logUrl + "\",\"uid\":\"" +
                               std::to_string(index) + "\"}";
    mMonitor.SetExtendParam(extend.c_str());
    mMonitor.SetResolution(1280, 720);
    mMonitor.AddReportLog("rtmp://127.0.0.1:1935/live/s" + std::to_string(index), kItem,
                          LOG_PUSH_STREAM_BEAT);
    mMonitor.StartLog(kItem);
    // The stream starts and is ready: two reports, as a publishing session sends them.
    EventParam event;
    event.mId = kItem;
    mMonitor.OnNotifyEvent(0, event);
    mMonitor.OnNotifyEvent(2, event);
    mRateControl.SetEncoder(this);
    mRateControl.SetBufferState(this);
    mRateControl.Start();
  }
  ~Session() override {
    mRateControl.Stop();
    mMonitor.StopAllLog();
  }

  // One frame: into the queue, and the oldest out again as a sender would take it.
  void Feed(std::vector<char>& payload, uint64_t ts) {
    const int type = ts % 50 == 0 ? KD_FRAME_I : KD_FRAME_P;
    SafeData* frame = mPool.GetSafeData(payload.data(), kFrameBytes, type, ts);
    if (frame != nullptr) mQueue.PushQueue(frame, ACTION_DROP_FAILD_RETURN);
    if (SafeData* sent = mQueue.ReadQueue(false)) sent->SelfRelease();
    EventParam traffic;
    traffic.mId = kItem;
    traffic.mContent = std::to_string(kFrameBytes);
    mMonitor.OnNotifyEvent(10, traffic);
  }

  int GetQueueDataSize() override { return mQueue.GetQueueSize(); }
  int GetMaxSize() override { return static_cast<int>(mQueue.GetMaxNum()); }
  int GetDelayMsInBuffer() override { return static_cast<int>(mQueue.GetQueueDataDuration()); }
  int GetBytesInBuffer() override { return mQueue.GetQueueDataSize(); }
  int GetKeyFrameInBuffer() override { return mQueue.GetKeyFrameCount(); }
  bool AdjustBitrate(int) override { return true; }
  void OnPushBufferInfo(PushBufferInfo) override {}

 private:
  static constexpr int kItem = 1;
  LivePushParam mParam;
  SafeDataPool mPool;
  SafeDataQueue mQueue;
  RateControl mRateControl;
  KeldaMonitorLog mMonitor;
};

struct Sample {
  long threads;
  long descriptors;
  long residentKb;
};

Sample TakeSample() { return {Threads(), Descriptors(), ResidentKb()}; }

void BM_Sessions(benchmark::State& state) {
  if (gService == nullptr || !gService->running()) {
    state.SkipWithError("the log service did not start");
    return;
  }
  const int count = static_cast<int>(state.range(0));
  const int seconds = RunSeconds();
  std::vector<char> payload(kFrameBytes, 'x');
  for (auto _ : state) {
    const Sample before = TakeSample();
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < count; ++i)
      sessions.push_back(std::make_unique<Session>(i, gService->Url()));

    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    Sample peak = TakeSample();
    Sample atGrowthStart = peak;
    Sample atSteadyStart = peak;
    auto nextFrame = start;
    const auto sampleInterval = std::chrono::milliseconds(1000 / kSamplesPerSecond);
    auto nextSample = start + sampleInterval;
    int sampled = 0;
    double samplingCpu = 0;
    uint64_t ts = 0;
    while (sampled < seconds * kSamplesPerSecond) {
      nextFrame += kFrameInterval;
      ts += 40;
      for (const auto& session : sessions) session->Feed(payload, ts);
      std::this_thread::sleep_until(nextFrame);
      if (std::chrono::steady_clock::now() < nextSample) continue;
      nextSample += sampleInterval;
      ++sampled;
      const double samplingStart = ThreadCpuSeconds();
      const Sample now = TakeSample();
      samplingCpu += ThreadCpuSeconds() - samplingStart;
      peak.threads = std::max(peak.threads, now.threads);
      peak.descriptors = std::max(peak.descriptors, now.descriptors);
      if (sampled == kGrowthStartSeconds * kSamplesPerSecond) atGrowthStart = now;
      if (sampled == kSteadyStartSeconds * kSamplesPerSecond) atSteadyStart = now;
    }
    const Sample end = TakeSample();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart - samplingCpu;
    sessions.clear();
    const Sample after = TakeSample();

    state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
    state.counters["rss_kb_per_session"] =
        static_cast<double>(end.residentKb - before.residentKb) / count;
    // What outlives the sessions is the process's, not theirs; it is reported on its own.
    const long sharedThreads = after.threads - before.threads;
    const long sharedDescriptors = after.descriptors - before.descriptors;
    state.counters["threads_per_session"] =
        static_cast<double>(peak.threads - before.threads - sharedThreads) / count;
    state.counters["fds_per_session"] =
        static_cast<double>(peak.descriptors - before.descriptors - sharedDescriptors) / count;
    state.counters["threads_shared"] = static_cast<double>(sharedThreads);
    state.counters["fds_shared"] = static_cast<double>(sharedDescriptors);
    state.counters["rss_growth_kb"] = static_cast<double>(end.residentKb - atGrowthStart.residentKb);
    if (seconds > kSteadyStartSeconds) {
      state.counters["rss_growth_after_beat_kb"] =
          static_cast<double>(end.residentKb - atSteadyStart.residentKb);
    }
    state.counters["threads_growth"] = static_cast<double>(end.threads - atGrowthStart.threads);
    state.counters["fds_growth"] = static_cast<double>(end.descriptors - atGrowthStart.descriptors);
    state.counters["threads_before"] = static_cast<double>(before.threads);
    state.counters["threads_peak"] = static_cast<double>(peak.threads);
    state.counters["threads_after"] = static_cast<double>(after.threads);
    state.counters["fds_before"] = static_cast<double>(before.descriptors);
    state.counters["fds_peak"] = static_cast<double>(peak.descriptors);
    state.counters["fds_after"] = static_cast<double>(after.descriptors);
  }
}

}  // namespace

BENCHMARK(BM_Sessions)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  ChildLogService service;  // forked before the benchmark makes any thread
  gService = &service;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gService = nullptr;
  return 0;
}

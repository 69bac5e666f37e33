// SPDX-License-Identifier: BSD-3-Clause
// BM_PostDispatch: messages per second from Post on the benchmark's thread to OnMessage on
// one message thread. BM_DelayedPostLatency: how late a delayed post is dispatched after its
// due time on the real clock (median and 99th percentile, microseconds). BM_TimerTicks: a
// handler that re-posts its own timer, as a periodic tick does, with the heap allocations per
// tick in steady state (allocs_per_tick, counted by the benchmark), which must be 0.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <rate_control/rate_control.h>

#include "support/allocation_counter.h"

namespace {

// Counts dispatched messages and lets the poster wait for a number of them.
class CountingHandler : public kelda::MessageHandler {
 public:
  void OnMessage(kelda::Message*) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (++mCount == mTarget) mReached.notify_one();
  }
  void ExpectAndWait(uint64_t target) {
    std::unique_lock<std::mutex> lock(mMutex);
    mTarget = target;
    mReached.wait(lock, [&] { return mCount >= mTarget; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mReached;
  uint64_t mCount = 0;
  uint64_t mTarget = 0;
};

// Records the lateness of each dispatch against the due time it was posted with.
class LatencyHandler : public kelda::MessageHandler {
 public:
  void OnMessage(kelda::Message*) override {
    const uint64_t now = kelda::ClockNowUs();
    std::lock_guard<std::mutex> lock(mMutex);
    mLatenciesUs.push_back(static_cast<double>(now - mDueUs));
    mDone = true;
    mDispatched.notify_one();
  }
  void PostAndWait(kelda::Thread* thread, int delayMs) {
    std::unique_lock<std::mutex> lock(mMutex);
    mDone = false;
    mDueUs = kelda::ClockNowUs() + static_cast<uint64_t>(delayMs) * 1000;
    thread->PostDelayed(delayMs, this, 0);
    mDispatched.wait(lock, [&] { return mDone; });
  }
  std::vector<double> Latencies() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLatenciesUs;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mDispatched;
  uint64_t mDueUs = 0;
  bool mDone = false;
  std::vector<double> mLatenciesUs;
};

// Re-posts its own timer (due at once) from its handler until the number asked for has run.
class PeriodicHandler : public kelda::MessageHandler {
 public:
  explicit PeriodicHandler(kelda::Thread* thread) : mThread(thread) {}
  void OnMessage(kelda::Message*) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (++mTicks < mTarget) {
        mThread->PostDelayed(0, this, 0);
        return;
      }
    }
    mReached.notify_one();
  }
  void RunTicks(uint64_t ticks) {
    std::unique_lock<std::mutex> lock(mMutex);
    mTarget = mTicks + ticks;
    mThread->PostDelayed(0, this, 0);
    mReached.wait(lock, [&] { return mTicks >= mTarget; });
  }

 private:
  kelda::Thread* mThread;
  std::mutex mMutex;
  std::condition_variable mReached;
  uint64_t mTicks = 0;
  uint64_t mTarget = 0;
};

double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + index, values.end());
  return values[index];
}

void BM_PostDispatch(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  CountingHandler handler;
  kelda::Thread thread;
  thread.Start();
  thread.Restart();
  uint64_t posted = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) thread.Post(&handler, 0);
    posted += static_cast<uint64_t>(batch);
    handler.ExpectAndWait(posted);
  }
  thread.Stop();
  state.SetItemsProcessed(static_cast<int64_t>(posted));
}
BENCHMARK(BM_PostDispatch)->Arg(1)->Arg(1000)->UseRealTime();

void BM_DelayedPostLatency(benchmark::State& state) {
  const int delayMs = static_cast<int>(state.range(0));
  LatencyHandler handler;
  kelda::Thread thread;
  thread.Start();
  thread.Restart();
  for (auto _ : state) handler.PostAndWait(&thread, delayMs);
  thread.Stop();
  const std::vector<double> latencies = handler.Latencies();
  state.counters["median_us"] = Percentile(latencies, 0.5);
  state.counters["p99_us"] = Percentile(latencies, 0.99);
}
BENCHMARK(BM_DelayedPostLatency)->Arg(1)->Arg(10)->Iterations(300)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_TimerTicks(benchmark::State& state) {
  constexpr uint64_t kTicksPerIteration = 1000;
  kelda::Thread thread;
  thread.Start();
  thread.Restart();
  PeriodicHandler handler(&thread);
  handler.RunTicks(kTicksPerIteration);  // first use of the thread's queues
  const uint64_t allocationsBefore = bench::Allocations();
  uint64_t ticks = 0;
  for (auto _ : state) {
    handler.RunTicks(kTicksPerIteration);
    ticks += kTicksPerIteration;
  }
  const uint64_t allocations = bench::Allocations() - allocationsBefore;
  thread.Stop();
  state.SetItemsProcessed(static_cast<int64_t>(ticks));
  state.counters["allocs_per_tick"] =
      ticks > 0 ? static_cast<double>(allocations) / static_cast<double>(ticks) : 0;
}
BENCHMARK(BM_TimerTicks)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

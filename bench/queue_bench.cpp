// SPDX-License-Identifier: BSD-3-Clause
// Frame transfer between a producer and a consumer thread through a SafeDataPool and a
// SafeDataQueue, against a plain mutex + condition variable + std::deque of shared vectors;
// heap allocations per frame in steady state; the cost of a GOP drop on a full queue.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rate_control/buffers/safe_data_pool.h"
#include "rate_control/buffers/safe_data_queue.h"
#include "support/allocation_counter.h"

namespace {

constexpr int kQueueFrames = 32;
// Enough for a full queue plus the frames the two threads hold.
constexpr int kPoolFrames = 2 * kQueueFrames;
constexpr int kStopType = KD_FRAME_KEEP_0;

using bench::Allocations;

void ReportTransfer(benchmark::State& state, uint64_t allocations, int frameSize) {
  const auto frames = static_cast<int64_t>(state.iterations());
  state.SetItemsProcessed(frames);
  state.SetBytesProcessed(frames * frameSize);
  state.counters["allocs_per_frame"] =
      frames > 0 ? static_cast<double>(allocations) / static_cast<double>(frames) : 0.0;
}

// Gives every pooled frame its buffer and the queue its list nodes, as a running stream has.
void WarmUp(SafeDataPool& pool, SafeDataQueue& queue, std::vector<char>& payload) {
  const int size = static_cast<int>(payload.size());
  std::vector<SafeData*> frames;
  for (int i = 0; i < kPoolFrames; ++i) {
    frames.push_back(pool.GetSafeData(payload.data(), size, KD_FRAME_P, 0));
  }
  for (int i = 0; i < kQueueFrames; ++i) queue.PushQueue(frames[i], ACTION_DROP_FAILD_WAIT);
  for (int i = kQueueFrames; i < kPoolFrames; ++i) frames[i]->SelfRelease();
  while (SafeData* frame = queue.ReadQueue(false)) frame->SelfRelease();
}

void BM_SafeDataQueueTransfer(benchmark::State& state) {
  const int frameSize = static_cast<int>(state.range(0));
  std::vector<char> payload(static_cast<size_t>(frameSize), 'x');
  SafeDataPool pool(kPoolFrames, 0);
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, kQueueFrames);
  WarmUp(pool, queue, payload);
  std::thread consumer([&queue] {
    for (;;) {
      SafeData* frame = queue.ReadQueue(true);
      if (frame == nullptr) continue;
      const bool stop = frame->mType == kStopType;
      frame->SelfRelease();
      if (stop) return;
    }
  });
  const uint64_t before = Allocations();
  for (auto _ : state) {
    SafeData* frame = pool.GetSafeData(payload.data(), frameSize, KD_FRAME_P, 0);
    queue.PushQueue(frame, ACTION_DROP_FAILD_WAIT);
  }
  queue.PushQueue(pool.GetSafeData(payload.data(), 0, kStopType, 0), ACTION_DROP_FAILD_WAIT);
  consumer.join();
  ReportTransfer(state, Allocations() - before, frameSize);
}

// The baseline: what a queue written without a pool typically looks like.
class DequeQueue {
 public:
  using Frame = std::shared_ptr<std::vector<char>>;

  void Push(Frame frame) {
    std::unique_lock<std::mutex> lock(mMutex);
    mNotFull.wait(lock, [this] { return mFrames.size() < kQueueFrames; });
    mFrames.push_back(std::move(frame));
    mNotEmpty.notify_one();
  }

  Frame Pop() {
    std::unique_lock<std::mutex> lock(mMutex);
    mNotEmpty.wait(lock, [this] { return !mFrames.empty(); });
    Frame frame = std::move(mFrames.front());
    mFrames.pop_front();
    mNotFull.notify_one();
    return frame;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mNotEmpty;
  std::condition_variable mNotFull;
  std::deque<Frame> mFrames;
};

void BM_DequeTransfer(benchmark::State& state) {
  const int frameSize = static_cast<int>(state.range(0));
  std::vector<char> payload(static_cast<size_t>(frameSize), 'x');
  DequeQueue queue;
  std::thread consumer([&queue] {
    while (queue.Pop() != nullptr) {
    }
  });
  const uint64_t before = Allocations();
  for (auto _ : state) {
    queue.Push(std::make_shared<std::vector<char>>(payload.begin(), payload.end()));
  }
  queue.Push(nullptr);
  consumer.join();
  ReportTransfer(state, Allocations() - before, frameSize);
}

// One push into a full queue of 300 frames (ten groups of an I and 29 P frames) under
// DROP_GOPS: everything before the newest key frame goes.
void BM_DropGops(benchmark::State& state) {
  constexpr int kFrames = 300;
  constexpr int kGop = 30;
  char payload[16] = {};
  SafeDataPool pool(kFrames + 1, 0);
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, kFrames);
  queue.SetFrameDropType(DROP_GOPS);
  int removed = 0;
  for (auto _ : state) {
    queue.Reset(true);
    for (int i = 0; i < kFrames; ++i) {
      const int type = i % kGop == 0 ? KD_FRAME_I : KD_FRAME_P;
      queue.PushQueue(pool.GetSafeData(payload, sizeof payload, type, i), ACTION_DROP_FAILD_RETURN);
    }
    SafeData* frame = pool.GetSafeData(payload, sizeof payload, KD_FRAME_P, kFrames);
    const auto start = std::chrono::steady_clock::now();
    queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    removed = queue.GetFrameDropCount();
  }
  state.counters["frames_removed"] = removed;
}

}  // namespace

BENCHMARK(BM_SafeDataQueueTransfer)->Arg(1024)->Arg(100 * 1024)->UseRealTime();
BENCHMARK(BM_DequeTransfer)->Arg(1024)->Arg(100 * 1024)->UseRealTime();
BENCHMARK(BM_DropGops)->UseManualTime();

BENCHMARK_MAIN();

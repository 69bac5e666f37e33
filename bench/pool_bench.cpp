// SPDX-License-Identifier: BSD-3-Clause
// The cost of drawing a frame from a SafeDataPool and giving it back, and the heap
// allocations of that cycle once every buffer has its size (there must be none).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "rate_control/buffers/safe_data_pool.h"
#include "rate_control/buffers/safe_data_queue.h"
#include "support/allocation_counter.h"

namespace {

constexpr int kPoolFrames = 16;

void BM_PoolCycle(benchmark::State& state) {
  const int frameSize = static_cast<int>(state.range(0));
  std::vector<char> payload(static_cast<size_t>(frameSize), 'x');
  SafeDataPool pool(kPoolFrames, 0);
  // Every pooled frame gets a buffer of the frame size first, as in a running stream.
  std::vector<SafeData*> frames;
  for (int i = 0; i < kPoolFrames; ++i)
    frames.push_back(pool.GetSafeData(payload.data(), frameSize, KD_FRAME_P, 0));
  for (SafeData* frame : frames) frame->SelfRelease();

  const uint64_t before = bench::Allocations();
  uint64_t ts = 0;
  for (auto _ : state) {
    SafeData* frame = pool.GetSafeData(payload.data(), frameSize, KD_FRAME_P, ++ts);
    benchmark::DoNotOptimize(frame);
    frame->SelfRelease();
  }
  const uint64_t allocations = bench::Allocations() - before;
  const auto cycles = static_cast<int64_t>(state.iterations());
  state.SetItemsProcessed(cycles);
  state.SetBytesProcessed(cycles * frameSize);
  state.counters["allocs_per_cycle"] =
      cycles > 0 ? static_cast<double>(allocations) / static_cast<double>(cycles) : 0.0;
}

}  // namespace

BENCHMARK(BM_PoolCycle)->Arg(1024)->Arg(100 * 1024);

BENCHMARK_MAIN();

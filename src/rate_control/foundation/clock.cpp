// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/clock.h"

#include <atomic>
#include <chrono>
#include <ctime>

#include "rate_control/foundation/message_thread.h"

namespace kelda {

namespace {

// The installed ManualClock's state. gManual is written last on install and first on
// removal, so a reader that sees it set sees the rest.
std::atomic<bool> gManual{false};
std::atomic<uint64_t> gVirtualNowUs{0};
std::atomic<uint64_t> gVirtualStartUs{0};
std::atomic<int64_t> gCalendarStartSeconds{0};

uint64_t MonotonicNowUs() {
  const auto sinceOrigin = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceOrigin).count());
}

}  // namespace

uint64_t ClockNowUs() { return gManual.load() ? gVirtualNowUs.load() : MonotonicNowUs(); }

uint64_t ClockNowMs() { return ClockNowUs() / 1000ULL; }

int64_t ClockCalendarSeconds() {
  if (!gManual.load()) return static_cast<int64_t>(time(nullptr));
  const uint64_t elapsedUs = gVirtualNowUs.load() - gVirtualStartUs.load();
  return gCalendarStartSeconds.load() + static_cast<int64_t>(elapsedUs / 1000000ULL);
}

bool ClockIsManual() { return gManual.load(); }

ManualClock::ManualClock(uint64_t startMs)
    : mPreviousManual(gManual.load()),
      mPreviousNowUs(gVirtualNowUs.load()),
      mPreviousStartUs(gVirtualStartUs.load()),
      mPreviousCalendarStart(gCalendarStartSeconds.load()) {
  gCalendarStartSeconds.store(ClockCalendarSeconds());
  gVirtualNowUs.store(startMs * 1000ULL);
  gVirtualStartUs.store(startMs * 1000ULL);
  gManual.store(true);
  Thread::WakeAll();
}

ManualClock::~ManualClock() {
  gManual.store(false);
  gVirtualNowUs.store(mPreviousNowUs);
  gVirtualStartUs.store(mPreviousStartUs);
  gCalendarStartSeconds.store(mPreviousCalendarStart);
  gManual.store(mPreviousManual);
  Thread::WakeAll();
}

uint64_t ManualClock::NowMs() const { return gVirtualNowUs.load() / 1000ULL; }

void ManualClock::Advance(uint64_t ms) {
  const uint64_t targetUs = gVirtualNowUs.load() + ms * 1000ULL;
  Thread::WaitUntilAllIdle();
  uint64_t dueUs = 0;
  while (Thread::EarliestDueAfterUs(gVirtualNowUs.load(), &dueUs) && dueUs <= targetUs) {
    MoveTo(dueUs);
  }
  MoveTo(targetUs);
}

void ManualClock::MoveTo(uint64_t nowUs) {
  gVirtualNowUs.store(nowUs);
  Thread::WakeAll();
  Thread::WaitUntilAllIdle();
}

}  // namespace kelda

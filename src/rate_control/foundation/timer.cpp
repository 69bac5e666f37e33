// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/timer.h"

#include <new>

#include "rate_control/foundation/internal/run_or_drop.h"

namespace {

constexpr uint32_t kTick = 0;

}  // namespace

// If the allocation fails the pointer is null and the methods below do nothing.
Timer::Timer(int intervalMs) : mTimerThread(new (std::nothrow) TimerThread(intervalMs)) {}

Timer::~Timer() = default;

void Timer::SetSelectorMethod(const std::function<void()>& method) {
  if (mTimerThread != nullptr) mTimerThread->SetSelectorMethod(method);
}

void Timer::SetTimeInterval(int ms) {
  if (mTimerThread != nullptr) mTimerThread->SetTimeInterval(ms);
}

void Timer::Start() {
  if (mTimerThread != nullptr) mTimerThread->Start();
}

void Timer::Stop() {
  if (mTimerThread != nullptr) mTimerThread->Stop();
}

Timer::TimerThread::TimerThread(int intervalMs)
    : mTimeInterval(intervalMs), mRunning(false), mThread(new (std::nothrow) kelda::Thread) {}

Timer::TimerThread::~TimerThread() {
  Stop();
  mThread.reset();
}

void Timer::TimerThread::SetSelectorMethod(const std::function<void()>& method) {
  // Copied before locking, so a slow or throwing copy neither holds up a tick nor disturbs the
  // current method.
  auto copy = std::make_shared<const std::function<void()>>(method);
  std::lock_guard<std::mutex> lock(mMethodMutex);
  mSelectorMethod = std::move(copy);
}

void Timer::TimerThread::SetTimeInterval(int ms) { mTimeInterval = ms; }

void Timer::TimerThread::Start() {
  // Set before the post, or the first tick could find it false and schedule no successor.
  mRunning = true;
  if (mThread == nullptr) return;
  if (!mThread->IsRunning()) mThread->Start();
  mThread->Restart();
  mThread->Post(this, kTick);
}

void Timer::TimerThread::Stop() {
  // Cleared first, so a callback in progress, even one that called Stop itself, posts no further
  // tick.
  mRunning = false;
  if (mThread == nullptr) return;
  // Stopping first means no tick in progress can schedule another after the clear.
  mThread->Stop();
  mThread->Clear(this);
}

Timer::TimerThread::Method Timer::TimerThread::CurrentMethod() {
  std::lock_guard<std::mutex> lock(mMethodMutex);
  // The returned pointer shares ownership, so the callable outlives a replacement made while it
  // runs.
  return mSelectorMethod;
}

void Timer::TimerThread::OnMessage(kelda::Message* msg) {
  if (msg->message_id == kTick) {
    const Method method = CurrentMethod();
    // A callback that throws loses its tick; the timer goes on.
    if (method != nullptr && *method) kelda::RunOrDrop("timer tick", *method);
    // The delay starts after the callback returns: at 100 ms with a 30 ms callback, calls begin
    // about 130 ms apart. An interval set by the callback already counts here.
    if (mRunning) mThread->PostDelayed(mTimeInterval, this, kTick);
  }
  delete msg->data;
  msg->data = nullptr;
}

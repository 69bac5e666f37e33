// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A periodic timer: calls a host callable on a message thread of its own, once at Start and
/// then each time the interval has elapsed after the previous call returned.
#ifndef RATE_CONTROL_FOUNDATION_TIMER_H
#define RATE_CONTROL_FOUNDATION_TIMER_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "rate_control/foundation/export.h"
#include "rate_control/foundation/message_thread.h"

/// Calls a host callable periodically on a thread of its own. Every member may be called from
/// any thread, the callback included.
class RATE_CONTROL_API Timer {
 public:
  /// Creates the timer and its thread, not started. The interval `intervalMs`, in milliseconds,
  /// goes to the delayed post unchanged (0 or less ticks again at once).
  explicit Timer(int intervalMs);
  /// Stops the timer (waiting for a call in progress) and frees its thread.
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  /// Replaces the callback with a copy of `method`; an empty one makes the ticks call nothing.
  void SetSelectorMethod(const std::function<void()>& method);
  /// Replaces the interval with `ms` milliseconds; it takes effect when the next tick is
  /// scheduled.
  void SetTimeInterval(int ms);
  /// Calls the callback at once on the timer's thread, then every interval after each call.
  /// Starting a running timer adds a second chain of ticks, until Stop.
  void Start();
  /// Ends the ticks: waits for a call in progress to finish; no call follows. Called from the
  /// callback itself it does not wait, and the callback in progress is the last one.
  void Stop();

  /// The handler that receives the timer's ticks (message id 0) and holds its state.
  class TimerThread : public kelda::MessageHandler {
   public:
    /// A stopped handler with its own message thread, ticking every `intervalMs` milliseconds
    /// once started.
    explicit TimerThread(int intervalMs);
    /// Stops the ticks and frees the thread.
    ~TimerThread() override;
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    /// As Timer::SetSelectorMethod.
    void SetSelectorMethod(const std::function<void()>& method);
    /// As Timer::SetTimeInterval.
    void SetTimeInterval(int ms);
    /// As Timer::Start.
    void Start();
    /// As Timer::Stop.
    void Stop();
    /// Tick 0: calls the callback, then schedules the next tick while the timer runs.
    void OnMessage(kelda::Message* msg) override;

   private:
    using Method = std::shared_ptr<const std::function<void()>>;
    Method CurrentMethod();

    std::atomic<int> mTimeInterval;
    std::atomic<bool> mRunning;
    /// Swapped under mMethodMutex and called outside it, so a callback may replace itself.
    Method mSelectorMethod;
    std::mutex mMethodMutex;
    std::unique_ptr<kelda::Thread> mThread;  // null if it could not be made
  };

 private:
  std::unique_ptr<TimerThread> mTimerThread;  // null if it could not be made
};

#endif  // RATE_CONTROL_FOUNDATION_TIMER_H

// SPDX-License-Identifier: BSD-3-Clause
// Test helpers for message threads: a payload that counts its deletion and a handler that
// records what it receives.
#ifndef RC_TESTS_FOUNDATION_MESSAGE_RECORDER_H
#define RC_TESTS_FOUNDATION_MESSAGE_RECORDER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <rate_control/rate_control.h>

namespace rc_test {

struct CountedData : kelda::MessageData {
  explicit CountedData(std::atomic<int>* deletions, int value = 0)
      : deletions(deletions), value(value) {}
  ~CountedData() override { ++*deletions; }
  std::atomic<int>* deletions;
  int value;
};

struct Received {
  uint32_t id;
  int value;      // CountedData::value, or -1 without data
  uint64_t atMs;  // kelda::ClockNowMs() at dispatch
  std::thread::id thread;
};

class RecordingHandler : public kelda::MessageHandler {
 public:
  // Runs on the dispatching thread after the message has been recorded and its data deleted.
  std::function<void(const kelda::Message&)> then;

  void OnMessage(kelda::Message* msg) override {
    auto* data = static_cast<CountedData*>(msg->data);
    const int value = data != nullptr ? data->value : -1;
    delete data;
    msg->data = nullptr;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mReceived.push_back({msg->message_id, value, kelda::ClockNowMs(), std::this_thread::get_id()});
    }
    mChanged.notify_all();
    if (then) then(*msg);
  }

  std::vector<Received> All() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceived;
  }

  std::vector<uint32_t> Ids() const {
    std::vector<uint32_t> ids;
    for (const Received& r : All()) ids.push_back(r.id);
    return ids;
  }

  // Waits (real time, bounded) until `count` messages have arrived.
  bool WaitForCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, limit, [&] { return mReceived.size() >= count; });
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Received> mReceived;
};

// A started thread, stopped and freed at the end of the test.
struct RunningThread {
  RunningThread() {
    thread.Start();
    thread.Restart();
  }
  kelda::Thread thread;
};

}  // namespace rc_test

#endif  // RC_TESTS_FOUNDATION_MESSAGE_RECORDER_H

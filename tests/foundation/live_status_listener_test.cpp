// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <rate_control/rate_control.h>

namespace {

// Checks that events reported from other threads reach one delegate, in order, one at a time and
// on the listener's own thread. A test calls NotifyEvent, the listener's thread calls the
// delegate, and Consumer stores a copy under its mutex and wakes WaitForCount. Delivery is
// asynchronous, so a test must wait for the expected count before it looks at the results.
struct Delivered {
  int event;
  int id;
  std::string text;
  std::string content;
  std::thread::id thread;
};

// A consumer that records what it is handed and checks that calls never overlap.
class Consumer {
 public:
  // The delegate keeps a pointer to this consumer, which must therefore outlive the listener. The
  // tests declare the consumer first, so the listener is destroyed first.
  LiveStatusListenerImpl::NotifyDelegate Delegate() {
    return [this](int event, const EventParam& param) {
      // exchange returns the old value: true means that another call has not left yet.
      EXPECT_FALSE(mInside.exchange(true));
      {
        std::lock_guard<std::mutex> lock(mMutex);
        mDelivered.push_back(
            {event, param.mId, param.mText, param.mContent, std::this_thread::get_id()});
      }
      mChanged.notify_all();
      mInside = false;
    };
  }

  // Gives up after five seconds and returns false, so a lost event fails the test instead of
  // hanging it. Events that came before the call count too.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(5),
                             [&] { return mDelivered.size() >= count; });
  }

  std::vector<Delivered> All() {
    // Returns a copy made under the lock, so the caller can read it while deliveries go on.
    std::lock_guard<std::mutex> lock(mMutex);
    return mDelivered;
  }

 private:
  std::atomic<bool> mInside{false};
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Delivered> mDelivered;
};

TEST(LiveStatusListenerTest, DeliversCopiesInOrderOnItsOwnThread) {
  Consumer consumer;
  LiveStatusListenerImpl listener(consumer.Delegate());
  LiveStatusListener& asInterface = listener;
  EventParam param;
  param.mId = 7;
  param.mText = "text";
  param.mContent = "rtmp://a/b";
  asInterface.NotifyEvent(100, param);
  param.mContent = "changed";  // after the call: the consumer sees the first value
  param.mId = 8;
  asInterface.NotifyEvent(101, param);
  // Must be an ASSERT: the checks below index two elements.
  ASSERT_TRUE(consumer.WaitForCount(2));

  const std::vector<Delivered> got = consumer.All();
  EXPECT_EQ(got[0].event, 100);
  EXPECT_EQ(got[0].id, 7);
  EXPECT_EQ(got[0].text, "text");
  EXPECT_EQ(got[0].content, "rtmp://a/b");
  EXPECT_EQ(got[1].event, 101);
  EXPECT_EQ(got[1].id, 8);
  EXPECT_EQ(got[1].content, "changed");
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
}

TEST(LiveStatusListenerTest, EventsOfManyReportersArriveOneAtATimeInEachReportersOrder) {
  Consumer consumer;
  LiveStatusListenerImpl listener(consumer.Delegate());
  constexpr int kReporters = 4;
  constexpr int kEach = 100;
  std::vector<std::thread> reporters;
  for (int r = 0; r < kReporters; ++r) {
    // The reporter's number travels as the event and its running count as mId. r is captured by
    // value because the loop changes it.
    reporters.emplace_back([&, r] {
      EventParam param;
      for (int i = 0; i < kEach; ++i) {
        param.mId = i;
        listener.NotifyEvent(r, param);
      }
    });
  }
  for (std::thread& reporter : reporters) reporter.join();
  ASSERT_TRUE(consumer.WaitForCount(kReporters * kEach));

  std::vector<int> next(kReporters, 0);
  // next holds the id due from each reporter. The sequence 0/0, 2/0, 0/1 (reporter/id) passes,
  // while a lost, doubled or swapped event fails.
  for (const Delivered& d : consumer.All()) EXPECT_EQ(d.id, next[d.event]++);
}

TEST(LiveStatusListenerTest, EmptyDelegateDiscardsEvents) {
  LiveStatusListenerImpl listener(nullptr);
  EventParam param;
  param.mContent = std::string(1000, 'x');  // would leak visibly if not freed
  for (int i = 0; i < 10; ++i) listener.NotifyEvent(i, param);
}

// An event reported just before destruction is delivered before the destructor returns or
// not at all; its data is freed either way (the sanitizer build checks the leak).
TEST(LiveStatusListenerTest, NothingIsDeliveredAfterDestruction) {
  // The outcome depends on timing, so the race between queued events and destruction is run 20
  // times.
  for (int round = 0; round < 20; ++round) {
    // Both live outside the inner block because the callback refers to them until the listener is
    // gone.
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    {
      LiveStatusListenerImpl listener([&](int, const EventParam&) {
        if (destroyed) ++late;
      });
      EventParam param;
      param.mContent = "last words";
      for (int i = 0; i < 50; ++i) listener.NotifyEvent(i, param);
    }
    destroyed = true;
    // Gives a straggling call time to show up before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(late, 0);
  }
}

}  // namespace

// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/message_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>

#include "rate_control/foundation/internal/run_or_drop.h"
#include "rate_control/foundation/clock.h"

namespace kelda {

namespace {

// Every Thread of the process, for ManualClock and for handlers that go away.
struct Registry {
  std::mutex mutex;
  std::condition_variable idle;  // a thread ran out of due messages
  std::vector<Thread*> threads;
  // Bumped by every accepted post and start: a scan that saw it unchanged saw a still world.
  std::atomic<uint64_t> activity{0};
};

// Never destroyed: threads of static objects may outlive every other static.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

thread_local Thread* tCurrentThread = nullptr;

void DeleteAll(const std::vector<MessageData*>& data) {
  for (MessageData* item : data) delete item;
}

// Adds `data` to what the caller deletes later; short of memory it is deleted at once.
void Collect(std::vector<MessageData*>* into, MessageData* data) {
  try {
    into->push_back(data);
  } catch (const std::bad_alloc&) {
    delete data;
  }
}

bool Matches(const Message& msg, MessageHandler* h, uint32_t id) {
  return msg.handler == h && (id == Thread::kAnyId || msg.message_id == id);
}

using DelayedStore = std::multimap<uint64_t, Message>;

// Moves the delayed messages due at `nowUs` behind the ready ones; a freed timer node becomes
// the spare when there is none. Short of memory the rest stay in the store.
void MoveDue(std::deque<Message>& ready, DelayedStore& delayed, DelayedStore::node_type& spare,
             uint64_t nowUs) {
  while (!delayed.empty() && delayed.begin()->first <= nowUs) {
    try {
      ready.push_back(delayed.begin()->second);
    } catch (const std::bad_alloc&) {
      return;
    }
    DelayedStore::node_type node = delayed.extract(delayed.begin());
    if (spare.empty()) spare = std::move(node);
  }
}

}  // namespace

MessageData::~MessageData() = default;

MessageHandler::~MessageHandler() {
  std::vector<MessageData*> removed;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (Thread* thread : registry.threads) {
      for (MessageData* data : thread->TakeMessages(this, Thread::kAnyId))
        Collect(&removed, data);
    }
  }
  DeleteAll(removed);
}

Thread::Thread(void*) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.threads.push_back(this);
}

Thread::~Thread() {
  Stop();
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.threads.erase(std::find(registry.threads.begin(), registry.threads.end(), this));
  }
  std::vector<MessageData*> removed;
  for (const Message& msg : mReady) Collect(&removed, msg.data);
  for (const auto& entry : mDelayed) Collect(&removed, entry.second.data);
  DeleteAll(removed);
}

bool Thread::IsRunning() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLoopRunning;
}

bool Thread::Start() {
  if (tCurrentThread == this) {
    // Stopped from its own handler and started again before the loop ended: keep the loop.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mLoopActive) return false;
    mLoopActive = true;
    return true;
  }
  std::lock_guard<std::mutex> control(mControlMutex);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mLoopActive) return false;
  }
  JoinLoop();  // a loop asked to end from its own thread: wait for its last message
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mLoopActive = true;
    mLoopRunning = true;
    if (mSpareNode.empty()) {
      try {
        mSpareNode = mDelayed.extract(mDelayed.emplace(0, Message{nullptr, 0, nullptr, false}));
      } catch (const std::bad_alloc&) {
        // The first periodic re-post will allocate instead.
      }
    }
  }
  try {
    mSystemThread = std::thread(&Thread::Loop, this);
  } catch (const std::exception&) {  // std::system_error or std::bad_alloc
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mLoopActive = false;
      mLoopRunning = false;
    }
    NoteIdle();
    return false;
  }
  ++TheRegistry().activity;
  return true;
}

void Thread::Restart() {
  std::lock_guard<std::mutex> lock(mMutex);
  mQueueStopped = false;
}

void Thread::Stop() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mLoopActive = false;
    mQueueStopped = true;
  }
  mWake.notify_all();
  if (tCurrentThread == this) return;
  std::lock_guard<std::mutex> control(mControlMutex);
  JoinLoop();
}

void Thread::JoinLoop() {
  if (mSystemThread.joinable()) mSystemThread.join();
}

void Thread::Post(MessageHandler* h, uint32_t id, MessageData* data, bool time_sensitive) {
  Enqueue(Message{h, id, data, time_sensitive}, 0, false);
}

void Thread::PostDelayed(int delay_ms, MessageHandler* h, uint32_t id, MessageData* data) {
  const uint64_t delayUs = delay_ms > 0 ? static_cast<uint64_t>(delay_ms) * 1000ULL : 0;
  Enqueue(Message{h, id, data, false}, ClockNowUs() + delayUs, true);
}

void Thread::Enqueue(const Message& msg, uint64_t dueUs, bool delayed) {
  try {
    std::lock_guard<std::mutex> lock(mMutex);
    if (msg.handler != nullptr && !mQueueStopped) {
      if (delayed) {
        InsertDelayedLocked(dueUs, msg);
      } else {
        // Timers already due go first, as the loop would have queued them before this post.
        if (mReady.empty() && !mDelayed.empty())
          MoveDue(mReady, mDelayed, mSpareNode, ClockNowUs());
        mReady.push_back(msg);
      }
      ++TheRegistry().activity;
      mWake.notify_one();
      return;
    }
  } catch (const std::bad_alloc&) {
    delete msg.data;
    throw;
  }
  delete msg.data;
}

void Thread::InsertDelayedLocked(uint64_t dueUs, const Message& msg) {
  if (mSpareNode.empty()) {
    mDelayed.emplace(dueUs, msg);
    return;
  }
  mSpareNode.key() = dueUs;
  mSpareNode.mapped() = msg;
  mDelayed.insert(std::move(mSpareNode));
}

void Thread::KeepSpareNodeLocked(std::multimap<uint64_t, Message>::node_type node) {
  if (mSpareNode.empty()) mSpareNode = std::move(node);
}

void Thread::Clear(MessageHandler* h, uint32_t id) { DeleteAll(TakeMessages(h, id)); }

std::vector<MessageData*> Thread::TakeMessages(MessageHandler* h, uint32_t id) {
  std::vector<MessageData*> taken;
  std::lock_guard<std::mutex> lock(mMutex);
  for (auto it = mReady.begin(); it != mReady.end();) {
    if (Matches(*it, h, id)) {
      Collect(&taken, it->data);
      it = mReady.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = mDelayed.begin(); it != mDelayed.end();) {
    if (Matches(it->second, h, id)) {
      Collect(&taken, it->second.data);
      it = mDelayed.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

bool Thread::HasReadyMessageLocked(uint64_t nowUs) {
  if (mReady.empty()) return !mDelayed.empty() && mDelayed.begin()->first <= nowUs;
  MoveDue(mReady, mDelayed, mSpareNode, nowUs);  // one it cannot move is taken from the store
  return true;
}

Message Thread::TakeReadyLocked() {
  if (!mReady.empty()) {
    const Message msg = mReady.front();
    mReady.pop_front();
    return msg;
  }
  auto node = mDelayed.extract(mDelayed.begin());
  const Message msg = node.mapped();
  KeepSpareNodeLocked(std::move(node));
  return msg;
}

void Thread::Dispatch(Message* msg) {
  if (RunOrDrop("message", [msg] { msg->handler->OnMessage(msg); })) return;
  delete msg->data;
}

void Thread::Loop() {
  tCurrentThread = this;
  std::unique_lock<std::mutex> lock(mMutex);
  while (mLoopActive) {
    if (!HasReadyMessageLocked(ClockNowUs())) {
      lock.unlock();
      NoteIdle();
      lock.lock();
      WaitForWorkLocked(lock);
      continue;
    }
    Message msg = TakeReadyLocked();
    mDispatching = true;
    lock.unlock();
    Dispatch(&msg);
    lock.lock();
    mDispatching = false;
  }
  mLoopRunning = false;
  lock.unlock();
  NoteIdle();
}

void Thread::WaitForWorkLocked(std::unique_lock<std::mutex>& lock) {
  const uint64_t nowUs = ClockNowUs();
  if (!mLoopActive || HasReadyMessageLocked(nowUs)) return;
  // Virtual time moves only when ManualClock says so, and it wakes every thread then.
  if (ClockIsManual() || mDelayed.empty()) {
    mWake.wait(lock);
  } else {
    mWake.wait_for(lock, std::chrono::microseconds(mDelayed.begin()->first - nowUs));
  }
}

bool Thread::IsIdle() {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mLoopActive || (!mDispatching && !HasReadyMessageLocked(ClockNowUs()));
}

void Thread::Wake() {
  // Taking the lock orders the wake-up after a waiter's last look at the clock.
  std::lock_guard<std::mutex> lock(mMutex);
  mWake.notify_all();
}

bool Thread::EarliestDueAfterUs(uint64_t nowUs, uint64_t* dueUs) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  bool found = false;
  for (Thread* thread : registry.threads) {
    if (thread == tCurrentThread) continue;
    std::lock_guard<std::mutex> threadLock(thread->mMutex);
    if (!thread->mLoopActive) continue;
    auto next = thread->mDelayed.upper_bound(nowUs);
    if (next != thread->mDelayed.end() && (!found || next->first < *dueUs)) {
      *dueUs = next->first;
      found = true;
    }
  }
  return found;
}

void Thread::WakeAll() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (Thread* thread : registry.threads) thread->Wake();
}

void Thread::WaitUntilAllIdle() {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> lock(registry.mutex);
  for (;;) {
    const uint64_t activity = registry.activity.load();
    const bool idle = std::all_of(registry.threads.begin(), registry.threads.end(),
                                  [](Thread* thread) {
                                    return thread == tCurrentThread || thread->IsIdle();
                                  });
    if (!idle) {
      registry.idle.wait(lock);
    } else if (registry.activity.load() == activity) {
      return;
    }
  }
}

void Thread::NoteIdle() {
  if (!ClockIsManual()) return;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.idle.notify_all();
}

}  // namespace kelda

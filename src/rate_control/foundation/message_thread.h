// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Message threads: a system thread with a queue of messages, each dispatched to the
/// OnMessage of its handler on that thread, one at a time.
///
/// @code
/// kelda::Thread thread;           // created not running
/// thread.Start();
/// thread.Restart();               // accept posts again after an earlier Stop
/// thread.Post(&handler, 7);       // handler.OnMessage() runs on `thread`
/// thread.PostDelayed(1000, &handler, 8);
/// thread.Stop();                  // ends the loop and waits for it
/// @endcode
///
/// Delayed posts run on kelda::ClockNowUs(), so a kelda::ManualClock drives them in tests.
#ifndef RATE_CONTROL_FOUNDATION_MESSAGE_THREAD_H
#define RATE_CONTROL_FOUNDATION_MESSAGE_THREAD_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rate_control/foundation/export.h"

namespace kelda {

class ManualClock;
class MessageHandler;

/// Base of message payloads. Whoever removes a message from a queue deletes its data: the
/// handler in OnMessage, Clear, or the thread's destructor.
struct RATE_CONTROL_API MessageData {
  virtual ~MessageData();
};

/// One posted message: who handles it, its id and its payload.
struct Message {
  MessageHandler* handler;  ///< receives the message in OnMessage
  uint32_t message_id;      ///< the poster's id, told apart by the handler
  MessageData* data;   ///< owned by the handler once OnMessage is called: delete it, set null
  bool time_sensitive;  ///< carried only
};

/// Receives the messages posted to it, on the thread they were posted to.
class RATE_CONTROL_API MessageHandler {
 public:
  /// Removes this handler's pending messages from every message thread, deleting their data.
  virtual ~MessageHandler();
  /// Called on the thread the message was posted to. An exception that leaves it is logged at
  /// error level and the message dropped (its data deleted unless already set null); the
  /// thread goes on with the next message.
  virtual void OnMessage(Message* msg) = 0;
};

/// A system thread that runs a message loop: messages posted from any thread, at once or
/// after a delay, are handed to their handlers on this thread one at a time.
class RATE_CONTROL_API Thread {
 public:
  static constexpr uint32_t kAnyId = 0xFFFFFFFF;  ///< Clear: every id

  /// Created not running. The argument is accepted for compatibility and ignored.
  explicit Thread(void* socket_server = nullptr);
  /// Stops the loop and deletes the data of every message still queued. Must not run on the
  /// thread itself.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// True from Start until the loop has ended.
  bool IsRunning() const;
  /// Creates the system thread that runs the loop; messages already queued are dispatched.
  /// False when it is already running or the system thread could not be made (no memory
  /// included).
  bool Start();
  /// Lets the queue accept posts again after Stop.
  void Restart();
  /// Ends the loop after the message in dispatch, if any, and waits for the system thread to
  /// end. Until Restart, posts are refused (their data deleted). Messages still queued stay for a
  /// later Start. Called on the thread itself it only asks the loop to end, without waiting.
  void Stop();

  /// Queues a message for dispatch as soon as possible, after those posted before it. Any
  /// thread may post; takes ownership of `data`. A null handler is refused (data deleted).
  /// Out of memory, the data is deleted and std::bad_alloc reaches the caller. A delayed post
  /// from a handler re-posting its own periodic message needs no memory: the thread keeps the
  /// node of the last delayed message it dispatched for it.
  void Post(MessageHandler* h, uint32_t id, MessageData* data = nullptr,
            bool time_sensitive = false);
  /// Queues a message for dispatch no earlier than `delay_ms` milliseconds from now (a delay
  /// of 0 or less is due at once).
  void PostDelayed(int delay_ms, MessageHandler* h, uint32_t id, MessageData* data = nullptr);
  /// Removes the pending messages of `h` with `id` (every id with kAnyId), deleting their data.
  /// A message already in dispatch is not affected.
  void Clear(MessageHandler* h, uint32_t id = kAnyId);

 private:
  friend class ManualClock;
  friend class MessageHandler;

  void Loop();
  /// Sleeps until a post, a wake-up or (on real time) the next due time.
  void WaitForWorkLocked(std::unique_lock<std::mutex>& lock);
  /// True when a message is ready. With messages already queued, due delayed ones are moved
  /// behind them; with none, the earliest due one stays in the timer store and is dispatched
  /// from there, so a thread that only runs timers needs no queue storage for them. A due
  /// message that cannot be moved for want of memory is dispatched from the store too.
  bool HasReadyMessageLocked(uint64_t nowUs);
  /// The next ready message; HasReadyMessageLocked must have returned true.
  Message TakeReadyLocked();
  void InsertDelayedLocked(uint64_t dueUs, const Message& msg);
  void KeepSpareNodeLocked(std::multimap<uint64_t, Message>::node_type node);
  /// Runs the handler; whatever it throws is logged and the message dropped.
  static void Dispatch(Message* msg);
  bool IsIdle();
  /// Detaches the matching messages; the caller deletes their data outside the lock.
  std::vector<MessageData*> TakeMessages(MessageHandler* h, uint32_t id);
  /// Deletes the data when the queue refuses the message.
  void Enqueue(const Message& msg, uint64_t dueUs, bool delayed);
  void Wake();
  void JoinLoop();

  /// Hooks of ManualClock::Advance into every thread of the process. Threads whose loop is not
  /// running, and the calling thread's own, are left out.
  static bool EarliestDueAfterUs(uint64_t nowUs, uint64_t* dueUs);
  static void WakeAll();
  static void WaitUntilAllIdle();
  static void NoteIdle();

  std::mutex mControlMutex;  ///< serialises Start and Stop
  mutable std::mutex mMutex;  ///< guards everything below but the system thread
  std::condition_variable mWake;
  std::deque<Message> mReady;
  std::multimap<uint64_t, Message> mDelayed;  ///< by due time; equal times keep posting order
  std::multimap<uint64_t, Message>::node_type mSpareNode;  ///< reused by the next delayed post
  std::thread mSystemThread;
  bool mLoopActive = false;   ///< the loop runs and has not been asked to end
  bool mLoopRunning = false;  ///< the loop has not ended yet
  bool mQueueStopped = false;
  bool mDispatching = false;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_MESSAGE_THREAD_H

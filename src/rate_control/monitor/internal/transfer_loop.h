// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The one loop that runs every report transfer of the process: libcurl's multi interface on a
/// single thread of its own, started at the first transfer and kept for the life of the
/// process. However many requests are in flight, they cost no thread of their own, and a
/// round of the loop costs the sockets that are ready, not the number in flight. While a
/// transfer has been running for more than 200 ms (a slow service), a round that found data
/// waits 50 ms before the next one, so replies that trickle in are read in a few pieces, not a
/// wake-up per segment (reports are background traffic: no one waits for them); quick
/// transfers are never held up. Each transfer's connection is closed when it ends.
#ifndef RATE_CONTROL_MONITOR_INTERNAL_TRANSFER_LOOP_H
#define RATE_CONTROL_MONITOR_INTERNAL_TRANSFER_LOOP_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rate_control/foundation/platform/internal/socket_watcher.h"

namespace kelda {

/// Runs HTTP transfers on one shared thread with libcurl's multi interface.
class TransferLoop {
 public:
  /// Runs on the loop's thread when a transfer ends, with libcurl's result code and the easy
  /// handle (still valid; it is cleaned up right after).
  using Done = std::function<void(int result, void* easy)>;

  /// Sets libcurl (and the TLS library under it) up for the process, once: a monitor calls it
  /// when it is made, where a failure can still be logged, so no transfer ever sets it up.
  /// False when the set-up failed (out of memory); the next call tries again. Any thread.
  static bool SetUpLibcurl();

  /// The process's loop; SetUpLibcurl must have succeeded. Out of memory (no thread, no multi handle), std::bad_alloc reaches the
  /// caller, out of descriptors std::system_error; the next call tries again.
  static TransferLoop& Shared();

  /// Takes a configured easy handle (a CURL*) and runs it; `done` runs once when it ends,
  /// unless Cancel comes first. Returns the transfer's id, never reused. Any thread. Out of
  /// memory, std::bad_alloc reaches the caller, which keeps the handle.
  uint64_t Add(void* easy, Done done);
  /// Ends transfer `id` if it still runs and frees its handle. When Cancel returns, its done
  /// callback has either run to the end or will never run, and no callback of the handle runs
  /// any more. Any thread but the loop's own (a done callback must not cancel).
  void Cancel(uint64_t id);

 private:
  TransferLoop();
  ~TransferLoop() = delete;  ///< lives as long as the process

  void Run();
  /// One round: takes changes, waits for libcurl's sockets or timers, acts on what is ready.
  void RunRound(void* multi, int& running);
  /// Hands the loop the handles added and cancelled since its last round.
  void TakeChangesLocked();
  /// Removes and frees every handle whose transfer ended, running its done callback.
  void FinishDone();
  void Free(void* easy);
  struct Transfer;
  /// Runs the done callback of an ended transfer (an exception it throws is logged) and frees it.
  void Finish(Transfer& transfer, int result);
  /// libcurl's report of what to wait for on a socket (CURLMOPT_SOCKETFUNCTION).
  static int OnSocket(void* easy, int socket, int what, void* self, void* socketData);

  struct Transfer {
    uint64_t id;
    void* easy;
    Done done;
    std::chrono::steady_clock::time_point added;
  };
  /// True when the oldest running transfer has run long enough to count as slow.
  bool HasSlowTransfer() const;

  void* mMulti;  ///< used by the loop's thread only
  std::mutex mMutex;
  std::condition_variable mCancelsTaken;
  std::vector<Transfer> mAdded;     ///< guarded by mMutex
  /// A cancel waiting for the loop's next pass.
  struct CancelRequest {
    uint64_t id;
    CancelRequest* next;
  };
  CancelRequest* mCancelled = nullptr;  ///< guarded by mMutex; nodes on the cancellers' stacks
  uint64_t mNextId = 1;              ///< guarded by mMutex
  uint64_t mCancelsRequested = 0;    ///< guarded by mMutex
  uint64_t mCancelsHandled = 0;      ///< guarded by mMutex
  std::map<uint64_t, Transfer> mRunning;  ///< loop thread only
  std::map<void*, uint64_t> mIdOf;        ///< loop thread only: id of each running handle
  SocketWatcher mWatcher;  ///< libcurl's sockets; Watch and Wait on the loop thread only
  std::thread mThread;
};

}  // namespace kelda

#endif  // RATE_CONTROL_MONITOR_INTERNAL_TRANSFER_LOOP_H

// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/internal/transfer_loop.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

#include "rate_control/foundation/internal/run_or_drop.h"

namespace kelda {

namespace {
// The longest sleep between rounds; libcurl's own timers (time-outs) usually wake it sooner.
constexpr long kMaxWaitMs = 1000;
// Ready sockets taken per round; more are taken by the next round.
constexpr int kReadyPerRound = 64;
// How long a round that found sockets ready lets more data arrive before the next one, once a
// transfer has run long enough to count as slow.
constexpr int kRoundSpacingMs = 50;
constexpr auto kSlowTransfer = std::chrono::milliseconds(200);
}  // namespace

bool TransferLoop::SetUpLibcurl() {
  static std::mutex mutex;
  static bool setUp = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!setUp) setUp = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return setUp;
}

TransferLoop& TransferLoop::Shared() {
  // Never destroyed: monitors destroyed during exit may still cancel their transfers.
  static TransferLoop* const loop = new TransferLoop();
  return *loop;
}

TransferLoop::TransferLoop() {
  mMulti = curl_multi_init();
  if (mMulti == nullptr) throw std::bad_alloc();  // Shared() tries again at the next transfer
  curl_multi_setopt(static_cast<CURLM*>(mMulti), CURLMOPT_SOCKETFUNCTION, &TransferLoop::OnSocket);
  curl_multi_setopt(static_cast<CURLM*>(mMulti), CURLMOPT_SOCKETDATA, this);
  try {
    mThread = std::thread(&TransferLoop::Run, this);
  } catch (...) {
    curl_multi_cleanup(static_cast<CURLM*>(mMulti));
    throw;
  }
  mThread.detach();
}

uint64_t TransferLoop::Add(void* easy, Done done) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    id = mNextId++;
    mAdded.push_back({id, easy, std::move(done), std::chrono::steady_clock::now()});
  }
  mWatcher.Wake();
  return id;
}

void TransferLoop::Cancel(uint64_t id) {
  // The request lives on this stack until the loop has taken it: cancelling allocates
  // nothing, so it may run in a destructor while memory is short.
  CancelRequest request{id, nullptr};
  std::unique_lock<std::mutex> lock(mMutex);
  request.next = mCancelled;
  mCancelled = &request;
  const uint64_t ticket = ++mCancelsRequested;
  mWatcher.Wake();
  mCancelsTaken.wait(lock, [&] { return mCancelsHandled >= ticket; });
}

// libcurl names the sockets it waits on and for what; the watcher waits on exactly those and
// hands back the ready ones, so a round costs what happened, not the number of transfers.
int TransferLoop::OnSocket(void*, int socket, int what, void* self, void*) {
  SocketWatcher& watcher = static_cast<TransferLoop*>(self)->mWatcher;
  if (what == CURL_POLL_REMOVE) {
    watcher.Forget(socket);
    return 0;
  }
  // A socket the system will not watch fails the transfers on it.
  return watcher.Watch(socket, (what & CURL_POLL_IN) != 0, (what & CURL_POLL_OUT) != 0) ? 0 : -1;
}

void TransferLoop::Run() {
  CURLM* multi = static_cast<CURLM*>(mMulti);
  int running = 0;
  // Out of memory a round is given up and the next one starts; the loop itself never ends.
  for (;;) RunOrDrop("report transfers", [&] { RunRound(multi, running); });
}

void TransferLoop::RunRound(void* handle, int& running) {
  CURLM* multi = static_cast<CURLM*>(handle);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    TakeChangesLocked();
  }
  // Due timers first: they start new transfers and end timed-out ones.
  long waitMs = -1;
  curl_multi_timeout(multi, &waitMs);
  if (waitMs == 0) {
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    FinishDone();
    return;
  }
  if (waitMs < 0 || waitMs > kMaxWaitMs) waitMs = kMaxWaitMs;
  // Also returns at Wake (Add, Cancel).
  SocketWatcher::Ready ready[kReadyPerRound];
  const int count = mWatcher.Wait(static_cast<int>(waitMs), ready, kReadyPerRound);
  for (int i = 0; i < count; ++i) {
    int flags = 0;
    if (ready[i].readable) flags |= CURL_CSELECT_IN;
    if (ready[i].writable) flags |= CURL_CSELECT_OUT;
    if (ready[i].failed) flags |= CURL_CSELECT_ERR;
    curl_multi_socket_action(multi, ready[i].fd, flags, &running);
  }
  FinishDone();
  // Reports are background traffic: letting data gather for a moment means a reply that
  // trickles in from a slow service is read in a few pieces, not a wake-up per segment, which
  // is most of what such a transfer costs. A full round goes on at once; Add and Cancel still
  // wake the loop.
  if (count > 0 && count < kReadyPerRound && HasSlowTransfer()) mWatcher.Pause(kRoundSpacingMs);
}

bool TransferLoop::HasSlowTransfer() const {
  // Ids grow with time: the first running transfer is the oldest.
  return !mRunning.empty() &&
         std::chrono::steady_clock::now() - mRunning.begin()->second.added > kSlowTransfer;
}

void TransferLoop::TakeChangesLocked() {
  CURLM* multi = static_cast<CURLM*>(mMulti);
  for (Transfer& added : mAdded) {
    // A handle the multi refuses ends at once, as a transfer that could not start.
    if (curl_multi_add_handle(multi, static_cast<CURL*>(added.easy)) != CURLM_OK) {
      Finish(added, CURLE_FAILED_INIT);
      continue;
    }
    try {
      mIdOf.emplace(added.easy, added.id);
      mRunning.emplace(added.id, std::move(added));
    } catch (const std::bad_alloc&) {
      mIdOf.erase(added.easy);
      Finish(added, CURLE_OUT_OF_MEMORY);
    }
  }
  mAdded.clear();
  for (const CancelRequest* request = mCancelled; request != nullptr; request = request->next) {
    const auto found = mRunning.find(request->id);
    if (found == mRunning.end()) continue;
    mIdOf.erase(found->second.easy);
    Free(found->second.easy);
    mRunning.erase(found);
  }
  mCancelled = nullptr;
  // Done callbacks run only between these passes, so none of a cancelled transfer is running.
  if (mCancelsHandled != mCancelsRequested) {
    mCancelsHandled = mCancelsRequested;
    mCancelsTaken.notify_all();
  }
}

void TransferLoop::FinishDone() {
  CURLM* multi = static_cast<CURLM*>(mMulti);
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto id = mIdOf.find(message->easy_handle);
    if (id == mIdOf.end()) continue;
    const int result = static_cast<int>(message->data.result);
    const auto found = mRunning.find(id->second);
    mIdOf.erase(id);
    Transfer transfer = std::move(found->second);
    mRunning.erase(found);
    Finish(transfer, result);
  }
}

void TransferLoop::Finish(Transfer& transfer, int result) {
  if (transfer.done) RunOrDrop("report completion", [&] { transfer.done(result, transfer.easy); });
  Free(transfer.easy);
}

void TransferLoop::Free(void* easy) {
  curl_multi_remove_handle(static_cast<CURLM*>(mMulti), static_cast<CURL*>(easy));
  curl_easy_cleanup(static_cast<CURL*>(easy));
}

}  // namespace kelda

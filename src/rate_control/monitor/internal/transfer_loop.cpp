#include "rate_control/monitor/internal/transfer_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <new>

#include "rate_control/foundation/internal/run_or_drop.h"

namespace kelda {

namespace {
// The longest sleep between rounds; libcurl's own timers (time-outs) usually wake it sooner.
constexpr long kMaxWaitMs = 1000;
}  // namespace

TransferLoop& TransferLoop::Shared() {
  // Never destroyed: monitors destroyed during exit may still cancel their transfers.
  static TransferLoop* const loop = new TransferLoop();
  return *loop;
}

TransferLoop::TransferLoop() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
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
    mAdded.push_back({id, easy, std::move(done)});
  }
  curl_multi_wakeup(static_cast<CURLM*>(mMulti));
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
  curl_multi_wakeup(static_cast<CURLM*>(mMulti));
  mCancelsTaken.wait(lock, [&] { return mCancelsHandled >= ticket; });
}

// libcurl names the sockets it waits on and for what; the loop waits on exactly those and
// hands each ready one back, so a round costs what happened, not the number of transfers.
int TransferLoop::OnSocket(void*, int socket, int what, void* self, void*) {
  auto& sockets = static_cast<TransferLoop*>(self)->mSockets;
  if (what == CURL_POLL_REMOVE) {
    sockets.erase(socket);
    return 0;
  }
  try {
    sockets[socket] = what;
  } catch (const std::bad_alloc&) {
    return -1;  // nothing may cross libcurl: this fails the transfers on that socket
  }
  return 0;
}

void TransferLoop::Run() {
  CURLM* multi = static_cast<CURLM*>(mMulti);
  std::vector<curl_waitfd> waits;
  int running = 0;
  // Out of memory a round is given up and the next one starts; the loop itself never ends.
  for (;;) RunOrDrop("report transfers", [&] { RunRound(multi, waits, running); });
}

void TransferLoop::RunRound(void* handle, std::vector<curl_waitfd>& waits, int& running) {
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
  waits.clear();
  for (const auto& entry : mSockets) {
    curl_waitfd wait{};
    wait.fd = entry.first;
    if (entry.second & CURL_POLL_IN) wait.events |= CURL_WAIT_POLLIN;
    if (entry.second & CURL_POLL_OUT) wait.events |= CURL_WAIT_POLLOUT;
    waits.push_back(wait);
  }
  // Also returns at curl_multi_wakeup (Add, Cancel).
  curl_multi_poll(multi, waits.data(), static_cast<unsigned>(waits.size()),
                  static_cast<int>(waitMs), nullptr);
  for (const curl_waitfd& wait : waits) {
    if (wait.revents == 0) continue;
    int flags = 0;
    if (wait.revents & (CURL_WAIT_POLLIN | CURL_WAIT_POLLPRI)) flags |= CURL_CSELECT_IN;
    if (wait.revents & CURL_WAIT_POLLOUT) flags |= CURL_CSELECT_OUT;
    if (flags == 0) flags = CURL_CSELECT_ERR;  // error or hang-up
    curl_multi_socket_action(multi, wait.fd, flags, &running);
  }
  FinishDone();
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

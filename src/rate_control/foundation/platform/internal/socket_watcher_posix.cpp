// SPDX-License-Identifier: BSD-3-Clause
// epoll and an eventfd: the kernel keeps the watched set, so a wait costs what is ready.
#include "rate_control/foundation/platform/internal/socket_watcher.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelda {

namespace {

constexpr int kMaxEventsPerWait = 64;

[[noreturn]] void ThrowSystemError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

SocketWatcher::SocketWatcher() {
  mPoller = epoll_create1(EPOLL_CLOEXEC);
  if (mPoller < 0) ThrowSystemError("epoll_create1");
  mWakeup = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mWakeup < 0) {
    const int error = errno;
    close(mPoller);
    errno = error;
    ThrowSystemError("eventfd");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = mWakeup;
  if (epoll_ctl(mPoller, EPOLL_CTL_ADD, mWakeup, &event) != 0) {
    const int error = errno;
    close(mWakeup);
    close(mPoller);
    errno = error;
    ThrowSystemError("epoll_ctl");
  }
}

SocketWatcher::~SocketWatcher() {
  close(mWakeup);
  close(mPoller);
}

bool SocketWatcher::Watch(int fd, bool readable, bool writable) {
  epoll_event event{};
  event.events = (readable ? EPOLLIN : 0u) | (writable ? EPOLLOUT : 0u);
  event.data.fd = fd;
  // A descriptor number may come back for a new socket after the old one was closed (which
  // removes it from the set): whichever of add and modify fits is used.
  if (epoll_ctl(mPoller, EPOLL_CTL_MOD, fd, &event) == 0) return true;
  if (errno != ENOENT) return false;
  return epoll_ctl(mPoller, EPOLL_CTL_ADD, fd, &event) == 0;
}

void SocketWatcher::Forget(int fd) {
  epoll_event unused{};  // kernels before 2.6.9 wanted one
  epoll_ctl(mPoller, EPOLL_CTL_DEL, fd, &unused);
}

int SocketWatcher::Wait(int timeoutMs, Ready* ready, int capacity) {
  if (capacity < 1) return 0;
  epoll_event events[kMaxEventsPerWait];
  const int wanted = std::min(capacity, kMaxEventsPerWait);
  const int count = epoll_wait(mPoller, events, wanted, timeoutMs < 0 ? -1 : timeoutMs);
  int written = 0;
  for (int i = 0; i < count; ++i) {
    if (events[i].data.fd == mWakeup) {
      DrainWakeups();
      continue;
    }
    const uint32_t what = events[i].events;
    ready[written++] = Ready{events[i].data.fd, (what & (EPOLLIN | EPOLLPRI)) != 0,
                             (what & EPOLLOUT) != 0, (what & (EPOLLERR | EPOLLHUP)) != 0};
  }
  return written;  // an interrupted wait is a wait that found nothing
}

void SocketWatcher::Pause(int timeoutMs) {
  pollfd wakeup{mWakeup, POLLIN, 0};
  if (poll(&wakeup, 1, timeoutMs) > 0) DrainWakeups();
}

void SocketWatcher::Wake() {
  const uint64_t one = 1;
  // A full counter (never in practice) already means "awake".
  if (write(mWakeup, &one, sizeof(one)) < 0) return;
}

void SocketWatcher::DrainWakeups() {
  uint64_t count = 0;
  if (read(mWakeup, &count, sizeof(count)) < 0) return;  // nothing pending
}

}  // namespace kelda

// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Waits on many sockets at once at a cost that follows the sockets that are ready, not the
/// number watched, and can be woken from any thread.
///
/// @code
/// kelda::SocketWatcher watcher;
/// watcher.Watch(fd, true, false);  // wait for fd to be readable
/// kelda::SocketWatcher::Ready ready[16];
/// int count = watcher.Wait(1000, ready, 16);  // from another thread: watcher.Wake()
/// watcher.Forget(fd);
/// @endcode
///
/// Watch, Forget and Wait belong to one thread; Wake may be called from any thread.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_SOCKET_WATCHER_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_SOCKET_WATCHER_H

namespace kelda {

/// A set of watched sockets and a wake-up.
class SocketWatcher {
 public:
  /// What a ready socket is ready for.
  struct Ready {
    int fd;
    bool readable;
    bool writable;
    bool failed;  ///< an error or hang-up
  };

  /// Out of system resources (descriptors), std::system_error reaches the caller.
  SocketWatcher();
  /// Closes the watcher's own descriptors; the watched sockets are left alone.
  ~SocketWatcher();
  SocketWatcher(const SocketWatcher&) = delete;
  SocketWatcher& operator=(const SocketWatcher&) = delete;

  /// Watches `fd` for what is asked (an error or hang-up is always reported), replacing what
  /// was asked before. False when the system refuses it.
  bool Watch(int fd, bool readable, bool writable);
  /// Stops watching `fd`; one not watched, or already closed, is ignored.
  void Forget(int fd);
  /// Waits at most `timeoutMs` milliseconds (less than 0: without limit) until a watched socket
  /// is ready or Wake is called, and writes at most `capacity` (at least 1) ready sockets to
  /// `ready`. Returns how many were written: 0 on time-out or wake-up. Sockets left over are
  /// reported again by the next call.
  int Wait(int timeoutMs, Ready* ready, int capacity);
  /// Waits at most `timeoutMs` milliseconds for Wake only, without looking at the sockets;
  /// returns at once when a wake-up is pending (and takes it).
  void Pause(int timeoutMs);
  /// Makes the Wait or Pause in progress, or else the next one, return at once. Any thread.
  void Wake();

 private:
  void DrainWakeups();

  int mPoller = -1;
  int mWakeup = -1;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_SOCKET_WATCHER_H

// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/foundation/platform/internal/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace kelda {

namespace {

// Waits until `fd` is ready for `events`, at most `timeoutMs` in all (interrupted waits are
// resumed with the time left); false on time-out or failure.
bool WaitReady(int fd, short events, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd entry{fd, events, 0};
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped at 0 because poll takes a negative time-out as no limit; once the deadline has
    // passed, this makes one last check without blocking.
    const int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
    // Errors and hang-ups count as ready too, since poll reports them unasked: true means the
    // caller should try its call, not that the call will succeed.
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// A socket in non-blocking mode connected to `address`, or -1.
int ConnectWithin(const addrinfo* address, int timeoutMs) {
  const int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address->ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) return fd;
  int error = errno;
  // A pending connection becomes writable when the attempt ends, well or badly, so SO_ERROR has to
  // tell which. On a time-out `error` stays EINPROGRESS and the descriptor is closed below.
  if (error == EINPROGRESS && WaitReady(fd, POLLOUT, timeoutMs)) {
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

addrinfo* ResolveStreamAddresses(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return nullptr;
  return list;
}

void FreeAddressList(addrinfo* list) {
  if (list != nullptr) freeaddrinfo(list);
}

std::string FirstNumericAddress(const addrinfo* list) {
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    const void* address = nullptr;
    if (entry->ai_family == AF_INET)
      address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
    else if (entry->ai_family == AF_INET6)
      address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
    else
      continue;
    char text[128] = {0};
    if (inet_ntop(entry->ai_family, address, text, sizeof(text)) == nullptr) return "";
    return text;
  }
  return "";
}

TcpSocket::~TcpSocket() { Close(); }

bool TcpSocket::Connect(const addrinfo* list, int timeoutMs) {
  Close();
  // A non-negative `mFd` ends the loop at the first success. The time-out applies per address:
  // three silent addresses at 10000 ms can take 30 seconds.
  for (const addrinfo* entry = list; entry != nullptr && mFd < 0; entry = entry->ai_next) {
    mFd = ConnectWithin(entry, timeoutMs);
  }
  return mFd >= 0;
}

bool TcpSocket::SendAll(const char* data, size_t size, int timeoutMs) {
  if (mFd < 0) return false;
  while (size > 0) {
    // MSG_NOSIGNAL: a peer that has gone must fail the send, not raise SIGPIPE in the host.
    const ssize_t sent = send(mFd, data, size, MSG_NOSIGNAL);
    if (sent > 0) {
      // The kernel may take only a part: of 10000 bytes with 4096 sent, the next pass offers the
      // remaining 5904.
      data += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Each wait gets the full `timeoutMs` afresh, so a slow but moving peer can make the whole
      // call last longer. After a false return, part of the data may already be sent.
      if (!WaitReady(mFd, POLLOUT, timeoutMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

long TcpSocket::Receive(char* buffer, size_t size, int timeoutMs) {
  if (mFd < 0) return -1;
  while (true) {
    const ssize_t received = recv(mFd, buffer, size, 0);
    if (received >= 0) return static_cast<long>(received);
    if (errno == EINTR) continue;
    // errno is tested before WaitReady runs, as its poll may overwrite it. After a successful wait
    // the loop calls recv again.
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(mFd, POLLIN, timeoutMs)) return -1;
  }
}

void TcpSocket::Close() {
  if (mFd >= 0) close(mFd);
  // Resetting to -1 makes a second Close harmless, such as the destructor's after an explicit one.
  mFd = -1;
}

}  // namespace kelda

// SPDX-License-Identifier: BSD-3-Clause
#include "publish/relay_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelda_tool {

namespace {

// Wraps the system calls a relay loop needs: making its sockets and wake-up pipe, waiting on up to
// four descriptors and moving bytes. Wake puts a byte in the pipe, WaitForAny then finds the read
// end readable, and TakeWakeUps has to empty it or the next wait returns at once. ReadSome and
// WriteSome tell "nothing now" from a real failure, so a caller knows whether to wait again.
void SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// EINTR counts too: the interrupted call moved nothing and can be repeated.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

}  // namespace

bool MakeRelayPair(int ioTimeoutMs, int* librtmpEnd, int* relayEnd, std::string* error) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    *error = std::string("cannot create the TLS relay's sockets: ") + strerror(errno);
    return false;
  }
  const int least = 1;  // the kernel raises it to its minimum
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &least, sizeof(least));
  SetTimeout(ends[0], SO_RCVTIMEO, ioTimeoutMs);
  SetTimeout(ends[0], SO_SNDTIMEO, ioTimeoutMs);
  SetNonBlocking(ends[1]);
  *librtmpEnd = ends[0];
  *relayEnd = ends[1];
  return true;
}

bool MakeWakePipe(int* readEnd, int* writeEnd, std::string* error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("cannot create the TLS relay's wake-up pipe: ") + strerror(errno);
    return false;
  }
  *readEnd = ends[0];
  *writeEnd = ends[1];
  return true;
}

void Wake(int writeEnd) {
  const char byte = 1;
  if (write(writeEnd, &byte, 1) < 0) {
    // Full: a wake-up is already waiting.
  }
}

void TakeWakeUps(int readEnd) {
  char bytes[64];
  // Relies on the read end not blocking: reading the emptied pipe fails and ends the loop. Several
  // waiting wake-ups become one.
  while (read(readEnd, bytes, sizeof(bytes)) > 0) {
  }
}

bool WaitForAny(Waited* waited, int count, int timeoutMs) {
  pollfd entries[4];
  if (count > 4) return false;
  for (int i = 0; i < count; ++i) {
    // poll ignores a negative descriptor and returns 0 in its revents, which is what leaves out an
    // fd of -1.
    entries[i].fd = waited[i].fd;
    entries[i].events = static_cast<short>(((waited[i].wanted & kReadable) ? POLLIN : 0) |
                                           ((waited[i].wanted & kWritable) ? POLLOUT : 0));
    entries[i].revents = 0;
  }
  const int result = poll(entries, static_cast<nfds_t>(count), timeoutMs);
  if (result < 0 && errno != EINTR) return false;
  for (int i = 0; i < count; ++i) {
    // After a timeout or an interrupting signal, the entries come back as not ready and the wait
    // still counts as a success.
    const short found = result > 0 ? entries[i].revents : 0;
    // POLLHUP can arrive together with POLLIN, so kHungUp may be set while data is still there to
    // read.
    waited[i].ready = ((found & POLLIN) ? kReadable : 0) | ((found & POLLOUT) ? kWritable : 0) |
                      ((found & (POLLHUP | POLLERR | POLLNVAL)) ? kHungUp : 0);
  }
  return true;
}

long ReadSome(int fd, char* data, size_t size, bool* wouldBlock) {
  const ssize_t result = recv(fd, data, size, 0);
  *wouldBlock = result < 0 && WouldBlock();
  return static_cast<long>(result);
}

long WriteSome(int fd, const char* data, size_t size, bool* wouldBlock) {
  // Without MSG_NOSIGNAL, sending to a closed peer raises SIGPIPE, which ends the process by
  // default.
  const ssize_t result = send(fd, data, size, MSG_NOSIGNAL);
  *wouldBlock = result < 0 && WouldBlock();
  return static_cast<long>(result);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

void CloseDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace kelda_tool

// SPDX-License-Identifier: BSD-3-Clause
#include "publish/push_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace kelda_tool {

namespace {

// Opens and tunes the TCP connection that a live session writes to, and reports on its health.
// ConnectTcp returns a plain descriptor that the caller owns; the rate, buffer and state functions
// act on it until CloseSocket releases it. Apart from the descriptor, the sole state kept here is
// this flag, set by the signal handler and read by InterruptRequested, and nothing here clears it
// again.
std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted = true; }

// Splits the time because tv_usec must stay below one million: 2500 ms becomes 2 s and 500000 us.
// For these socket options an all-zero time means wait without limit.
void SetTimeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// Connects the non-blocking `fd` within `timeoutMs`; 0 or an errno value.
int ConnectWithin(int fd, const sockaddr_in& address, int timeoutMs) {
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd entry{fd, POLLOUT, 0};
  const int ready = poll(&entry, 1, timeoutMs);
  if (ready == 0) return ETIMEDOUT;
  if (ready < 0) return errno;
  int result = 0;
  socklen_t length = sizeof(result);
  // Poll also reports the socket writable when the connect failed, so the real outcome has to be
  // read from SO_ERROR.
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &length);
  return result;
}

}  // namespace

int ConnectTcp(const std::string& host, int port, const SocketOptions& options,
               std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int lookup = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (lookup != 0 || found == nullptr) {
    *error = "cannot resolve " + host + ": " + gai_strerror(lookup);
    return -1;
  }
  // Copied out because the result list is freed on the next line. The lookup was given no service
  // name, so the port is filled in separately.
  sockaddr_in address = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  address.sin_port = htons(static_cast<uint16_t>(port));

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot create a socket: ") + strerror(errno);
    return -1;
  }
  if (options.sendBufferBytes > 0) {
    // The kernel doubles the value for its own bookkeeping; ask for half to get the size.
    const int requested = std::max(1, options.sendBufferBytes / 2);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &requested, sizeof(requested));
  }
  if (options.unsentLimitBytes > 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &options.unsentLimitBytes,
               sizeof(options.unsentLimitBytes));
  }
  // Set before connecting, since the segment size is announced in the handshake.
  if (options.maxSegmentBytes > 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &options.maxSegmentBytes,
               sizeof(options.maxSegmentBytes));
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // Non-blocking just for the connect, so that poll can bound the wait; blocking mode returns
  // below, where the send and receive time-outs take over.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int result = ConnectWithin(fd, address, options.connectTimeoutMs);
  if (result != 0) {
    *error = "cannot connect to " + host + ":" + std::to_string(port) + ": " + strerror(result);
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  SetTimeout(fd, SO_RCVTIMEO, options.ioTimeoutMs);
  SetTimeout(fd, SO_SNDTIMEO, options.ioTimeoutMs);
  return fd;
}

// The kernel takes bytes per second, so 2000 kbps becomes 250000. UINT_MAX means no limit, and a
// rate too large for the type is mapped to it before the cast could overflow.
bool SetPacingRate(int fd, double kbps) {
  const double bytesPerSecond = kbps * 1000 / 8;
  const unsigned rate = kbps <= 0 || bytesPerSecond >= UINT_MAX
                            ? UINT_MAX
                            : static_cast<unsigned>(bytesPerSecond);
  return setsockopt(fd, SOL_SOCKET, SO_MAX_PACING_RATE, &rate, sizeof(rate)) == 0;
}

int UnsentBytes(int fd) {
  int unsent = 0;
  return ioctl(fd, SIOCOUTQ, &unsent) == 0 ? unsent : 0;
}

bool SetUnsentLimit(int fd, int bytes) {
  // Zero would bring back the system-wide default instead of a tight limit.
  const int limit = std::max(1, bytes);
  return setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &limit, sizeof(limit)) == 0;
}

void SetSocketSendTimeout(int fd, int ms) { SetTimeout(fd, SO_SNDTIMEO, ms); }

bool SetSendBuffer(int fd, int bytes) {
  // The kernel doubles the value for its own bookkeeping; ask for half to get the size.
  const int requested = std::max(1, bytes / 2);
  return setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &requested, sizeof(requested)) == 0;
}

int SmoothedRoundTripMs(int fd) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  // A zero round trip means nothing has been measured yet, so it counts as unknown.
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || info.tcpi_rtt == 0) {
    return -1;
  }
  // The kernel reports microseconds; 42700 becomes 42, and anything under a millisecond becomes 0,
  // which is still a valid result.
  return static_cast<int>(info.tcpi_rtt / 1000);
}

// Both descriptors share one connection: a shutdown through either affects both, while each needs
// its own close.
int DuplicateSocket(int fd) { return fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

bool PeerEnded(int fd) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
  return info.tcpi_state != TCP_ESTABLISHED;
}

PeerState PeerStateOf(int fd) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return PeerState::kReset;
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
      return PeerState::kOpen;
    // In these four states the peer's FIN has arrived, whether or not this end has closed too.
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
    case TCP_TIME_WAIT:
      return PeerState::kClosed;
    default:
      return PeerState::kReset;
  }
}

bool AcceptsTcp(const std::string& host, int port, int timeoutMs) {
  SocketOptions options;
  options.connectTimeoutMs = timeoutMs;
  std::string error;
  const int fd = ConnectTcp(host, port, options, &error);
  CloseSocket(fd);
  return fd >= 0;
}

// The descriptor stays open, so its number cannot be reused while another thread still holds it;
// CloseSocket must follow.
void ShutdownSocket(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
  if (fd >= 0) close(fd);
}

void InstallSessionSignals() {
  signal(SIGPIPE, SIG_IGN);
  // The zeroed flags leave out SA_RESTART, so a blocking call can return early with EINTR and let
  // its caller look at the flag.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool InterruptRequested() { return gInterrupted; }

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace kelda_tool

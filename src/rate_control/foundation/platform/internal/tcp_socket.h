// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// A TCP client socket with bounded waits: the library's one door to the operating system's
/// name resolution and stream sockets.
///
/// @code
/// addrinfo* list = kelda::ResolveStreamAddresses("127.0.0.1", 8080);
/// kelda::TcpSocket socket;
/// if (socket.Connect(list, 10000) && socket.SendAll(request.data(), request.size(), 5000)) {
///   char reply[4096];
///   long received = socket.Receive(reply, sizeof reply, 10000);
/// }
/// kelda::FreeAddressList(list);
/// @endcode
///
/// A socket is used by one thread at a time.
#ifndef RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_TCP_SOCKET_H
#define RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_TCP_SOCKET_H

#include <cstddef>
#include <string>

struct addrinfo;

namespace kelda {

/// Stream-socket addresses of any family for `host` and `port`, in the resolver's order, or
/// null when the name does not resolve. Free the list with FreeAddressList.
addrinfo* ResolveStreamAddresses(const std::string& host, int port);
/// Frees a list from ResolveStreamAddresses; null is ignored.
void FreeAddressList(addrinfo* list);
/// The numeric text of the first IPv4 or IPv6 address in `list`, or "" when it has neither.
std::string FirstNumericAddress(const addrinfo* list);

/// A TCP client connection whose every wait is bounded.
class TcpSocket {
 public:
  /// A socket with no connection.
  TcpSocket() = default;
  /// Closes the connection.
  ~TcpSocket();
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  /// Closes any earlier connection, then tries the addresses of `list` in order until one
  /// accepts, giving each at most `timeoutMs` milliseconds. True when connected.
  bool Connect(const addrinfo* list, int timeoutMs);
  /// Sends every byte, waiting at most `timeoutMs` milliseconds whenever the peer takes
  /// nothing. A peer that has gone fails the call; it never raises a signal. False on failure.
  bool SendAll(const char* data, size_t size, int timeoutMs);
  /// Receives at most `size` bytes, waiting at most `timeoutMs` milliseconds for the first.
  /// The number received, 0 when the peer closed the connection, -1 on time-out or failure.
  long Receive(char* buffer, size_t size, int timeoutMs);
  /// Closes the connection, if any.
  void Close();
  /// True while connected.
  bool IsOpen() const { return mFd >= 0; }

 private:
  int mFd = -1;
};

}  // namespace kelda

#endif  // RATE_CONTROL_FOUNDATION_PLATFORM_INTERNAL_TCP_SOCKET_H

// SPDX-License-Identifier: BSD-3-Clause
// Test helper: whether something accepts TCP connections on 127.0.0.1 at a port.
#ifndef RC_TESTS_SUPPORT_LOOPBACK_PORT_H
#define RC_TESTS_SUPPORT_LOOPBACK_PORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace rc_test {

inline bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

}  // namespace rc_test

#endif  // RC_TESTS_SUPPORT_LOOPBACK_PORT_H

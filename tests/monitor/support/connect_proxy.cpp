// SPDX-License-Identifier: BSD-3-Clause
#include "monitor/support/connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace rc_test {

namespace {

// Returns a connected socket that the caller has to close, or -1 on failure with nothing left
// open.
int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ConnectProxy::ConnectProxy(const std::string& username, const std::string& password)
    : mExpectedAuthorization("Basic " + Base64Encode(username + ":" + password)) {
  // Started in the body, when the expected header and the other members exist, because Serve reads
  // them.
  Start();
}

// Stops the service while this class's members still exist. In the base destructor they would be
// gone, and Serve uses them.
ConnectProxy::~ConnectProxy() { Stop(); }

std::vector<ConnectProxy::Record> ConnectProxy::Records() {
  std::lock_guard<std::mutex> guard(mLock);
  return mRecords;
}

void ConnectProxy::Serve(int fd) {
  std::string head;
  // A connection that ends before its head is complete gets no answer and leaves no record.
  if (!ReadHead(fd, &head)) return;
  Record record;
  std::istringstream line(head.substr(0, head.find("\r\n")));
  line >> record.method >> record.target;
  record.authorization = HeaderValue(head, "Proxy-Authorization");

  const std::string loopback = "127.0.0.1:";
  const bool toLoopback = record.target.compare(0, loopback.size(), loopback) == 0;
  int upstream = -1;
  // No connection is tried unless method, credentials and target are all right, so a refused
  // request never touches the server behind the proxy.
  if (record.method == "CONNECT" && record.authorization == mExpectedAuthorization &&
      toLoopback) {
    upstream = ConnectLoopback(atoi(record.target.c_str() + loopback.size()));
  }
  record.accepted = upstream >= 0;
  {
    std::lock_guard<std::mutex> guard(mLock);
    // Recorded before the answer is written, so a client that has its answer can already find the
    // record.
    mRecords.push_back(record);
  }
  if (!record.accepted) {
    // With the right credentials the fault lies in the method, the target or the connection, which
    // gives 502. Wrong or missing ones give 407.
    WriteAll(fd, record.authorization == mExpectedAuthorization
                     ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                     : "HTTP/1.1 407 Proxy Authentication Required\r\n"
                       "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  WriteAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes read past the blank line already belong to the tunnel. They are passed on before
  // relaying starts, or the server would miss the beginning of the stream.
  const std::string early = head.substr(head.find("\r\n\r\n") + 4);
  if (early.empty() || WriteAll(upstream, early)) Relay(fd, upstream);
  close(upstream);
}

void ConnectProxy::Relay(int client, int upstream) {
  char buffer[16 * 1024];
  while (!stopping()) {
    pollfd entries[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    // The 20 ms limit lets the loop notice a stop even when neither side sends anything.
    if (poll(entries, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors set revents too. The recv below then returns 0 or less, and that ends
      // the tunnel.
      if (entries[i].revents == 0) continue;
      const ssize_t received = recv(entries[i].fd, buffer, sizeof(buffer), 0);
      // 1 - i is the opposite side, so what the client sends goes upstream and the reverse. The
      // end of either side ends both directions.
      if (received <= 0 ||
          !WriteAll(entries[1 - i].fd, std::string(buffer, static_cast<size_t>(received))))
        return;
    }
  }
}

}  // namespace rc_test

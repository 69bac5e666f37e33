// SPDX-License-Identifier: BSD-3-Clause
#include "monitor/support/loopback_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace rc_test {

namespace {

// Runs a small TCP server for tests: one accept thread takes connections and gives each a thread
// that runs the subclass's Serve. Waits for input go through WaitReadable, which polls in 20 ms
// slices so that mStopping, the flag the threads share, is noticed soon. A connection thread sets
// its done flag last; the accept thread later joins and erases it, and Stop joins the rest. The
// free functions look up headers and wrap OpenSSL's Base64.
constexpr int kStopCheckMs = 20;
// Tested before each read, so a head can pass it by one 4096-byte buffer at most.
constexpr size_t kHeadLimit = 64 * 1024;

int BindLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  // The port stays 0, which lets the kernel pick a free one; getsockname then tells which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

LoopbackService::LoopbackService() {
  mListener = BindLoopback(&mPort);
  if (mListener >= 0) listen(mListener, 128);
}

LoopbackService::~LoopbackService() { Stop(); }

// The port is free only at the moment of return: another process may bind it before the caller
// uses it. Gives 0 when binding fails.
int LoopbackService::DeadPort() {
  int port = 0;
  const int fd = BindLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

void LoopbackService::Start() { mAcceptThread = std::thread(&LoopbackService::AcceptLoop, this); }

// The accept thread is joined first, so nothing else touches mConnections afterwards, and the
// listener is closed only once no thread polls it. A second call finds nothing left to do, so the
// destructor may repeat it.
void LoopbackService::Stop() {
  mStopping = true;
  if (mAcceptThread.joinable()) mAcceptThread.join();
  for (const std::unique_ptr<Connection>& connection : mConnections) connection->thread.join();
  mConnections.clear();
  if (mListener >= 0) close(mListener);
  mListener = -1;
}

// A negative timeout waits until the service stops.
bool LoopbackService::WaitReadable(int fd, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!mStopping) {
    pollfd entry{fd, POLLIN, 0};
    // A hangup or error also counts as readable; the caller's recv then reports it.
    if (poll(&entry, 1, kStopCheckMs) > 0) return true;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

void LoopbackService::AcceptLoop() {
  while (WaitReadable(mListener, -1)) {
    ReapFinished();
    const int fd = accept(mListener, nullptr, nullptr);
    if (fd < 0) continue;
    auto connection = std::make_unique<Connection>();
    // Moving the unique_ptr into the list leaves the Connection where it is, so this pointer holds
    // until the thread has been joined.
    Connection* started = connection.get();
    connection->thread = std::thread([this, fd, started] {
      Serve(fd);
      close(fd);
      started->done = true;
    });
    mConnections.push_back(std::move(connection));
  }
}

void LoopbackService::ReapFinished() {
  for (auto it = mConnections.begin(); it != mConnections.end();) {
    if (!(*it)->done) {
      ++it;
      continue;
    }
    (*it)->thread.join();
    it = mConnections.erase(it);
  }
}

// `idleMs` bounds each wait, not the whole head. Searching all the bytes again finds a "\r\n\r\n"
// split between two reads.
bool LoopbackService::ReadHead(int fd, std::string* bytes, int idleMs) const {
  char buffer[4096];
  while (bytes->find("\r\n\r\n") == std::string::npos) {
    if (bytes->size() > kHeadLimit || !WaitReadable(fd, idleMs)) return false;
    const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
    if (received <= 0) return false;
    bytes->append(buffer, static_cast<size_t>(received));
  }
  return true;
}

bool LoopbackService::WriteAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string HeaderValue(const std::string& head, const std::string& name) {
  // The leading line break and the colon make the whole name match: "Host" does not find
  // "X-Host:".
  const std::string wanted = "\r\n" + name + ":";
  for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
    if (strncasecmp(head.c_str() + at, wanted.c_str(), wanted.size()) != 0) continue;
    size_t start = at + wanted.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
  }
  return "";
}

std::string Base64Encode(const std::string& bytes) {
  // The extra byte takes the NUL that EVP_EncodeBlock appends: 5 bytes need 9, and the text is
  // then cut to 8.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string Base64Decode(const std::string& text, bool* ok) {
  *ok = text.size() % 4 == 0;
  if (!*ok) return "";
  std::string bytes(text.size() / 4 * 3 + 1, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  *ok = length >= 0;
  if (!*ok) return "";
  // EVP_DecodeBlock counts the bytes the padding stands for.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // "aGk=" decodes to length 3 with one "=", which leaves the 2 bytes "hi".
  bytes.resize(static_cast<size_t>(length) - padding);
  return bytes;
}

}  // namespace rc_test

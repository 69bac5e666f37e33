// SPDX-License-Identifier: BSD-3-Clause
// Test helpers: servers on 127.0.0.1 that a publisher may meet instead of a sound RTMP server,
// each connection on a thread of its own: one that never answers, one that answers with
// something else, one that closes at once, one that does the RTMP handshake and then sends
// chunks of its own choosing, and a proxy to a real server that takes the client's bytes
// slowly once the publish is through.
#ifndef RC_TESTS_KELDA_HOSTILE_RTMP_SERVERS_H
#define RC_TESTS_KELDA_HOSTILE_RTMP_SERVERS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "monitor/support/loopback_service.h"

namespace rc_test {

// Accepts and then neither reads nor writes until it is stopped.
class SilentServer : public LoopbackService {
 public:
  SilentServer() { Start(); }
  ~SilentServer() override { Stop(); }

 private:
  void Serve(int) override {
    while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// Closes each connection as soon as it is accepted.
class ClosingServer : public LoopbackService {
 public:
  ClosingServer() { Start(); }
  ~ClosingServer() override { Stop(); }

 private:
  void Serve(int) override {}
};

// Answers what the client sends first with a web server's error page, more than an RTMP
// handshake's size, and keeps the connection open.
class GarbageServer : public LoopbackService {
 public:
  GarbageServer() { Start(); }
  ~GarbageServer() override { Stop(); }

 private:
  void Serve(int fd) override {
    if (!WaitReadable(fd, 3000)) return;
    char request[4096];
    if (recv(fd, request, sizeof(request), 0) <= 0) return;
    std::string page = "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html\r\n\r\n";
    while (page.size() < 8192) page += "<p>This is a web server.</p>\n";
    WriteAll(fd, page);
    while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

// RTMP chunks as a server writes them, each a header and at most 128 bytes of body (RTMP's
// first chunk size). Test-only: the tool itself speaks through librtmp.
class RtmpChunkWriter {
 public:
  static constexpr uint8_t kSetChunkSize = 0x01;
  static constexpr uint8_t kInvoke = 0x14;

  // A message's first chunk (type-0 header): `sentBytes` of the `size` announced.
  static std::string MessageStart(int chunkStream, uint32_t size, uint32_t sentBytes,
                                  uint8_t type = kInvoke) {
    return FirstHeader(chunkStream, size, type) + Body(sentBytes);
  }
  // A whole message, its body in chunks of 128 bytes, at `timestampMs` (below 2^24).
  static std::string Message(int chunkStream, uint8_t type, const std::string& body,
                             uint32_t timestampMs = 0) {
    std::string bytes =
        FirstHeader(chunkStream, static_cast<uint32_t>(body.size()), type, timestampMs);
    for (size_t at = 0; at < body.size(); at += 128) {
      if (at > 0) bytes += BasicHeader(3, chunkStream);
      bytes += body.substr(at, 128);
    }
    return bytes;
  }
  // An onStatus command as servers send them, in AMF0: name, 0, null, {level, code,
  // description}.
  static std::string OnStatus(const std::string& level, const std::string& code,
                              const std::string& description) {
    const std::string body = Amf0String("onStatus") + std::string(1 + 8, '\0') + '\x05' +
                             '\x03' + Amf0Member("level", level) + Amf0Member("code", code) +
                             Amf0Member("description", description) + std::string("\0\0\x09", 3);
    return Message(3, kInvoke, body);
  }
  // A new message on the chunk stream that keeps its message stream (type-1 header).
  static std::string SizeChange(int chunkStream, uint32_t size, uint32_t sentBytes) {
    return BasicHeader(1, chunkStream) + Int24(0) + Int24(size) + static_cast<char>(kInvoke) +
           Body(sentBytes);
  }
  // The message's next chunk (type-3 header).
  static std::string Continuation(int chunkStream, uint32_t sentBytes) {
    return BasicHeader(3, chunkStream) + Body(sentBytes);
  }
  // The whole Set Chunk Size message, on the control chunk stream.
  static std::string ChunkSize(uint32_t size) {
    std::string value = Int24(size);
    value.insert(value.begin(), static_cast<char>(size >> 24));
    return MessageStart(2, 4, 0, kSetChunkSize) + value;
  }

 private:
  static std::string FirstHeader(int chunkStream, uint32_t size, uint8_t type,
                                 uint32_t timestampMs = 0) {
    return BasicHeader(0, chunkStream) + Int24(timestampMs) + Int24(size) +
           static_cast<char>(type) + std::string(4, '\0');
  }

  static std::string Amf0Member(const std::string& name, const std::string& value) {
    return Int16(name.size()) + name + Amf0String(value);
  }

  static std::string Amf0String(const std::string& text) {
    return '\x02' + Int16(text.size()) + text;
  }

  static std::string Int16(size_t value) {
    return {static_cast<char>((value >> 8) & 0xff), static_cast<char>(value & 0xff)};
  }

  static std::string BasicHeader(int format, int chunkStream) {
    std::string header;
    const char kind = static_cast<char>(format << 6);
    if (chunkStream < 64) {
      header += static_cast<char>(kind | chunkStream);
    } else if (chunkStream < 320) {
      header += kind;
      header += static_cast<char>(chunkStream - 64);
    } else {
      header += static_cast<char>(kind | 1);
      header += static_cast<char>((chunkStream - 64) & 0xff);
      header += static_cast<char>((chunkStream - 64) >> 8);
    }
    return header;
  }

  static std::string Int24(uint32_t value) {
    return {static_cast<char>((value >> 16) & 0xff), static_cast<char>((value >> 8) & 0xff),
            static_cast<char>(value & 0xff)};
  }

  static std::string Body(uint32_t bytes) {
    return std::string(std::min<uint32_t>(bytes, 128), 'x');
  }
};

// Does the handshake, then writes the given chunks (the client's connect request is left
// unread) and keeps the connection open. Counts the chunks the client's side took before it
// went away.
class ChunkServer : public LoopbackService {
 public:
  explicit ChunkServer(std::vector<std::string> chunks) : mChunks(std::move(chunks)) { Start(); }
  ~ChunkServer() override { Stop(); }

  int ChunksWritten() const { return mWritten; }

 private:
  static constexpr size_t kSignatureBytes = 1536;

  void Serve(int fd) override {
    if (!Handshake(fd)) return;
    std::string batch;
    size_t batched = 0;
    for (size_t i = 0; i < mChunks.size() && !stopping(); ++i) {
      batch += mChunks[i];
      ++batched;
      if (batch.size() < 64 * 1024 && i + 1 < mChunks.size()) continue;
      if (!WriteAll(fd, batch)) return;
      mWritten += static_cast<int>(batched);
      batch.clear();
      batched = 0;
    }
    while (!stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The plain handshake: reads C0 C1, answers version 3 with the client's signature echoed,
  // reads C2. False when the client went away first.
  bool Handshake(int fd) const {
    std::string c0c1;
    if (!ReadExactly(fd, 1 + kSignatureBytes, &c0c1)) return false;
    std::string reply(1, '\x03');
    reply += std::string(kSignatureBytes, '\0');
    reply += c0c1.substr(1);
    std::string c2;
    return WriteAll(fd, reply) && ReadExactly(fd, kSignatureBytes, &c2);
  }

  bool ReadExactly(int fd, size_t count, std::string* bytes) const {
    char buffer[4096];
    while (bytes->size() < count) {
      if (!WaitReadable(fd, 3000)) return false;
      const ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), count - bytes->size()), 0);
      if (got <= 0) return false;
      bytes->append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  const std::vector<std::string> mChunks;
  std::atomic<int> mWritten{0};
};

// Passes a connection on to `upstreamPort`: the server's bytes at once, the client's first
// `freeBytes` at once and the rest at `bytesPerSecond`, through a small receive buffer, so the
// client's sends stall soon after the publish.
class SlowReadingProxy : public LoopbackService {
 public:
  SlowReadingProxy(int upstreamPort, size_t freeBytes, size_t bytesPerSecond)
      : mUpstreamPort(upstreamPort), mFreeBytes(freeBytes), mBytesPerSecond(bytesPerSecond) {
    Start();
  }
  ~SlowReadingProxy() override { Stop(); }

 private:
  void Serve(int client) override {
    const int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    const int upstream = ConnectUpstream();
    if (upstream < 0) return;
    const auto start = std::chrono::steady_clock::now();
    size_t forwarded = 0;
    char buffer[16 * 1024];
    while (!stopping()) {
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const size_t allowance =
          mFreeBytes + static_cast<size_t>(seconds * static_cast<double>(mBytesPerSecond));
      const size_t take = std::min(sizeof(buffer), allowance - std::min(allowance, forwarded));
      const short clientEvents = take > 0 ? POLLIN : 0;
      pollfd entries[2] = {{upstream, POLLIN, 0}, {client, clientEvents, 0}};
      if (poll(entries, 2, 20) <= 0) continue;
      if (entries[0].revents != 0 && Pass(upstream, client, sizeof(buffer), buffer) <= 0) break;
      if (entries[1].revents != 0) {
        const ssize_t passed = Pass(client, upstream, take, buffer);
        if (passed <= 0) break;
        forwarded += static_cast<size_t>(passed);
      }
    }
    close(upstream);
  }

  // Moves what `from` holds, at most `limit` bytes, to `to`; the count, 0 or less when either
  // side went away.
  static ssize_t Pass(int from, int to, size_t limit, char* buffer) {
    const ssize_t got = recv(from, buffer, limit, 0);
    if (got <= 0) return got;
    return WriteAll(to, std::string(buffer, static_cast<size_t>(got))) ? got : -1;
  }

  int ConnectUpstream() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(mUpstreamPort));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
      return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
  }

  const int mUpstreamPort;
  const size_t mFreeBytes;
  const size_t mBytesPerSecond;
};

}  // namespace rc_test

#endif  // RC_TESTS_KELDA_HOSTILE_RTMP_SERVERS_H

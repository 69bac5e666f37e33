// SPDX-License-Identifier: BSD-3-Clause
// Test helper: a TCP service on 127.0.0.1 that serves every connection on a thread of its own.
// Subclasses implement Serve and call Start at the end of their constructor and Stop at the
// start of their destructor.
#ifndef RC_TESTS_MONITOR_SUPPORT_LOOPBACK_SERVICE_H
#define RC_TESTS_MONITOR_SUPPORT_LOOPBACK_SERVICE_H

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace rc_test {

class LoopbackService {
 public:
  LoopbackService();
  virtual ~LoopbackService();
  LoopbackService(const LoopbackService&) = delete;
  LoopbackService& operator=(const LoopbackService&) = delete;

  int port() const { return mPort; }

  // A port on 127.0.0.1 where nothing listens (connections are refused).
  static int DeadPort();

 protected:
  void Start();
  // Closes the listener, tells the connections to end and joins every thread.
  void Stop();
  bool stopping() const { return mStopping; }

  // Runs on the connection's own thread; the service closes `fd` afterwards.
  virtual void Serve(int fd) = 0;

  // Reads until the end of the head ("\r\n\r\n") into `*bytes` (everything received, the
  // head and what followed it). False when the peer closed, fell silent for `idleMs` before
  // completing a head, or the service is stopping.
  bool ReadHead(int fd, std::string* bytes, int idleMs = 300) const;
  // Waits until `fd` is readable; false when the service stops first.
  bool WaitReadable(int fd, int timeoutMs) const;
  static bool WriteAll(int fd, const std::string& bytes);

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  // Joins the connection threads that have finished, so a long run keeps no dead threads.
  void ReapFinished();

  int mListener = -1;
  int mPort = 0;
  std::atomic<bool> mStopping{false};
  std::thread mAcceptThread;
  std::list<std::unique_ptr<Connection>> mConnections;  // only the accept thread and Stop
};

// The value of header `name` (compared without case) in an HTTP head, or "".
std::string HeaderValue(const std::string& head, const std::string& name);

// RFC 4648 Base64 through OpenSSL, independent of the library's own helpers.
std::string Base64Encode(const std::string& bytes);
// Decodes padded Base64; "" with *ok false when the text is not Base64.
std::string Base64Decode(const std::string& text, bool* ok);

}  // namespace rc_test

#endif  // RC_TESTS_MONITOR_SUPPORT_LOOPBACK_SERVICE_H

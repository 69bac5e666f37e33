// SPDX-License-Identifier: BSD-3-Clause
// RTMPS for librtmp, whose own TLS checks neither the server's certificate nor its name: the
// tool makes the TLS connection itself with OpenSSL over the TCP socket it connected, and a
// relay thread carries librtmp's plain RTMP between a local socket pair and that connection.
// The TCP socket stays the caller's, so link shaping and the send-buffer figures apply to the
// real connection; what the relay holds on its way there is at most the socket pair's least
// buffer and one TLS record, and it takes more from librtmp only once TCP takes data again.
#ifndef KELDA_TOOL_TLS_RELAY_H
#define KELDA_TOOL_TLS_RELAY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace kelda_tool {

struct TlsSettings {
  std::string caFile;     // a PEM file of authorities trusted besides the system's; "": none
  bool insecure = false;  // take any certificate for any name: no protection from an impostor
};

// What --insecure prints on every run.
extern const char kInsecureNotice[];

class TlsRelay {
 public:
  TlsRelay();
  // Finish(), then frees the TLS connection.
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  // Makes a TLS connection (1.2 or later) over the connected TCP socket `fd` (borrowed; from
  // now on non-blocking, the relay's to read and write) to `host`, within `timeoutMs`: the system's authorities and settings.caFile
  // are trusted, and the certificate must be valid now and name `host` (a name or an address),
  // unless settings.insecure. False with `error` naming `server` (as the user wrote it) and the
  // reason: a self-signed or otherwise untrusted certificate, one for another name, an expired
  // one, too old a TLS version, no answer, a closed connection.
  bool Open(int fd, const std::string& host, const std::string& server,
            const TlsSettings& settings, int timeoutMs, std::string* error);
  // After Open: starts the relay thread and returns librtmp's end of the socket pair (the
  // caller's to close), which blocks for at most `ioTimeoutMs` on each send and receive; -1
  // with `error` set. The relay ends when the TCP connection or the TLS session does (then
  // librtmp reads the end of the stream), or at Finish.
  int Start(int ioTimeoutMs, std::string* error);
  // The owner's thread: sends what librtmp wrote before (within the I/O time-out) and a TLS
  // close, then ends the relay thread.
  void Finish();
  // Why the relay ended on its own with a TLS failure ("" when it did not), e.g. a record
  // that failed its check. A TCP connection that ended is no TLS failure.
  std::string Fault() const;

 private:
  bool Handshake(const std::string& host, const std::string& server, int timeoutMs,
                 std::string* error);
  // OpenSSL's verify callback: keeps the first refused certificate and why it was refused.
  static int NoteVerdict(int passed, X509_STORE_CTX* store);
  struct Flow;
  void Relay();
  // One step each way, librtmp to TLS and TLS to librtmp; true when bytes moved.
  bool MoveUp(Flow* flow);
  bool MoveDown(Flow* flow);
  // Waits until a step can move bytes, or Finish is called; false when the relay must end.
  bool Await(Flow* flow);
  // Keeps what ended the relay when it was a TLS failure.
  void SetFault(int sslError);

  SSL_CTX* mContext = nullptr;
  SSL* mSsl = nullptr;
  X509* mRefused = nullptr;  // the certificate verification stopped at
  long mVerdict = 0;         // X509_V_OK or why it stopped
  int mTcp = -1;
  int mLocal = -1;  // the relay's end of the socket pair
  int mWakeRead = -1;
  int mWakeWrite = -1;
  int mIoTimeoutMs = 0;
  std::atomic<bool> mFinishing{false};
  mutable std::mutex mFaultMutex;
  std::string mFault;
  std::thread mThread;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_TLS_RELAY_H

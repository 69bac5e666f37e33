// SPDX-License-Identifier: BSD-3-Clause
#include "publish/tls_relay.h"

#include <chrono>
#include <memory>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "publish/relay_socket.h"

namespace kelda_tool {

// Carries one librtmp connection over TLS. Open sets up the checks and completes the handshake on
// the caller's TCP socket; Start, which needs that session, then gives librtmp one end of a local
// socket pair. From there a relay thread alone drives the session, moving bytes between the pair's
// other end and OpenSSL until a side ends. Finish asks the thread, by a flag and a wake pipe, to
// send what is left, and joins it. A handshake failure is told through Open's error, a later TLS
// failure through Fault.
const char kInsecureNotice[] =
    "--insecure: the server's certificate is not checked; anyone on the way can pose as the "
    "server and read or change the stream";

namespace {

using Clock = std::chrono::steady_clock;

// One RTMP chunk of the publisher (4096 bytes) with its header fits one record.
constexpr size_t kRecordBytes = 4096 + 32;
// The most plaintext a TLS record can carry, so one SSL_read can take a whole record.
constexpr size_t kLargestRecordBytes = 16384;

// Takes the newest queued error and empties the queue, so a caller that needs the code itself must
// peek at it first, as Handshake does.
std::string OpenSslReason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "no reason given";
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

std::string Asn1TimeText(const ASN1_TIME* time) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (bio == nullptr || time == nullptr || ASN1_TIME_print(bio.get(), time) != 1) return "?";
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

// Without the ESC_MSB flag, letters beyond ASCII stay readable UTF-8 instead of turning into
// backslash escapes.
std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (bio == nullptr || name == nullptr ||
      X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB) < 0) {
    return "?";
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

// The names a certificate is for: its DNS names and addresses, else its common name.
std::string CertificateNames(X509* certificate) {
  std::string names;
  const auto add = [&names](const std::string& name) {
    names += (names.empty() ? "" : ", ") + name;
  };
  GENERAL_NAMES* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  // A certificate without alternative names gives null here, for which the count is -1: the loop
  // is skipped and the common name is used.
  for (int i = 0; i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(alternatives, i);
    if (entry->type == GEN_DNS) {
      const ASN1_IA5STRING* dns = entry->d.dNSName;
      // The length is passed because an ASN.1 string may contain a zero byte, which would
      // otherwise cut the name short.
      add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                      static_cast<size_t>(ASN1_STRING_length(dns))));
    } else if (entry->type == GEN_IPADD) {
      char* text = i2s_ASN1_OCTET_STRING(nullptr, entry->d.iPAddress);
      if (text != nullptr) add(text);
      OPENSSL_free(text);
    }
  }
  GENERAL_NAMES_free(alternatives);
  if (names.empty()) {
    char common[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common,
                                  sizeof(common)) > 0) {
      add(common);
    }
  }
  return names.empty() ? "no name" : names;
}

// Why the certificate `verdict` (a X509_V_ERR_ value) of `certificate` is refused.
std::string RefusedCertificate(long verdict, X509* certificate, const std::string& host) {
  const std::string hint = "; --ca-file adds an authority";
  switch (verdict) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "its certificate is self-signed, by no authority trusted here" + hint;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "its certificate is for " + CertificateNames(certificate) + ", not " + host;
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "its certificate expired on " + Asn1TimeText(X509_get0_notAfter(certificate));
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "its certificate is valid only from " +
             Asn1TimeText(X509_get0_notBefore(certificate));
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "its certificate was issued by " + NameText(X509_get_issuer_name(certificate)) +
             ", an authority not trusted here" + hint;
    default:
      return std::string("its certificate is not valid: ") +
             X509_verify_cert_error_string(verdict);
  }
}

// The version can be refused by either side: some of these reasons are found locally, while the
// alert is the server's answer to our offer.
bool TooOldVersion(unsigned long code) {
  const int reason = ERR_GET_REASON(code);
  return reason == SSL_R_UNSUPPORTED_PROTOCOL || reason == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION ||
         reason == SSL_R_WRONG_SSL_VERSION || reason == SSL_R_VERSION_TOO_LOW;
}

// Whole seconds lose the decimal: 5000 gives "5 s", 2500 gives "2.5 s".
std::string Seconds(int ms) {
  char text[32];
  snprintf(text, sizeof(text), ms % 1000 == 0 ? "%.0f s" : "%.1f s", ms / 1000.0);
  return text;
}

// What TLS waits for on TCP after a call that could not go on.
int Awaited(int sslError) {
  return sslError == SSL_ERROR_WANT_READ ? kReadable
         : sslError == SSL_ERROR_WANT_WRITE ? kWritable
                                            : 0;
}

}  // namespace

TlsRelay::TlsRelay() = default;

// The thread must end first, as it uses the session and these descriptors. The TCP socket stays
// open: it is the caller's, and SSL_set_fd does not make the session close it.
TlsRelay::~TlsRelay() {
  Finish();
  CloseDescriptor(mLocal);
  CloseDescriptor(mWakeRead);
  CloseDescriptor(mWakeWrite);
  X509_free(mRefused);
  SSL_free(mSsl);
  SSL_CTX_free(mContext);
}

// OpenSSL calls this for each check of the chain. It notes the first failure and returns the
// verdict unchanged, so a refused certificate still fails the handshake. The extra reference keeps
// the certificate alive for the error text after OpenSSL drops its own; the destructor releases
// it.
int TlsRelay::NoteVerdict(int passed, X509_STORE_CTX* store) {
  SSL* ssl = static_cast<SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TlsRelay* relay = ssl != nullptr ? static_cast<TlsRelay*>(SSL_get_app_data(ssl)) : nullptr;
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  if (passed == 0 && relay != nullptr && relay->mRefused == nullptr && certificate != nullptr &&
      X509_up_ref(certificate) == 1) {
    relay->mRefused = certificate;
    relay->mVerdict = X509_STORE_CTX_get_error(store);
  }
  return passed;
}

bool TlsRelay::Open(int fd, const std::string& host, const std::string& server,
                    const TlsSettings& settings, int timeoutMs, std::string* error) {
  ERR_clear_error();
  mTcp = fd;
  mContext = SSL_CTX_new(TLS_client_method());
  if (mContext == nullptr) {
    *error = "cannot set TLS up: " + OpenSslReason();
    return false;
  }
  SSL_CTX_set_min_proto_version(mContext, TLS1_2_VERSION);
  // With insecure set, the client's default of no verification stays, so the handshake goes on
  // whatever the certificate.
  if (!settings.insecure) {
    SSL_CTX_set_verify(mContext, SSL_VERIFY_PEER, NoteVerdict);
    // Missing system authorities are no failure here, since caFile may supply one; the cleared
    // queue keeps this from being reported as a later call's reason.
    if (SSL_CTX_set_default_verify_paths(mContext) != 1) ERR_clear_error();
    if (!settings.caFile.empty() &&
        SSL_CTX_load_verify_locations(mContext, settings.caFile.c_str(), nullptr) != 1) {
      *error = "cannot use the CA file: " + settings.caFile + ": " + OpenSslReason();
      return false;
    }
  }
  mSsl = SSL_new(mContext);
  if (mSsl == nullptr || SSL_set_fd(mSsl, fd) != 1) {
    *error = "cannot set TLS up: " + OpenSslReason();
    return false;
  }
  // NoteVerdict finds the relay through this pointer, so it must be set before the handshake.
  SSL_set_app_data(mSsl, this);
  // An address is checked against the certificate's addresses; a name against its names, and
  // sent, so that a server with several names picks the certificate.
  // A check that cannot be set up must not leave the name unchecked.
  bool checked = true;
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  if (address == nullptr) {
    // The failed parse as an address can leave an error queued, which Handshake would take for its
    // own.
    ERR_clear_error();
    SSL_set_tlsext_host_name(mSsl, host.c_str());
    if (!settings.insecure) checked = SSL_set1_host(mSsl, host.c_str()) == 1;
  } else {
    if (!settings.insecure) {
      checked = X509_VERIFY_PARAM_set1_ip(SSL_get0_param(mSsl), ASN1_STRING_get0_data(address),
                                          static_cast<size_t>(ASN1_STRING_length(address))) == 1;
    }
    ASN1_OCTET_STRING_free(address);
  }
  if (!checked) {
    *error = "cannot set the check of the server's name up: " + OpenSslReason();
    return false;
  }
  return Handshake(host, server, timeoutMs, error);
}

bool TlsRelay::Handshake(const std::string& host, const std::string& server, int timeoutMs,
                         std::string* error) {
  SetNonBlocking(mTcp);  // from now on the relay's
  // One deadline for all rounds: with 5000 ms allowed and 3000 used, the next wait gets at most
  // 2000.
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int result = SSL_connect(mSsl);
    if (result == 1) return true;
    const int sslError = SSL_get_error(mSsl, result);
    const int awaited = Awaited(sslError);
    if (awaited == 0) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    Waited tcp{mTcp, awaited};
    if (left <= 0 || !WaitForAny(&tcp, 1, static_cast<int>(left)) || tcp.ready == 0) {
      *error = "no TLS handshake from " + server + ": the server did not answer within " +
               Seconds(timeoutMs);
      return false;
    }
  }
  // Peeked at before OpenSslReason can empty the queue. A refused certificate is asked about
  // first, because it also queues a general handshake error that would hide the reason. No code at
  // all, or an unexpected end of file, means the connection ended under the handshake.
  const unsigned long code = ERR_peek_last_error();
  if (mRefused != nullptr) {
    *error = "refused the server at " + server + ": " +
             RefusedCertificate(mVerdict, mRefused, host);
  } else if (TooOldVersion(code)) {
    *error = "refused the server at " + server + ": it offers no TLS version of 1.2 or later";
  } else if (code == 0 || ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    *error = "the server at " + server + " closed the connection during the TLS handshake";
  } else {
    *error = "the TLS handshake with " + server + " failed: " + OpenSslReason();
  }
  ERR_clear_error();
  return false;
}

// Returns librtmp's end of the pair, or -1 with the error set. The relay's end and the wake pipe
// stay with the object for the destructor to close.
int TlsRelay::Start(int ioTimeoutMs, std::string* error) {
  int librtmpEnd = -1;
  if (!MakeRelayPair(ioTimeoutMs, &librtmpEnd, &mLocal, error)) return -1;
  if (!MakeWakePipe(&mWakeRead, &mWakeWrite, error)) {
    CloseDescriptor(librtmpEnd);
    return -1;
  }
  mIoTimeoutMs = ioTimeoutMs;
  // Started last, so that the thread finds the descriptors and the time-out already set.
  mThread = std::thread([this] { Relay(); });
  return librtmpEnd;
}

void TlsRelay::Finish() {
  if (!mThread.joinable()) return;
  // Set before the wake-up, so that the thread sees it when its wait returns. What librtmp has
  // already written is still sent, for at most mIoTimeoutMs.
  mFinishing = true;
  Wake(mWakeWrite);
  mThread.join();
}

std::string TlsRelay::Fault() const {
  std::lock_guard<std::mutex> guard(mFaultMutex);
  return mFault;
}

void TlsRelay::SetFault(int sslError) {
  // An ended or reset TCP connection is told by the socket's state, not here.
  const unsigned long code = ERR_peek_last_error();
  // OpenSSL 3 reports a connection cut without a close as SSL_ERROR_SSL with this reason, so it is
  // told apart from real TLS failures.
  if (sslError == SSL_ERROR_SSL && ERR_GET_REASON(code) != SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    std::lock_guard<std::mutex> guard(mFaultMutex);
    mFault = "the TLS connection failed: " + OpenSslReason();
  }
  // SSL_get_error also looks at the thread's error queue, so a leftover entry could make a later
  // call seem failed.
  ERR_clear_error();
}

// What is on its way in each direction, and what each waits for on TCP.
struct TlsRelay::Flow {
  std::vector<char> up = std::vector<char>(kRecordBytes);  // librtmp's, for one record
  size_t upLength = 0;
  // What a blocked send needs from TCP, 0 when nothing blocks it. It can be kReadable, as TLS may
  // have to read before it can write.
  int upAwaits = 0;
  std::vector<char> down = std::vector<char>(kLargestRecordBytes);  // the server's, for librtmp
  // Where the undelivered rest begins: if librtmp's end takes 10000 of 16384 bytes, the start is
  // 10000 and the length 6384.
  size_t downStart = 0;
  size_t downLength = 0;
  int downAwaits = kReadable;
  bool localEnded = false;  // librtmp closed its end, or has nothing more after Finish
  bool tlsEnded = false;    // the server closed the session, or the connection ended
  bool failed = false;      // sending through TLS failed
  bool tcpHungUp = false;
  // What the last wait found each descriptor ready for, until a call finds it is not: a step
  // tries only what can move, so an idle direction costs no call.
  int localReady = kReadable | kWritable;
  int tcpReady = kReadable | kWritable;
  // The maximum means that Finish has not been called and there is no deadline.
  Clock::time_point finishBy = Clock::time_point::max();
};

// librtmp's bytes go out in records of at most kRecordBytes, and the next are read from the
// socket pair only once TCP took the last record: what waits beyond the TCP socket stays small.
void TlsRelay::Relay() {
  Flow flow;
  while (!flow.failed) {
    // Set once, on the first round that sees the flag; a deadline renewed each round would never
    // come.
    if (mFinishing && flow.finishBy == Clock::time_point::max()) {
      flow.finishBy = Clock::now() + std::chrono::milliseconds(mIoTimeoutMs);
    }
    const bool movedUp = MoveUp(&flow);
    const bool movedDown = MoveDown(&flow);
    // Checked only with nothing left to deliver, so librtmp gets the server's last bytes before
    // its end closes.
    if (flow.tlsEnded && flow.downLength == 0) break;
    if (flow.localEnded && flow.upLength == 0) {
      SSL_shutdown(mSsl);  // one try: the close is a courtesy
      break;
    }
    // Waits only after a round in which neither direction moved, as readiness may remain from the
    // last wait.
    if (!movedUp && !movedDown && !flow.failed && !Await(&flow)) break;
  }
  CloseDescriptor(mLocal);  // librtmp reads the end of the stream
  mLocal = -1;
}

bool TlsRelay::MoveUp(Flow* flow) {
  bool moved = false;
  // When finishing, the pair is read even if it last seemed empty: only a fresh read shows whether
  // librtmp left anything, and an empty one then counts as the end.
  if (flow->upLength == 0 && !flow->localEnded &&
      ((flow->localReady & kReadable) != 0 || mFinishing)) {
    bool wouldBlock = false;
    const long read = ReadSome(mLocal, flow->up.data(), flow->up.size(), &wouldBlock);
    if (read > 0) {
      flow->upLength = static_cast<size_t>(read);
      moved = true;
    } else if (!wouldBlock || mFinishing) {
      flow->localEnded = true;
    } else {
      flow->localReady &= ~kReadable;
    }
  }
  if (flow->upLength == 0 || (flow->upAwaits & ~flow->tcpReady) != 0) return moved;
  // After a blocked SSL_write, OpenSSL expects the same buffer and length again. Keeping upLength
  // ensures that, since nothing new is read into the buffer until it is 0.
  const int written = SSL_write(mSsl, flow->up.data(), static_cast<int>(flow->upLength));
  // Without partial writes enabled, success means that the whole buffer was taken.
  if (written > 0) {
    flow->upLength = 0;
    flow->upAwaits = 0;
    return true;
  }
  const int sslError = SSL_get_error(mSsl, written);
  flow->upAwaits = Awaited(sslError);
  // Clearing the bit holds back the retry until Await finds TCP ready again.
  flow->tcpReady &= ~flow->upAwaits;
  if (flow->upAwaits == 0) {
    SetFault(sslError);
    flow->failed = true;
  }
  return moved;
}

bool TlsRelay::MoveDown(Flow* flow) {
  bool moved = false;
  // Bytes that OpenSSL has already taken from TCP do not make the socket readable, so they are
  // asked for separately. Nothing is read while earlier bytes wait for librtmp, so a slow reader
  // holds the server back through TCP.
  if (flow->downLength == 0 && !flow->tlsEnded &&
      ((flow->downAwaits & flow->tcpReady) != 0 || SSL_has_pending(mSsl) == 1)) {
    const int read = SSL_read(mSsl, flow->down.data(), static_cast<int>(flow->down.size()));
    if (read > 0) {
      flow->downStart = 0;
      flow->downLength = static_cast<size_t>(read);
      flow->downAwaits = kReadable;
      moved = true;
    } else {
      const int sslError = SSL_get_error(mSsl, read);
      flow->downAwaits = Awaited(sslError);
      flow->tcpReady &= ~flow->downAwaits;
      if (flow->downAwaits == 0) {
        SetFault(sslError);
        flow->tlsEnded = true;
      }
    }
  }
  if (flow->downLength == 0 || (flow->localReady & kWritable) == 0) return moved;
  bool wouldBlock = false;
  const long written = WriteSome(mLocal, flow->down.data() + flow->downStart, flow->downLength,
                                 &wouldBlock);
  if (written > 0) {
    flow->downStart += static_cast<size_t>(written);
    flow->downLength -= static_cast<size_t>(written);
    return true;
  }
  if (wouldBlock) {
    flow->localReady &= ~kWritable;
  } else {
    flow->downLength = 0;  // librtmp's end is closed: nobody reads any more
  }
  return moved;
}

bool TlsRelay::Await(Flow* flow) {
  const bool sending = flow->upLength > 0;
  const bool receiving = flow->downLength == 0 && !flow->tlsEnded;
  // Both directions share one TCP socket, so their needs are joined: a send waiting for kWritable
  // and an idle receive give kWritable | kReadable.
  const int tcpWanted = (sending ? flow->upAwaits : 0) | (receiving ? flow->downAwaits : 0);
  const int localWanted = (flow->upLength == 0 && !flow->localEnded ? kReadable : 0) |
                          (flow->downLength > 0 ? kWritable : 0);
  // A descriptor waited on for nothing still tells of a hang-up: TCP's, until it came once.
  Waited waited[3] = {
      {localWanted != 0 ? mLocal : -1, localWanted},
      {tcpWanted != 0 || !flow->tcpHungUp ? mTcp : -1, tcpWanted},
      {mWakeRead, kReadable},
  };
  int timeoutMs = -1;
  if (flow->finishBy != Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(flow->finishBy -
                                                                          Clock::now())
                          .count();
    // The time left is cut to whole milliseconds, so 0.6 ms counts as 0 and ends the relay.
    if (left <= 0) return false;
    timeoutMs = static_cast<int>(left);
  }
  if (!WaitForAny(waited, 3, timeoutMs)) return false;
  // A hang-up lets every call go on, to find out what ended.
  const auto found = [](int ready) {
    return (ready & kHungUp) != 0 ? kReadable | kWritable : ready;
  };
  // Added to the earlier bits, not put in their place: readiness that was not waited for this time
  // still holds until a call finds otherwise.
  flow->localReady |= found(waited[0].ready);
  flow->tcpReady |= found(waited[1].ready);
  // A hang-up is reported by every wait, so from now on TCP is left out unless something is wanted
  // of it; otherwise the loop would spin.
  if ((waited[1].ready & kHungUp) != 0) flow->tcpHungUp = true;
  // Emptied, or the next wait would return at once for the same wake-up.
  if (waited[2].ready != 0) TakeWakeUps(mWakeRead);
  return true;
}

}  // namespace kelda_tool

// SPDX-License-Identifier: BSD-3-Clause
// The operating-system side of kelda push, kept in one place: TCP sockets with a small send
// buffer and kernel pacing, their unsent bytes, and the process signals of a live session.
#ifndef KELDA_TOOL_PUSH_SOCKET_H
#define KELDA_TOOL_PUSH_SOCKET_H

#include <string>

#include "publish/tls_relay.h"

namespace kelda_tool {

struct SocketOptions {
  int sendBufferBytes = 0;  // the send buffer's size as the kernel counts it; 0: default
  int unsentLimitBytes = 0;  // a send blocks while more is waiting to go out; 0: no limit
  int maxSegmentBytes = 0;  // 0: the route's; small segments let pacing work on loopback
  int connectTimeoutMs = 3000;
  int ioTimeoutMs = 3000;   // for each blocking send and receive
  int openTimeoutMs = 10000;  // the RTMP handshake, connect and publish or play together
  TlsSettings tls;            // for rtmps:// URLs
};

// A connected, blocking TCP socket to host:port (IPv4), or -1 with `error` set.
int ConnectTcp(const std::string& host, int port, const SocketOptions& options,
               std::string* error);
// Limits the socket's sending rate (SO_MAX_PACING_RATE; the kernel's TCP stack paces on its
// own when the qdisc does not). A rate of 0 or less lifts the limit. False when refused.
bool SetPacingRate(int fd, double kbps);
// Bytes written to the socket and not yet acknowledged by the peer; 0 when unknown.
int UnsentBytes(int fd);
// Lets a send block while more than `bytes` wait to go out (TCP_NOTSENT_LOWAT, at least 1).
// False when refused.
bool SetUnsentLimit(int fd, int bytes);
// A blocking send that can hand nothing over for `ms` fails (SO_SNDTIMEO).
void SetSocketSendTimeout(int fd, int ms);
// Sets the send buffer's size as the kernel counts it (SO_SNDBUF). False when refused.
bool SetSendBuffer(int fd, int bytes);
// The connection's smoothed round trip in ms (TCP_INFO), or -1 when unknown.
int SmoothedRoundTripMs(int fd);
// A second descriptor of the socket (closed on exec), or -1.
int DuplicateSocket(int fd);
// True when the connection is over at the peer's end: it closed or reset it, or it failed.
bool PeerEnded(int fd);
// How the connection stands: open, closed by the peer (its FIN came), or gone without one
// (a reset, or it failed).
enum class PeerState { kOpen, kClosed, kReset };
PeerState PeerStateOf(int fd);
// True when host:port takes a TCP connection within `timeoutMs`; the connection is closed
// at once. A cheap probe of a server that may be back.
bool AcceptsTcp(const std::string& host, int port, int timeoutMs);
// Ends both directions, so a thread blocked on the socket returns.
void ShutdownSocket(int fd);
void CloseSocket(int fd);

// Ignores SIGPIPE (a vanished server must give an error, not end the process) and makes
// SIGINT and SIGTERM set a flag that InterruptRequested reports.
void InstallSessionSignals();
bool InterruptRequested();
bool StderrIsTerminal();

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PUSH_SOCKET_H

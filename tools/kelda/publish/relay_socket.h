// SPDX-License-Identifier: BSD-3-Clause
// The operating-system side of the TLS relay: the local socket pair librtmp speaks RTMP over,
// a wake-up channel, and waiting on several descriptors at once.
#ifndef KELDA_TOOL_RELAY_SOCKET_H
#define KELDA_TOOL_RELAY_SOCKET_H

#include <cstddef>
#include <string>

namespace kelda_tool {

// A connected pair of local stream sockets. librtmp's end blocks, with `ioTimeoutMs` for each
// send and receive, and its send buffer is the kernel's least, so that what waits between it
// and the relay stays small; the relay's end does not block. False with `error` set.
bool MakeRelayPair(int ioTimeoutMs, int* librtmpEnd, int* relayEnd, std::string* error);

// A pipe whose write end wakes a WaitForAny on its read end; both ends do not block.
bool MakeWakePipe(int* readEnd, int* writeEnd, std::string* error);
void Wake(int writeEnd);
// Takes the wake-ups waiting in the pipe.
void TakeWakeUps(int readEnd);

enum ReadyFlag { kReadable = 1, kWritable = 2, kHungUp = 4 };

struct Waited {
  int fd = -1;     // -1: left out
  int wanted = 0;  // kReadable | kWritable
  int ready = 0;   // what was found: kReadable, kWritable, kHungUp (an error counts as hung up)
};

// Waits until one of `count` descriptors is ready or `timeoutMs` passed (-1: no limit).
// False when the wait itself failed.
bool WaitForAny(Waited* waited, int count, int timeoutMs);

// One non-blocking read or write: the bytes moved, 0 at the end of the stream (reads only),
// or -1; `wouldBlock` says whether -1 means only that nothing could be moved now.
long ReadSome(int fd, char* data, size_t size, bool* wouldBlock);
long WriteSome(int fd, const char* data, size_t size, bool* wouldBlock);

void SetNonBlocking(int fd);
void CloseDescriptor(int fd);

}  // namespace kelda_tool

#endif  // KELDA_TOOL_RELAY_SOCKET_H

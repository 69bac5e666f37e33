// SPDX-License-Identifier: BSD-3-Clause
// A host program built against the installed library only.
#include <rate_control/rate_control.h>

#include <cstdio>
#include <stdexcept>

int main() {
  int toStdout = 0;
  const int writer = kelda_log->AddLog(LOG_TYPE_CONSOLE, &toStdout, 1);
  KELDA_LOG_ENABLE(true);

  SafeDataPool pool(1, 0);
  char bytes[] = "frame";
  SafeData* frame = pool.GetSafeData(bytes, sizeof(bytes), 3, 42);
  LOGI("frame of %d bytes at %llu", frame->mSize, static_cast<unsigned long long>(frame->mTs));
  frame->SelfRelease();

  // The one exception the interface lets through reaches the host.
  bool caught = false;
  KeldaAmf0StrictArray* array = KeldaAmf0Any::strict_array();
  try {
    array->at(0);
  } catch (const std::out_of_range&) {
    caught = true;
  }
  delete array;

  const bool ok = writer >= 0 && pool.GetFreeDateSize() == 1 && HexCRC32("abc") == "352441C2" &&
                  caught;
  kelda_log->RemoveLog(writer);
  std::printf("consumer %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

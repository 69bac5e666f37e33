// SPDX-License-Identifier: BSD-3-Clause
// Feeds arbitrary send-path samples to one AdaptiveRateControl, a tick each, in virtual time.
// Input: four setting bytes (minimum, range, start within it, tick), then records of a flag
// byte (bit 0: a key frame waits, bit 1: the probe cannot read, bit 2: raw figures, bit 3: the
// transport is read too) and either raw figures (64-bit sent, 64-bit waiting, 32-bit age,
// little-endian) or steps from the last sample (16-bit sent increase, waiting and age), then
// with bit 3 the transport's (64-bit unsent, 32-bit smoothed and least round trips). The
// sanitizers watch the arithmetic; every target the sink hears must lie within the limits, and
// the video notices must alternate, a pause first.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rate_control/foundation/platform/clock.h"
#include "rate_control/ratecontrol/adaptive_rate_control.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Reads little-endian integers off the input; zeros past its end.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
  bool AtEnd() const { return mAt >= mSize; }
  uint64_t Unsigned(size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i, ++mAt) {
      if (mAt < mSize) value |= static_cast<uint64_t>(mData[mAt]) << (8 * i);
    }
    return value;
  }
  int64_t Signed64() {
    const uint64_t bits = Unsigned(8);
    int64_t value;
    memcpy(&value, &bits, sizeof value);
    return value;
  }
  int32_t Signed32() {
    const uint32_t bits = static_cast<uint32_t>(Unsigned(4));
    int32_t value;
    memcpy(&value, &bits, sizeof value);
    return value;
  }

 private:
  const uint8_t* mData;
  size_t mSize;
  size_t mAt = 0;
};

// The probe and the sink; the controller calls both on its own thread between the driver's
// clock advances.
class SendPath : public kelda::AdaptiveRateProbe,
                 public kelda::AdaptiveRateTransportProbe,
                 public kelda::AdaptiveRateSink,
                 public kelda::AdaptiveRateVideoSink {
 public:
  SendPath(int minKbps, int maxKbps) : mMinKbps(minKbps), mMaxKbps(maxKbps) {}

  void Next(const kelda::AdaptiveRateSample& sample, bool readable,
            const kelda::AdaptiveRateTransportSample* transport) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSample = sample;
    mReadable = readable;
    mTransportReadable = transport != nullptr;
    if (transport != nullptr) mTransport = *transport;
  }
  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    std::lock_guard<std::mutex> lock(mMutex);
    *sample = mSample;
    return mReadable;
  }
  bool ReadTransport(kelda::AdaptiveRateTransportSample* sample) override {
    std::lock_guard<std::mutex> lock(mMutex);
    *sample = mTransport;
    return mTransportReadable;
  }
  void OnTargetBitrate(int kbps) override { Check(kbps >= mMinKbps && kbps <= mMaxKbps); }
  void OnVideoPaused(bool paused) override {
    std::lock_guard<std::mutex> lock(mMutex);
    Check(paused != mPaused);
    mPaused = paused;
  }

 private:
  const int mMinKbps;
  const int mMaxKbps;
  std::mutex mMutex;
  kelda::AdaptiveRateSample mSample;
  bool mReadable = true;
  kelda::AdaptiveRateTransportSample mTransport;
  bool mTransportReadable = false;
  bool mPaused = false;
};

// The next sample: raw figures, or steps from `last` that stop at the top of their ranges.
kelda::AdaptiveRateSample NextSample(Input& input, const kelda::AdaptiveRateSample& last,
                                     uint8_t flags) {
  kelda::AdaptiveRateSample sample;
  sample.keyFrameWaiting = (flags & 1) != 0;
  if ((flags & 4) != 0) {
    sample.bytesSent = input.Signed64();
    sample.bytesWaiting = input.Signed64();
    sample.oldestWaitingAgeMs = input.Signed32();
    return sample;
  }
  const int64_t step = static_cast<int64_t>(input.Unsigned(2));
  sample.bytesSent = last.bytesSent > INT64_MAX - step ? INT64_MAX : last.bytesSent + step;
  sample.bytesWaiting = static_cast<int64_t>(input.Unsigned(2));
  sample.oldestWaitingAgeMs = static_cast<int>(input.Unsigned(2));
  return sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  kelda::AdaptiveRateSettings settings;
  settings.minKbps = 1 + static_cast<int>(input.Unsigned(1)) * 20;
  settings.maxKbps = settings.minKbps + static_cast<int>(input.Unsigned(1)) * 40;
  settings.startKbps = settings.minKbps + static_cast<int>(input.Unsigned(1)) %
                                              (settings.maxKbps - settings.minKbps + 1);
  settings.tickMs = 1 + static_cast<int>(input.Unsigned(1)) % 200;

  kelda::ManualClock clock{0};
  SendPath path(settings.minKbps, settings.maxKbps);
  kelda::AdaptiveRateControl control;
  control.SetProbe(&path);
  control.SetSink(&path);
  kelda::AdaptiveRateSample last;
  path.Next(last, true, nullptr);
  Check(control.Start(settings));
  while (!input.AtEnd()) {
    const uint8_t flags = static_cast<uint8_t>(input.Unsigned(1));
    const kelda::AdaptiveRateSample sample = NextSample(input, last, flags);
    const bool readable = (flags & 2) == 0;
    if (readable) last = sample;
    kelda::AdaptiveRateTransportSample transport;
    if ((flags & 8) != 0) {
      transport.bytesUnsent = input.Signed64();
      transport.smoothedRttMs = input.Signed32();
      transport.minRttMs = input.Signed32();
    }
    path.Next(sample, readable, (flags & 8) != 0 ? &transport : nullptr);
    clock.Advance(static_cast<uint64_t>(settings.tickMs));
    const int target = control.TargetKbps();
    Check(target >= settings.minKbps && target <= settings.maxKbps);
  }
  control.Stop();
  return 0;
}

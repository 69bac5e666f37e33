// SPDX-License-Identifier: BSD-3-Clause
// Fails the Nth allocation for every N over one operation sequence per component, each run in
// a child process of its own: a crash or abort ends only that child and is counted. Under
// AddressSanitizer each child also checks for leaks.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <execinfo.h>
#include <gtest/gtest.h>
#include <rate_control/rate_control.h>

#include "monitor/support/http_test_server.h"
#include "reliability/support/failing_allocator.h"
#include "support/log_capture.h"

#if defined(__SANITIZE_THREAD__)
#define RC_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RC_TSAN 1
#endif
#endif

extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// What one run with the Nth allocation failing came to.
struct Trial {
  uint64_t failAt = 0;
  bool reached = false;   // the sequence made at least failAt allocations
  bool error = false;     // a call reported failure
  bool badAlloc = false;  // std::bad_alloc reached the caller
  bool broken = false;    // afterwards the object did not work
  bool leaked = false;
};

using Operation = std::function<void(Trial&)>;

// Runs `steps` (true when every call succeeded) with the trial's allocation failing.
template <class Steps>
void Armed(Trial& trial, Steps&& steps) {
  rc_test::FailingAllocation armed(trial.failAt);
  try {
    if (!steps()) trial.error = true;
  } catch (const std::bad_alloc&) {
    trial.badAlloc = true;
  }
  trial.reached = armed.Failed();
}

// Runs one trial's sequence as a host would run it.
void RunOperation(const Operation& operation, Trial& trial) {
  // glibc aborts when it cannot register the destructor of a thread's first AMF0 block
  // cache; that registration is made here, before any allocation may fail.
  delete KeldaAmf0Any::null();
  rc_test::LogCapture log;  // logging on, as in a host that keeps a log
  operation(trial);
}

// One trial in a child process; nothing back (a crash, an abort or a hang) counts as a crash.
bool RunTrial(const Operation& operation, uint64_t failAt, Trial* trial) {
  int channel[2];
  if (pipe(channel) != 0) return false;
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    alarm(20);  // a run that hangs ends as a crash
    std::set_terminate([] {  // says where an exception escaped
      void* frames[64];
      backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
      std::abort();
    });
    Trial result;
    result.failAt = failAt;
    RunOperation(operation, result);
    if (__lsan_do_recoverable_leak_check != nullptr)
      result.leaked = __lsan_do_recoverable_leak_check() != 0;
    const ssize_t written = write(channel[1], &result, sizeof result);
    _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
  }
  close(channel[1]);
  const ssize_t got = read(channel[0], trial, sizeof *trial);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got == static_cast<ssize_t>(sizeof *trial) && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0)
    return true;
  if (WIFSIGNALED(status)) std::printf("(the child ended by signal %d)\n", WTERMSIG(status));
  return false;
}

struct Tally {
  uint64_t tried = 0, errors = 0, badAllocs = 0, absorbed = 0, crashes = 0, leaks = 0,
           broken = 0;
};

// Every N from 1 until a run no longer reaches its Nth allocation. RC_FAIL_ALLOCATION=N in
// the environment runs only that N, in this process (for a debugger).
Tally Sweep(const char* name, const Operation& operation) {
  if (const char* only = std::getenv("RC_FAIL_ALLOCATION")) {
    Trial trial;
    trial.failAt = std::strtoull(only, nullptr, 10);
    RunOperation(operation, trial);
    std::printf("%s: reached %d error %d bad_alloc %d broken %d\n", name, trial.reached,
                trial.error, trial.badAlloc, trial.broken);
    return Tally{};
  }
  constexpr uint64_t kMostTrials = 20000;
  Tally tally;
  for (uint64_t n = 1; n <= kMostTrials; ++n) {
    Trial trial;
    ++tally.tried;
    if (!RunTrial(operation, n, &trial)) {
      std::printf("%s: the run failing allocation %llu crashed\n", name,
                  static_cast<unsigned long long>(n));
      ++tally.crashes;
      continue;
    }
    if (!trial.reached) {
      --tally.tried;
      break;
    }
    tally.errors += trial.error;
    tally.badAllocs += trial.badAlloc;
    tally.absorbed += !trial.error && !trial.badAlloc;
    tally.leaks += trial.leaked;
    tally.broken += trial.broken;
    if (trial.broken || trial.leaked)
      std::printf("%s: the run failing allocation %llu left %s\n", name,
                  static_cast<unsigned long long>(n), trial.leaked ? "a leak" : "a broken object");
  }
  std::printf("| %s | %llu | %llu | %llu | %llu | %llu | %llu | %llu |\n", name,
              static_cast<unsigned long long>(tally.tried),
              static_cast<unsigned long long>(tally.errors),
              static_cast<unsigned long long>(tally.badAllocs),
              static_cast<unsigned long long>(tally.absorbed),
              static_cast<unsigned long long>(tally.crashes),
              static_cast<unsigned long long>(tally.leaks),
              static_cast<unsigned long long>(tally.broken));
  return tally;
}

void ExpectSound(const char* name, const Operation& operation) {
#ifdef RC_TSAN
  GTEST_SKIP() << "ThreadSanitizer checks no leaks and refuses threads in a child forked "
                  "from a threaded process";
#endif
  const Tally tally = Sweep(name, operation);
  if (std::getenv("RC_FAIL_ALLOCATION") != nullptr) return;
  EXPECT_GT(tally.tried, 0u);
  EXPECT_EQ(tally.crashes, 0u);
  EXPECT_EQ(tally.leaks, 0u);
  EXPECT_EQ(tally.broken, 0u);
}

char gPayload[256];

bool PoolWorks(SafeDataPool& pool) {
  SafeData* frame = pool.GetSafeData(gPayload, 16, 3, 0);
  if (frame == nullptr) return false;
  frame->SelfRelease();
  return pool.GetFreeDateSize() == pool.GetMaxDataSize();
}

TEST(AllocationFailure, Pool) {
  ExpectSound("pool", [](Trial& trial) {
    SafeDataPool pool(2, 1);
    std::vector<SafeData*> frames;
    frames.reserve(32);
    Armed(trial, [&] {
      bool ok = true;
      for (int i = 0; i < 24; ++i) {
        SafeData* frame = pool.GetSafeData(gPayload, 64, 3 + i % 3, i);
        if (frame != nullptr) frames.push_back(frame);
        ok = ok && frame != nullptr;
      }
      return ok;
    });
    for (SafeData* frame : frames) frame->SelfRelease();
    trial.broken = !PoolWorks(pool);
  });
}

TEST(AllocationFailure, Queues) {
  ExpectSound("queues", [](Trial& trial) {
    SafeDataPool pool(16, 0);
    std::vector<SafeData*> frames;
    for (int i = 0; i < 8; ++i) frames.push_back(pool.GetSafeData(gPayload, 32, 2 + i % 4, i));
    SafeDataQueue queue(nullptr, 0.5f, 0.8f, 4);
    queue.SetFrameDropType(DROP_ONE_B_P_I_A);
    BufferQueue units(1024, 4);
    TimeBufferQueue timed(8);
    TimeBufferCycleQueue ring(4);
    Armed(trial, [&] {
      bool ok = true;
      int stored = 0;  // a read of an empty TimeBufferQueue waits
      for (SafeData*& frame : frames) {
        if (queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN)) {
          frame = nullptr;
        } else {
          ok = false;
        }
      }
      while (SafeData* frame = queue.ReadQueue(false)) frame->SelfRelease();
      for (int i = 0; i < 3; ++i) {
        DataUnit* unit = units.MallocDataUnit(64, false);
        if (unit == nullptr) {
          ok = false;
          continue;
        }
        units.PutDataUnit(unit);
        if (DataUnit* taken = units.GetDataUnit(false)) units.FreeDataUnit(taken);
        const bool written = timed.WriteQueue(gPayload, 32, i == 0 ? 3 : 4, i, false);
        stored += written;
        ok = ok && written;
        ok = ok && ring.Write(gPayload, 32, i);
      }
      BufferItem item;
      for (; stored > 0; --stored) ok = timed.ReadQueue(item) && ok;
      free(item.data);
      TimeFrame_t slot;
      ok = ok && ring.Read(slot);
      free(slot.data);
      return ok;
    });
    for (SafeData* frame : frames)
      if (frame != nullptr) frame->SelfRelease();
    queue.ClearAllQueue();
    while (SafeData* frame = queue.ReadQueue(false)) frame->SelfRelease();
    trial.broken = pool.GetFreeDateSize() != pool.GetMaxDataSize();
  });
}

// An onMetaData-like value: an ECMA array holding numbers, strings, an object and an array.
// Built as a host would, each container held until its parent takes it.
KeldaAmf0Any* SampleValue() {
  std::unique_ptr<KeldaAmf0EcmaArray> metadata(KeldaAmf0Any::ecma_array());
  metadata->set("duration", KeldaAmf0Any::number(12.5));
  metadata->set("encoder", KeldaAmf0Any::str("kelda test encoder"));
  std::unique_ptr<KeldaAmf0Object> nested(KeldaAmf0Any::object());
  nested->set("width", KeldaAmf0Any::number(640));
  nested->set("stereo", KeldaAmf0Any::boolean(true));
  metadata->set("video", nested.release());
  std::unique_ptr<KeldaAmf0StrictArray> times(KeldaAmf0Any::strict_array());
  for (int i = 0; i < 4; ++i) times->append(KeldaAmf0Any::number(i));
  metadata->set("times", times.release());
  metadata->set("none", KeldaAmf0Any::null());
  return metadata.release();
}

std::vector<char> Encoded(KeldaAmf0Any* value) {
  std::vector<char> bytes(static_cast<size_t>(value->total_size()));
  ByteStream stream;
  stream.initialize(bytes.data(), static_cast<int>(bytes.size()));
  kelda_amf0_write_any(&stream, value);
  return bytes;
}

TEST(AllocationFailure, Amf0Decode) {
  KeldaAmf0Any* sample = SampleValue();
  const std::vector<char> wire = Encoded(sample);
  delete sample;
  ExpectSound("AMF0 decode", [&](Trial& trial) {
    std::vector<char> bytes = wire;
    ByteStream stream;
    stream.initialize(bytes.data(), static_cast<int>(bytes.size()));
    KeldaAmf0Any* value = nullptr;
    Armed(trial, [&] { return kelda_amf0_read_any(&stream, &value) == 0; });
    delete value;
  });
}

TEST(AllocationFailure, Amf0Encode) {
  ExpectSound("AMF0 encode", [](Trial& trial) {
    std::vector<char> bytes(4096);
    Armed(trial, [&] {
      std::unique_ptr<KeldaAmf0Any> value(SampleValue());
      ByteStream stream;
      stream.initialize(bytes.data(), static_cast<int>(bytes.size()));
      return kelda_amf0_write_any(&stream, value.get()) == 0;
    });
  });
}

// The bodies of the first tags of each kind in a fixture file.
struct FlvBodies {
  std::vector<char> script, audioHeader, videoHeader, videoFrame;
};

FlvBodies ReadFixtureTags() {
  std::ifstream in(std::string(RC_TEST_DATA_DIR) + "/flv/baseline_426x240.flv", std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  FlvBodies bodies;
  for (size_t pos = 13; pos + 11 <= file.size();) {
    const int type = file[pos];
    const size_t size = (static_cast<size_t>(static_cast<uint8_t>(file[pos + 1])) << 16) |
                        (static_cast<size_t>(static_cast<uint8_t>(file[pos + 2])) << 8) |
                        static_cast<uint8_t>(file[pos + 3]);
    if (pos + 11 + size > file.size()) break;
    std::vector<char> body(file.begin() + pos + 11, file.begin() + pos + 11 + size);
    if (type == 18 && bodies.script.empty()) bodies.script = body;
    if (type == 8 && bodies.audioHeader.empty()) bodies.audioHeader = body;
    if (type == 9 && bodies.videoHeader.empty()) {
      bodies.videoHeader = body;
    } else if (type == 9 && bodies.videoFrame.empty()) {
      bodies.videoFrame = body;
    }
    pos += 11 + size + 4;
  }
  return bodies;
}

TEST(AllocationFailure, FlvDemuxer) {
  const FlvBodies fixture = ReadFixtureTags();
  ASSERT_FALSE(fixture.videoFrame.empty());
  ExpectSound("FLV demuxer", [&](Trial& trial) {
    FlvBodies bodies = fixture;
    FlvTagDemuxer demuxer;
    AacAvcCodecSample sample;
    Armed(trial, [&] {
      bool ok = true;
      for (int round = 0; round < 2; ++round) {
        ok = demuxer.metadata_demux2(bodies.script.data(), static_cast<int>(bodies.script.size())) == 0 && ok;
        sample.clear();
        ok = demuxer.audio_aac_demux(bodies.audioHeader.data(),
                                     static_cast<int>(bodies.audioHeader.size()), &sample) == 0 && ok;
        sample.clear();
        ok = demuxer.video_avc_demux(bodies.videoHeader.data(),
                                     static_cast<int>(bodies.videoHeader.size()), &sample) == 0 && ok;
        sample.clear();
        ok = demuxer.video_avc_demux(bodies.videoFrame.data(),
                                     static_cast<int>(bodies.videoFrame.size()), &sample) == 0 && ok;
      }
      return ok;
    });
    sample.clear();
    trial.broken = demuxer.video_avc_demux(bodies.videoHeader.data(),
                                           static_cast<int>(bodies.videoHeader.size()),
                                           &sample) != 0;
  });
}

TEST(AllocationFailure, Resampler) {
  ExpectSound("resampler", [](Trial& trial) {
    std::vector<signed char> pcm(4096 * 4);
    kelda::AudioResamples resampler;
    size_t delivered = 0;
    resampler.SetOutputDelegate([&](const signed char*, int size) { delivered += size; });
    Armed(trial, [&] {
      if (resampler.Init(2, KD_SAMPLE_FMT_FLT, 48000, 2, KD_SAMPLE_FMT_S16, 44100) != 0)
        return false;
      return resampler.AudioResamplesProcess(pcm.data(), static_cast<int>(pcm.size())) == 0;
    });
  });
}

// FreeType crashes on failed allocations of its own (in FT_Load_Glyph); the sweep spares it.
TEST(AllocationFailure, Overlay) {
  ExpectSound("overlay", [](Trial& trial) {
    rc_test::SpareLibrary("libfreetype");
    constexpr int kWidth = 64, kHeight = 48;
    std::vector<signed char> image(kWidth * kHeight * 3 / 2);
    std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    ImageTextMixing overlay;
    overlay.SetFontFile(font);
    overlay.SetFontSize(12);
    bool ready = false, drawn = false;
    Armed(trial, [&] {
      ready = overlay.Init(kWidth, kHeight, AV_PIX_FMT_YUV420P) == 0 &&
              overlay.AppleFilters("hi") == 0;
      drawn = ready && overlay.MixingProcess(image.data(), static_cast<int>(image.size())) == 0;
      return drawn;
    });
    // A set-up that failed refuses images; one that succeeded draws (unless a draw failed:
    // the graph then needs a new AppleFilters).
    const int again = overlay.MixingProcess(image.data(), static_cast<int>(image.size()));
    trial.broken = !ready ? again == 0 : drawn && again != 0;
  });
}

class FixedBufferState : public BufferState {
 public:
  int GetQueueDataSize() override { return 10; }
  int GetMaxSize() override { return 100; }
  int GetDelayMsInBuffer() override { return 50; }
  int GetBytesInBuffer() override { return 1000; }
  int GetKeyFrameInBuffer() override { return 1; }
};

class CountingEncoder : public EnocoderRateController {
 public:
  bool AdjustBitrate(int) override {
    ++adjustments;
    return true;
  }
  void OnPushBufferInfo(PushBufferInfo) override {}
  std::atomic<int> adjustments{0};
};

TEST(AllocationFailure, RateControl) {
  ExpectSound("RateControl", [](Trial& trial) {
    kelda::ManualClock clock;
    FixedBufferState state;
    CountingEncoder encoder;
    RateControl control;
    control.SetEncoder(&encoder);
    control.SetBufferState(&state);
    bool started = false;
    Armed(trial, [&] {
      started = control.Start();
      clock.Advance(5000);
      return started && encoder.adjustments == 6;
    });
    // The controller keeps ticking after a failure (a tick may have been dropped), or starts
    // when asked again.
    if (!started) {
      started = control.Start();
      clock.Advance(0);  // its first tick
    }
    const int before = encoder.adjustments;
    clock.Advance(3000);
    trial.broken = !started || encoder.adjustments - before != 3;
    control.Stop();
  });
}

// A send path that delivers 1000 kbit/s and keeps a small queue; counts its readings.
class SteadySendPath : public kelda::AdaptiveRateProbe, public kelda::AdaptiveRateSink {
 public:
  bool ReadSendPath(kelda::AdaptiveRateSample* sample) override {
    ++reads;
    sample->bytesSent = static_cast<int64_t>(kelda::ClockNowMs()) * 125;
    sample->bytesWaiting = 2000;
    sample->oldestWaitingAgeMs = 20;
    return true;
  }
  void OnTargetBitrate(int) override {}
  std::atomic<int> reads{0};
};

TEST(AllocationFailure, AdaptiveRateControl) {
  ExpectSound("AdaptiveRateControl", [](Trial& trial) {
    kelda::ManualClock clock;
    SteadySendPath path;
    kelda::AdaptiveRateControl control;
    control.SetProbe(&path);
    control.SetSink(&path);
    kelda::AdaptiveRateSettings settings;
    bool started = false;
    Armed(trial, [&] {
      std::string error;
      started = control.Start(settings, &error);
      clock.Advance(1000);
      return started && path.reads == 21;
    });
    // It keeps ticking after a failure, or starts when asked again.
    if (!started) {
      started = control.Start(settings);
      clock.Advance(0);  // its first tick
    }
    const int before = path.reads;
    clock.Advance(1000);
    trial.broken = !started || path.reads - before != 20;
    control.Stop();
  });
}

// A log-service stand-in in a process of its own, so that the children it serves stay
// single-threaded until they start the monitor.
class ServerProcess {
 public:
  ServerProcess() {
    int channel[2];
    if (pipe(channel) != 0) return;
    mPid = fork();
    if (mPid == 0) {
      close(channel[0]);
      prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives the test
      rc_test::HttpTestServer server;
      server.SetRecording(false);
      const std::string url = server.Url("/login");
      if (write(channel[1], url.data(), url.size()) < 0) _exit(1);
      close(channel[1]);
      for (;;) pause();
    }
    close(channel[1]);
    char url[256] = {};
    if (read(channel[0], url, sizeof url - 1) > 0) mUrl = url;
    close(channel[0]);
  }
  ~ServerProcess() {
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    waitpid(mPid, nullptr, 0);
  }
  const std::string& Url() const { return mUrl; }

 private:
  pid_t mPid = -1;
  std::string mUrl;
};

bool Logged(const rc_test::LogCapture& log, const std::string& start) {
  for (const std::string& message : log.Messages())
    if (message.rfind(start, 0) == 0) return true;
  return false;
}

// A push monitor's set-up (libcurl's among it) and one report, each armed: allocations from
// the `failAt`th on are counted over both, the host's configuration calls between them are not
// (they let std::bad_alloc or jsoncpp's own error through, which other trials meet).
class MonitorRun {
 public:
  MonitorRun(const std::string& extend, kelda::ManualClock& clock)
      : extend(extend), clock(clock) {}

  // failAt 0 fails nothing.
  void Run(Trial& trial) {
    std::optional<KeldaMonitorLog> monitor;
    uint64_t used = 0;
    {
      rc_test::FailingAllocation armed(trial.failAt);
      try {
        monitor.emplace();
      } catch (const std::bad_alloc&) {
        trial.badAlloc = true;
      }
      trial.reached = armed.Failed();
      used = armed.Count();
    }
    if (!monitor) return;
    Configure(*monitor);
    if (trial.reached) {
      Report(*monitor);
      return;
    }
    // libcurl is set up by now; its allocations are spared from here on.
    rc_test::SpareLibrary("libcurl");
    Trial rest = trial;
    rest.failAt = trial.failAt == 0 ? 0 : trial.failAt - used;
    Armed(rest, [&] { return Report(*monitor); });
    trial.reached = rest.reached;
    trial.badAlloc = rest.badAlloc;
  }

 private:
  void Configure(KeldaMonitorLog& monitor) {
    param.device_id = "dev-1";
    monitor.SetLiveParam(param);
    monitor.SetExtendParam(extend.c_str());
    monitor.AddReportLog("rtmp://h:1935/live/s", 7, LOG_PUSH_REPORT);
    monitor.StartLog(7);
  }

  // Sends one report and waits a little for its reply.
  bool Report(KeldaMonitorLog& monitor) {
    monitor.ReportLog(LOG_PUSH_REPORT, 7);
    clock.Advance(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (monitor.GetRequestDoneNum() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }

  const std::string& extend;
  kelda::ManualClock& clock;
  LivePushParam param;
};

// A failure meets libcurl's start-up (and OpenSSL's under it), made when the first monitor is,
// at every position. OpenSSL crashes on failed allocations of its own while it starts (it uses
// a lock it could not make), so the sweep spares it throughout; libcurl 7.88 divides by zero
// in curl_multi_socket_action after a failed allocation of its own (timer path), so its
// allocations are spared once it is set up. Ours around them still fail.
TEST(AllocationFailure, MonitorReport) {
  ServerProcess server;
  ASSERT_FALSE(server.Url().empty());
  const std::string extend = "{\"host\":\"" + server.Url() + "\"}";
  ExpectSound("monitor report", [&](Trial& trial) {
    rc_test::SpareLibrary("libssl");
    rc_test::SpareLibrary("libcrypto");
    kelda::ManualClock clock;
    rc_test::LogCapture log;
    MonitorRun(extend, clock).Run(trial);
    const bool refused = Logged(log, "libcurl could not be set up");
    trial.error = refused || (!trial.badAlloc && !Logged(log, "http request response:"));
    // A monitor that found libcurl not set up leaves it to the next one to try again.
    if (refused) {
      rc_test::LogCapture again;
      Trial unarmed;
      MonitorRun(extend, clock).Run(unarmed);
      trial.broken = !Logged(again, "http request response:");
    }
  });
}

// The host's configuration calls of both monitors, armed: each returns its documented error or
// lets std::bad_alloc through (jsoncpp reports a failed string as an error of its own), and
// the same calls unarmed afterwards are taken.
TEST(AllocationFailure, MonitorConfiguration) {
  const std::string extend =
      "{\"host\":\"http://127.0.0.1:9/login\",\"bu\":\"7\","
      "\"uid\":\"a user identifier long enough to live on the heap\"}";
  ExpectSound("monitor configuration", [&](Trial& trial) {
    rc_test::SpareLibrary("libssl");
    rc_test::SpareLibrary("libcrypto");
    rc_test::SpareLibrary("libcurl");
    KeldaMonitorLog push;
    KeldaPlayMonitor play;
    LivePushParam pushParam;
    pushParam.device_id = "a device identifier long enough to live on the heap";
    LivePlayerParam playParam;
    playParam.device_id = pushParam.device_id;
    const auto configure = [&] {
      push.SetLiveParam(pushParam);
      const bool pushTaken = push.SetExtendParam(extend.c_str()) == 0;
      play.Init(&playParam);
      return play.SetExtendParam(extend.c_str()) == 0 && pushTaken;
    };
    Armed(trial, configure);
    trial.broken = !configure();
    play.Init(nullptr);
  });
}

}  // namespace

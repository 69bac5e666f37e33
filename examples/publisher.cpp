// SPDX-License-Identifier: BSD-3-Clause
// A publisher: libx264 (through libavcodec) -> SafeDataPool -> SafeDataQueue -> a sender thread
// writing to a file through a token bucket. AdaptiveRateControl reads the send path through a
// SendPathProbe and sets the encoder's rate; the bucket falls midway, the target follows it.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}
#include <rate_control/rate_control.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using Clock = std::chrono::steady_clock;

struct EncoderRate : kelda::AdaptiveRateSink {
  std::atomic<int> kbps{0};
  void OnTargetBitrate(int target) override { kbps = target; }
};
int main(int argc, char** argv) {  // publisher [OUTPUT.h264 [SECONDS]]
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* encoder = codec ? avcodec_alloc_context3(codec) : nullptr;
  std::FILE* out = std::fopen(argc > 1 ? argv[1] : "publisher.h264", "wb");
  if (!encoder || !out) return std::fprintf(stderr, "no libx264 or no output file\n");
  encoder->width = 320, encoder->height = 240, encoder->pix_fmt = AV_PIX_FMT_YUV420P;
  encoder->time_base = {1, 25}, encoder->gop_size = 50, encoder->max_b_frames = 0;
  encoder->bit_rate = encoder->rc_max_rate = 800000, encoder->rc_buffer_size = 400000;
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
  AVFrame* picture = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  if (picture == nullptr || packet == nullptr) return 1;
  picture->width = 320, picture->height = 240, picture->format = AV_PIX_FMT_YUV420P;
  if (avcodec_open2(encoder, codec, nullptr) < 0 || av_frame_get_buffer(picture, 0) < 0) return 1;
  SafeDataPool pool(64, 1);
  SafeDataQueue queue(nullptr, 0.5f, 0.8f, 250);
  queue.SetFrameDropType(DROP_GOPS);  // a full queue sheds whole groups of pictures
  kelda::SendPathProbe probe(&queue);
  std::atomic<int> bucketKbps{1000};
  std::thread sender([&] {  // hands the bytes to the "network", the file, at the bucket's rate
    double tokens = 0;
    Clock::time_point last = Clock::now();
    while (SafeData* frame = queue.ReadQueue(true)) {
      probe.BeginSend(frame);
      for (int done = 0, piece = 0; done < frame->mSize; done += piece, tokens -= piece) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double rate = bucketKbps * 125.0;  // bytes per second, at most 50 ms in the bucket
        const std::chrono::duration<double> elapsed = Clock::now() - last;
        last += std::chrono::duration_cast<Clock::duration>(elapsed);
        tokens = std::min(tokens + rate * elapsed.count(), rate * 0.05);
        piece = std::min(frame->mSize - done, static_cast<int>(tokens));
        std::fwrite(frame->mData + done, 1, piece, out);
        probe.Sent(piece);
      }
      probe.EndSend();
      frame->SelfRelease();
    }
  });
  EncoderRate rate;
  kelda::AdaptiveRateControl control;
  control.SetProbe(&probe), control.SetSink(&rate);
  kelda::AdaptiveRateSettings settings;
  settings.minKbps = 100, settings.maxKbps = 3000, settings.startKbps = 800;
  if (!control.Start(settings)) return 1;
  const Clock::time_point start = Clock::now();
  for (int64_t i = 0; i < seconds * 25; ++i) {
    if (i == seconds * 25 / 2) bucketKbps = 400;
    // libx264 takes a new rate at the next frame; its VBV keeps each frame near it.
    if (rate.kbps > 0) encoder->bit_rate = encoder->rc_max_rate = rate.kbps * 1000LL;
    encoder->rc_buffer_size = static_cast<int>(encoder->bit_rate / 2);
    av_frame_make_writable(picture);
    for (int plane = 0; plane < 3; ++plane) {  // faint noise: every frame uses its budget
      const int bytes = picture->linesize[plane] * (picture->height >> (plane ? 1 : 0));
      for (int b = 0; b < bytes; ++b) picture->data[plane][b] = 112 + (std::rand() & 31);
    }
    picture->pts = i;
    avcodec_send_frame(encoder, picture);
    while (avcodec_receive_packet(encoder, packet) == 0) {
      const int type = packet->flags & AV_PKT_FLAG_KEY ? KD_FRAME_I : KD_FRAME_P;
      SafeData* frame = pool.GetSafeData(reinterpret_cast<char*>(packet->data), packet->size,
                                         type, packet->dts * 40);  // timestamps in ms
      if (frame && !queue.PushQueue(frame, ACTION_DROP_FAILD_RETURN)) frame->SelfRelease();
      av_packet_unref(packet);
    }
    if (i % 25 == 24) std::printf("%2d s: bucket %4d kbit/s, target %4d kbit/s\n",
                                  int(i / 25 + 1), bucketKbps.load(), rate.kbps.load());
    std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * (i + 1)));
  }
  control.Stop();
  queue.Close();  // the sender's ReadQueue returns null at once
  sender.join();
  std::fclose(out);
  av_packet_free(&packet), av_frame_free(&picture), avcodec_free_context(&encoder);
  return control.TargetKbps() <= 440 ? 0 : 1;  // the target ends near the bucket's last rate
}

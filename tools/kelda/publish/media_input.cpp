// SPDX-License-Identifier: BSD-3-Clause
#include "publish/media_input.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "publish/live_encoder.h"
#include "publish/push_socket.h"

namespace kelda_tool {

namespace {

using Clock = std::chrono::steady_clock;

// What waits for the session beyond this (it stopped taking sound) is let go, oldest first.
constexpr size_t kMostPendingSamples = 10 * AudioEncoder::kSampleRate;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

// Rescales without overflowing in between: 180000 ticks of 1/90000 s give 2000000.
int64_t Microseconds(int64_t timestamp, AVRational timeBase) {
  return av_rescale_q(timestamp, timeBase, AV_TIME_BASE_Q);
}

// One sample of `frame` as float, whatever its format and layout.
float SampleAt(const AVFrame* frame, int channel, int index) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Planar formats have a plane for each channel, packed ones keep all in the first. extended_data
  // also reaches channels beyond the fixed size of `data`.
  const uint8_t* plane = frame->extended_data[planar ? channel : 0];
  // In packed stereo, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
  const int at = planar ? index : index * frame->ch_layout.nb_channels + channel;
  // Maps a planar format to its packed twin, so each case serves both.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // Unsigned 8-bit sound is centred on 128: 0 becomes -1 and 128 becomes 0.
      return (plane[at] - 128) / 128.0f;
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(plane)[at] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
      return static_cast<float>(reinterpret_cast<const int32_t*>(plane)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_S64:
      return static_cast<float>(static_cast<double>(reinterpret_cast<const int64_t*>(plane)[at]) /
                                9223372036854775808.0);
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL:
      return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    default:
      return 0;
  }
}

}  // namespace

MediaInput::~MediaInput() {
  // Must come first: the reader thread uses everything freed below until it is joined.
  Stop();
  avcodec_free_context(&mVideoDecoder);
  avcodec_free_context(&mAudioDecoder);
  avformat_close_input(&mFormat);
  av_frame_free(&mFrame);
  sws_freeContext(mScaler);
}

int MediaInput::Interrupted(void* input) {
  // libavformat polls this while it blocks, and 1 aborts the operation. It lets Stop get the
  // reader out of a read that would otherwise hold up the join. It runs without mMutex, as mStop
  // is atomic.
  return static_cast<MediaInput*>(input)->mStop || InterruptRequested() ? 1 : 0;
}

bool MediaInput::Open(const std::string& address, int width, int height, bool loop,
                      std::string* error) {
  static std::once_flag devicesRegistered;
  // Registration is for the whole process, so several inputs share one call.
  std::call_once(devicesRegistered, [] { avdevice_register_all(); });
  const InputAddress input = ParseInputAddress(address);
  mAddress = address;
  mLive = input.live;
  mLoop = loop;
  mWidth = width;
  mHeight = height;
  const AVInputFormat* format = nullptr;
  // A known device name can still be absent from the FFmpeg in use, which gives null here.
  if (!input.format.empty() && (format = av_find_input_format(input.format.c_str())) == nullptr) {
    *error = "FFmpeg has no input device '" + input.format + "' for the input '" + address + "'";
    return false;
  }
  mFormat = avformat_alloc_context();
  mFrame = av_frame_alloc();
  if (mFormat == nullptr || mFrame == nullptr) {
    *error = "out of memory for the input '" + address + "'";
    return false;
  }
  // The context is allocated by hand so that the callback is in place before avformat_open_input,
  // which may block. When that call fails, it frees the context and nulls mFormat.
  mFormat->interrupt_callback = {&MediaInput::Interrupted, this};
  int status = avformat_open_input(&mFormat, input.url.c_str(), format, nullptr);
  // Reads ahead to fill in stream parameters that the container's header lacks; the stream choice
  // and decoders below depend on them.
  if (status >= 0) status = avformat_find_stream_info(mFormat, nullptr);
  if (status < 0) {
    *error = "cannot open the input '" + address + "': " + AvError(status);
    return false;
  }
  // A missing stream gives a negative index, which the checks below read as not there.
  mVideoStream = av_find_best_stream(mFormat, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  mAudioStream = av_find_best_stream(mFormat, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if ((mVideoStream >= 0 && !OpenDecoder(mVideoStream, &mVideoDecoder, error)) ||
      (mAudioStream >= 0 && !OpenDecoder(mAudioStream, &mAudioDecoder, error))) {
    return false;
  }
  if (mVideoStream < 0 && mAudioStream < 0) {
    *error = "the input '" + address + "' has neither pictures nor sound";
    return false;
  }
  // Called on the reader thread when ConvertSound runs the resampler. `size` is in bytes, so it is
  // divided to get samples.
  mResampler.SetOutputDelegate([this](const signed char* data, int size) {
    const auto* samples = reinterpret_cast<const float*>(data);
    mConverted.insert(mConverted.end(), samples, samples + size / sizeof(float));
  });
  mScaled.resize(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width,
                                                              height, 1)));
  return true;
}

// Opens a decoder into the caller's pointer. After a failure the context stays there, for the
// destructor to free.
bool MediaInput::OpenDecoder(int streamIndex, AVCodecContext** context, std::string* error) {
  const AVCodecParameters* parameters = mFormat->streams[streamIndex]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) {
    *error = "FFmpeg has no decoder for the " +
             std::string(av_get_media_type_string(parameters->codec_type)) + " of the input '" +
             mAddress + "' (" + avcodec_get_name(parameters->codec_id) + ")";
    return false;
  }
  *context = avcodec_alloc_context3(codec);
  int status = *context != nullptr ? avcodec_parameters_to_context(*context, parameters)
                                   : AVERROR(ENOMEM);
  // Packet times are in the stream's time base, which the decoder is told before it opens.
  if (status >= 0) {
    (*context)->pkt_timebase = mFormat->streams[streamIndex]->time_base;
    status = avcodec_open2(*context, codec, nullptr);
  }
  if (status < 0) {
    *error = "cannot open the decoder of the input '" + mAddress + "': " + AvError(status);
    return false;
  }
  return true;
}

// Narrows the input to the roles InputSource gave it, then starts the reader thread. Needs a
// successful Open.
void MediaInput::Start(bool usePictures, bool useSound) {
  for (unsigned i = 0; i < mFormat->nb_streams; ++i) {
    const bool used = (usePictures && static_cast<int>(i) == mVideoStream) ||
                      (useSound && static_cast<int>(i) == mAudioStream);
    // The demuxer drops discarded streams itself, so their packets do not reach ReadPacket.
    mFormat->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  if (!usePictures) mVideoStream = -1;
  if (!useSound) mAudioStream = -1;
  // Time 0 for pacing, set before the thread that reads it exists.
  mStart = Clock::now();
  mReader = std::thread([this] { Read(); });
}

void MediaInput::Stop() {
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // Set under the mutex although atomic: otherwise it could change between the check and the
    // sleep in WaitUntilDue, and the notify would be missed.
    mStop = true;
  }
  mStopped.notify_all();
  // The joinable test lets Stop run twice, or on an input that was not started.
  if (mReader.joinable()) mReader.join();
}

bool MediaInput::LatestPicture(std::vector<uint8_t>* image) {
  std::lock_guard<std::mutex> guard(mMutex);
  // False until the first picture is published; after that the same picture is given again until a
  // newer one replaces it.
  if (!mHasPicture) return false;
  image->assign(mLatest.begin(), mLatest.end());
  return true;
}

void MediaInput::TakeSound(std::vector<float>* samples) {
  std::lock_guard<std::mutex> guard(mMutex);
  // Copied and cleared under one lock, so a sample is handed out once.
  samples->insert(samples->end(), mSound.begin(), mSound.end());
  mSound.clear();
}

std::string MediaInput::EndReason() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mEndReason;
}

void MediaInput::End(const std::string& reason) {
  std::lock_guard<std::mutex> guard(mMutex);
  // The first reason stays; later ones are dropped.
  if (mEndReason.empty()) mEndReason = reason;
}

double MediaInput::SecondsRunning() const {
  return std::chrono::duration<double>(Clock::now() - mStart).count();
}

void MediaInput::Read() {
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) {
    End("out of memory reading the input '" + mAddress + "'");
    return;
  }
  // ReadPacket does all the work in the condition and returns false at the end, on an error or
  // when stopping.
  while (!mStop && ReadPacket(packet)) {
  }
  av_packet_free(&packet);
}

bool MediaInput::ReadPacket(AVPacket* packet) {
  const int status = av_read_frame(mFormat, packet);
  if (status == AVERROR_EOF) {
    // What the decoders still hold is shown before the end, or before the next pass.
    for (AVCodecContext* decoder : {mVideoDecoder, mAudioDecoder}) {
      if (decoder != nullptr && !Decode(decoder, nullptr)) return false;
    }
    // When looping, the end of the file is no end reason, and reading goes on after the seek.
    if (mLoop) return StartAgain();
    char seconds[32];
    snprintf(seconds, sizeof(seconds), "%.1f", SecondsRunning());
    End("the input '" + mAddress + "' ended after " + seconds + " s");
    return false;
  }
  if (status < 0) {
    // A read aborted by Interrupted also comes back as an error, but a requested stop is not
    // reported as the input's failure.
    if (!mStop && !InterruptRequested()) End("cannot read the input '" + mAddress + "': " + AvError(status));
    return false;
  }
  // Stays true for a packet of neither chosen stream, which is skipped.
  bool going = true;
  if (packet->stream_index == mVideoStream) going = Decode(mVideoDecoder, packet);
  if (packet->stream_index == mAudioStream) going = Decode(mAudioDecoder, packet);
  // av_read_frame hands over a reference each time, and the same packet is filled again next.
  av_packet_unref(packet);
  return going;
}

// The next pass continues the timeline where this one ended, so it plays on in real time.
bool MediaInput::StartAgain() {
  // No frame of this pass had a timestamp, so the timeline cannot move on and looping would spin
  // without pause.
  if (mPassEndUs == INT64_MIN) {
    End("the input '" + mAddress + "' has nothing to loop over");
    return false;
  }
  // Some files do not begin at 0. start_time is in AV_TIME_BASE units, as a seek with stream -1
  // expects.
  const int64_t start = mFormat->start_time != AV_NOPTS_VALUE ? mFormat->start_time : 0;
  const int status = av_seek_frame(mFormat, -1, start, AVSEEK_FLAG_BACKWARD);
  if (status < 0) {
    End("cannot start the input '" + mAddress + "' again: " + AvError(status));
    return false;
  }
  for (AVCodecContext* decoder : {mVideoDecoder, mAudioDecoder}) {
    // A decoder that was drained at the end of the file takes no more packets until it is flushed.
    if (decoder != nullptr) avcodec_flush_buffers(decoder);
  }
  // With an origin of 500000 and a pass end of 10500000 the offset grows by 10 s, so the second
  // pass's first frame is due as the first pass ends. mOriginUs is kept, since timestamps repeat
  // after the seek.
  mLoopOffsetUs += mPassEndUs - mOriginUs;
  // Reset so that the check above judges the next pass by its own frames.
  mPassEndUs = INT64_MIN;
  return true;
}

bool MediaInput::Decode(AVCodecContext* decoder, const AVPacket* packet) {
  // A null packet starts draining. Each call receives until the decoder has nothing left, so the
  // next send finds room.
  int status = avcodec_send_packet(decoder, packet);
  // A damaged packet costs its frame, not the input.
  if (status == AVERROR_INVALIDDATA) return true;
  const bool video = decoder == mVideoDecoder;
  const AVStream* stream = mFormat->streams[video ? mVideoStream : mAudioStream];
  while (status >= 0) {
    status = avcodec_receive_frame(decoder, mFrame);
    if (status < 0) break;
    int64_t durationUs = 0;
    if (video) {
      const AVRational rate = stream->avg_frame_rate;
      // The average rate gives the length: 25/1 makes 40000 us. An unknown rate leaves it 0.
      if (rate.num > 0 && rate.den > 0) durationUs = av_rescale(AV_TIME_BASE, rate.den, rate.num);
      ScalePicture(mFrame);
    } else {
      // 1024 samples at 48000 Hz last 21333 us; the max avoids a division by zero.
      durationUs = av_rescale(mFrame->nb_samples, AV_TIME_BASE, std::max(1, mFrame->sample_rate));
      ConvertSound(mFrame);
    }
    // Waits after the scaling or resampling, so that the finished result is published on time and
    // not late by that work.
    const bool due = WaitUntilDue(mFrame->best_effort_timestamp, stream, durationUs);
    av_frame_unref(mFrame);
    if (!due) return false;
    // Taken after the wait, because WaitUntilDue locks the same mutex and would deadlock if it
    // were held here.
    std::lock_guard<std::mutex> guard(mMutex);
    if (video) {
      // Swapping keeps the lock short, as no pixels are copied. The resize restores the full size
      // when the buffer swapped in was empty.
      mLatest.swap(mScaled);
      mScaled.resize(mLatest.size());
      mHasPicture = true;
    } else {
      mSound.insert(mSound.end(), mConverted.begin(), mConverted.end());
      if (mSound.size() > kMostPendingSamples) {
        // Keeps the newest 441000 samples: of 450000, the first 9000 go.
        mSound.erase(mSound.begin(), mSound.end() - static_cast<std::ptrdiff_t>(kMostPendingSamples));
      }
      // Emptied once handed over, or the next frame would append these samples again.
      mConverted.clear();
    }
  }
  // EAGAIN asks for another packet, EOF ends a drain, and invalid data costs the frame; reading
  // goes on after each.
  if (status == AVERROR(EAGAIN) || status == AVERROR_EOF || status == AVERROR_INVALIDDATA) {
    return true;
  }
  End("cannot decode the input '" + mAddress + "': " + AvError(status));
  return false;
}

void MediaInput::ScalePicture(const AVFrame* frame) {
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // With format and size already right, a copy without row padding is enough.
  if (format == AV_PIX_FMT_YUV420P && frame->width == mWidth && frame->height == mHeight) {
    av_image_copy_to_buffer(mScaled.data(), static_cast<int>(mScaled.size()), frame->data,
                            frame->linesize, format, mWidth, mHeight, 1);
    return;
  }
  // Keeps the scaler while the source's size and format stay the same and builds another when they
  // change midway. Width and height scale independently, so a picture of another shape is
  // stretched.
  mScaler = sws_getCachedContext(mScaler, frame->width, frame->height, format, mWidth, mHeight,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (mScaler == nullptr) return;  // the picture before stays
  uint8_t* planes[4];
  int lineSizes[4];
  av_image_fill_arrays(planes, lineSizes, mScaled.data(), AV_PIX_FMT_YUV420P, mWidth, mHeight, 1);
  sws_scale(mScaler, frame->data, frame->linesize, 0, frame->height, planes, lineSizes);
}

void MediaInput::ConvertSound(const AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  if (channels <= 0 || frame->sample_rate <= 0) return;
  // Streams can change rate or channels midway. The new values are stored after Init succeeds, so
  // a refused format loses this frame's sound and is tried again with the next.
  if (channels != mResamplerChannels || frame->sample_rate != mResamplerRate) {
    if (mResampler.Init(1, KD_SAMPLE_FMT_FLT, AudioEncoder::kSampleRate, channels,
                        KD_SAMPLE_FMT_FLT, frame->sample_rate) != 0) {
      return;
    }
    mResamplerChannels = channels;
    mResamplerRate = frame->sample_rate;
  }
  // Interleaved as the resampler was told: 1024 stereo samples fill 2048 floats.
  mInterleaved.resize(static_cast<size_t>(frame->nb_samples) * channels);
  size_t at = 0;
  for (int index = 0; index < frame->nb_samples; ++index) {
    for (int channel = 0; channel < channels; ++channel) {
      mInterleaved[at++] = SampleAt(frame, channel, index);
    }
  }
  // The result comes through the delegate into mConverted, mono at the audio encoder's rate, and
  // Decode passes it on.
  mResampler.AudioResamplesProcess(reinterpret_cast<const signed char*>(mInterleaved.data()),
                                   static_cast<int>(mInterleaved.size() * sizeof(float)));
}

bool MediaInput::WaitUntilDue(int64_t timestamp, const AVStream* stream, int64_t durationUs) {
  // A frame without a timestamp cannot be paced and is shown at once.
  if (timestamp == AV_NOPTS_VALUE) return !mStop;
  const int64_t atUs = Microseconds(timestamp, stream->time_base);
  // Set by the first timed frame of either stream and shared by both, which preserves the offset
  // between sound and pictures.
  if (mOriginUs == INT64_MIN) mOriginUs = atUs;
  // The later end of the two streams counts, so a loop does not cut off the longer one.
  mPassEndUs = std::max(mPassEndUs, atUs + durationUs);
  // A device already delivers in real time, so waiting would only add delay.
  if (mLive) return !mStop;
  // A frame 3 s after the origin is due 3 s after mStart, plus the length of the passes before.
  const auto due = mStart + std::chrono::microseconds(atUs - mOriginUs + mLoopOffsetUs);
  std::unique_lock<std::mutex> lock(mMutex);
  // Returns at once when the time has passed, so late frames catch up. Stop's notify ends the wait
  // early, and the result is then false.
  mStopped.wait_until(lock, due, [this] { return mStop.load(); });
  return !mStop;
}

}  // namespace kelda_tool

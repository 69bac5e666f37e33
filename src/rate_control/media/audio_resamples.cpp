// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/audio_resamples.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <new>

#include "rate_control/foundation/kelda_log.h"
#include "rate_control/foundation/utility.h"

// Converts pushed PCM through libswresample in frames of fixed length, and defines two Utility
// lookups for sample width and sampling rate. AudioResamplesProcess feeds the re-chunker, which
// calls back into OnCombineSplitData for each full frame; OnAudioResamplesProcess then converts
// that frame and hands the result to the output delegate. Init has to succeed first, since it
// builds the converter, the output buffer and the frame size that have to agree with each other.
int Utility::GetBitNumWithSampleFormat(int format) {
  switch (format) {
    case KD_SAMPLE_FMT_U8:
    case KD_SAMPLE_FMT_U8P:
      return 8;
    case KD_SAMPLE_FMT_S16:
    case KD_SAMPLE_FMT_S16P:
      return 16;
    case KD_SAMPLE_FMT_S32:
    case KD_SAMPLE_FMT_S32P:
    case KD_SAMPLE_FMT_FLT:
    case KD_SAMPLE_FMT_FLTP:
      return 32;
    case KD_SAMPLE_FMT_DBL:
    case KD_SAMPLE_FMT_DBLP:
      return 64;
    default:
      return 0;
  }
}

// Returns the rate's index in the table, so the order of the entries is part of the result: 44100
// gives 4. A rate that is not listed gives 8, the same as 16000.
int Utility::GetNumFromSamplingRate(int rate) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                               22050, 16000, 12000, 11025, 8000,  7350};
  for (int index = 0; index < static_cast<int>(sizeof(kRates) / sizeof(kRates[0])); ++index) {
    if (kRates[index] == rate) return index;
  }
  return 8;
}

namespace kelda {

namespace {

// Init refuses formats numbered above this one as planar, so the check depends on the order of the
// enum values.
constexpr KDAVSampleFormat kLastPackedFormat = KD_SAMPLE_FMT_DBL;

AVChannelLayout DefaultLayout(int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  return layout;
}

}  // namespace

AudioResamples::AudioResamples() {
  mDataCombineSplit = new (std::nothrow) DataCombineSplit();
  if (mDataCombineSplit == nullptr) {
    LOGE("mDataCombineSplit==NULL");
    return;
  }
  // The lambda holds a plain pointer to this object, which stays valid because the object owns the
  // re-chunker and cannot be copied.
  mDataCombineSplit->SetOutputDataDelegate(
      [this](const signed char* data, int size) { OnCombineSplitData(data, size); });
}

AudioResamples::~AudioResamples() {
  delete mDataCombineSplit;
  Destroy();
  LOGI("AudioResamples::~AudioResamples");
}

void AudioResamples::Destroy() {
  if (mSwrContext != nullptr) {
    swr_close(mSwrContext);
    swr_free(&mSwrContext);
  }
  // The samples hang off plane 0, so they are freed before the pointer array. Each pointer is null
  // afterwards, which lets Destroy run again after a failed Init or in the destructor.
  if (mDstData != nullptr) av_freep(&mDstData[0]);
  av_freep(&mDstData);
  mMaxDstNbSamples = 0;
}

int AudioResamples::Init(int dstChannels, KDAVSampleFormat dstFormat, int dstSampleRate,
                         int srcChannels, KDAVSampleFormat srcFormat, int srcSampleRate) {
  // Checked before anything is stored, so the earlier converter keeps matching the stored
  // parameters.
  if (dstFormat > kLastPackedFormat || srcFormat > kLastPackedFormat) {
    LOGE("this class only deal with noplane audio data!");
    return -5;
  }
  mDstChannels = dstChannels;
  mDstSampleFormat = dstFormat;
  mDstSampleRate = dstSampleRate;
  mSrcChannels = srcChannels;
  mSrcSampleFormat = srcFormat;
  mSrcSampleRate = srcSampleRate;
  // From here on a failure leaves no converter, and OnAudioResamplesProcess refuses frames with -1
  // until an Init succeeds.
  Destroy();

  AVChannelLayout dstLayout = DefaultLayout(dstChannels);
  AVChannelLayout srcLayout = DefaultLayout(srcChannels);
  if (swr_alloc_set_opts2(&mSwrContext, &dstLayout, static_cast<AVSampleFormat>(dstFormat),
                          dstSampleRate, &srcLayout, static_cast<AVSampleFormat>(srcFormat),
                          srcSampleRate, 0, nullptr) < 0 ||
      mSwrContext == nullptr) {
    LOGE("mSwrContent allpc is error!");
    return -1;
  }
  if (swr_init(mSwrContext) < 0) {
    LOGE("m_swrContext init error!");
    Destroy();
    return -2;
  }
  // Rounded up so a fraction of a sample still has room: 1024 samples from 44100 to 48000 Hz are
  // 1114.56, giving 1115.
  mDstNbSamples =
      static_cast<int>(av_rescale_rnd(mSrcNbSamples, dstSampleRate, srcSampleRate, AV_ROUND_UP));
  if (av_samples_alloc_array_and_samples(&mDstData, &mDstLineSize, dstChannels, mDstNbSamples,
                                         static_cast<AVSampleFormat>(dstFormat), 0) < 0) {
    Destroy();
    LOGE("mDstLineSize <= 0!");
    return -3;
  }
  mMaxDstNbSamples = mDstNbSamples;

  // For 16-bit stereo this is 16 * 1024 / 8 * 2 = 4096 bytes.
  const int frameBytes =
      Utility::GetBitNumWithSampleFormat(srcFormat) * mSrcNbSamples / 8 * srcChannels;
  if (mDataCombineSplit != nullptr) mDataCombineSplit->Init(frameBytes);
  return 0;
}

int AudioResamples::AudioResamplesProcess(const signed char* data, int size) {
  if (mDataCombineSplit == nullptr) return -1;
  return mDataCombineSplit->DataCombineSplitProcess(data, size);
}

void AudioResamples::SetOutputDelegate(const OutputDelegate& delegate) {
  mOutputDelegate = delegate;
}

// The re-chunker's delegate returns nothing, so a failed frame is logged here and the next one is
// still tried.
void AudioResamples::OnCombineSplitData(const signed char* data, int size) {
  const int ret = OnAudioResamplesProcess(data, size);
  if (ret < 0) LOGW("OnAudioResamplesProcess ret:%d", ret);
}

int AudioResamples::GrowOutputBuffer() {
  // Allocated before the old buffer goes, so a failure leaves a usable buffer behind and
  // nothing is ever converted into released memory.
  uint8_t* planes[1] = {nullptr};  // packed output has one plane
  int lineSize = 0;
  const int ret = av_samples_alloc(planes, &lineSize, mDstChannels, mDstNbSamples,
                                   static_cast<AVSampleFormat>(mDstSampleFormat), 1);
  if (ret < 0) return ret;
  // Only the samples are replaced; the pointer array from Init stays, so this needs an Init that
  // succeeded.
  av_freep(&mDstData[0]);
  mDstData[0] = planes[0];
  mDstLineSize = lineSize;
  mMaxDstNbSamples = mDstNbSamples;
  return 0;
}

int AudioResamples::OnAudioResamplesProcess(const signed char* data, int size) {
  if (mSwrContext == nullptr) {
    LOGD("mSwrContext==NULL,you need init audio resamples!");
    return -1;
  }
  if (mSrcSampleRate == mDstSampleRate && mDstChannels == mSrcChannels) {
    // This passes on the re-chunker's own frame buffer without a copy, and the next input
    // overwrites it.
    if (mOutputDelegate) mOutputDelegate(data, size);
    return 0;
  }
  const int inSamples =
      size / (mSrcChannels * (Utility::GetBitNumWithSampleFormat(mSrcSampleFormat) / 8));
  // The converter may still hold input from earlier frames, counted here at the source rate so
  // that it can be added to inSamples. With 16 held samples, 1040 from 44100 to 48000 Hz need
  // 1132, more than the 1115 Init allowed for, so the buffer grows.
  const int64_t delay = swr_get_delay(mSwrContext, mSrcSampleRate);
  mDstNbSamples = static_cast<int>(
      av_rescale_rnd(delay + inSamples, mDstSampleRate, mSrcSampleRate, AV_ROUND_UP));
  if (mDstNbSamples > mMaxDstNbSamples) {
    const int ret = GrowOutputBuffer();
    if (ret < 0) {
      LOGE("av_samples_alloc error! ret=%d", ret);
      return ret;
    }
  }
  const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(data)};
  const int converted = swr_convert(mSwrContext, mDstData, mDstNbSamples, in, inSamples);
  if (converted < 0) {
    LOGE("Error while converting!");
    return converted;
  }
  // The size comes from the samples really written, which can be fewer than mDstNbSamples.
  // Alignment 1 adds no padding: 1115 samples of 16-bit stereo are 4460 bytes.
  const int bytes = av_samples_get_buffer_size(&mDstLineSize, mDstChannels, converted,
                                               static_cast<AVSampleFormat>(mDstSampleFormat), 1);
  if (bytes <= 0) {
    LOGE("av_samples_get_buffer_size return <= 0!");
    return -4;
  }
  // Delivery stays last because the delegate may call Init, which frees mDstData.
  if (mOutputDelegate) mOutputDelegate(reinterpret_cast<const signed char*>(mDstData[0]), bytes);
  return 0;
}

}  // namespace kelda

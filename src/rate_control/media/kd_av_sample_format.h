// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// The audio sample formats of the resampler and the output clock.
#ifndef RATE_CONTROL_MEDIA_KD_AV_SAMPLE_FORMAT_H
#define RATE_CONTROL_MEDIA_KD_AV_SAMPLE_FORMAT_H

/// Numerically equal to FFmpeg's AVSampleFormat, so values pass to libswresample unchanged.
/// 0 to 4 are interleaved (packed), 5 to 9 planar.
enum KDAVSampleFormat {
  KD_SAMPLE_FMT_NONE = -1,
  KD_SAMPLE_FMT_U8 = 0,  ///< unsigned 8 bits
  KD_SAMPLE_FMT_S16,     ///< signed 16 bits
  KD_SAMPLE_FMT_S32,     ///< signed 32 bits
  KD_SAMPLE_FMT_FLT,     ///< float
  KD_SAMPLE_FMT_DBL,     ///< double
  KD_SAMPLE_FMT_U8P,     ///< the same five, planar
  KD_SAMPLE_FMT_S16P,
  KD_SAMPLE_FMT_S32P,
  KD_SAMPLE_FMT_FLTP,
  KD_SAMPLE_FMT_DBLP,
};

#endif  // RATE_CONTROL_MEDIA_KD_AV_SAMPLE_FORMAT_H

// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// Demultiplexes FLV tag bodies (the bytes after the 11-byte tag header) into codec samples:
/// AAC and MP3 audio frames and H.264 NAL units, plus the codec configuration of AAC and AVC
/// sequence headers and the stream metadata of script tags.
///
/// For each tag the host clears an AacAvcCodecSample it owns and calls, by tag type:
/// - audio (8): audio_aac_demux; when that returns -1 for an MP3 tag, audio_mp3_demux with
///   the same body;
/// - video (9): video_avc_demux;
/// - script (18): metadata_demux (metadata as an AMF0 object, cue points) or metadata_demux2
///   (metadata as an ECMA array, the usual form).
///
/// Sample units point into the tag body the host passed: they are valid while that buffer
/// lives. Nothing of a payload is copied; only sequence headers are. Operations return 0 on
/// success and -1 on failure and log through the library's logger. A demuxer serves one stream
/// and is used by one thread at a time.
///
/// Out of memory, a sequence header that cannot be copied gives -1 and the previous one is
/// kept; the metadata operations let std::bad_alloc (from the AMF0 decoder) through with
/// nothing leaked (README: when memory runs out).
#ifndef RATE_CONTROL_FLV_FLV_TAG_DEMUXER_H
#define RATE_CONTROL_FLV_FLV_TAG_DEMUXER_H

#include <cstdint>

#include "rate_control/flv/cue_point_amf_msg.h"
#include "rate_control/foundation/export.h"

class ByteStream;

/// One frame or NAL unit inside the host's tag body (not owned).
class CodecSampleUnit {
 public:
  virtual ~CodecSampleUnit() = default;

  int size = 0;  ///< bytes of the unit
  char* bytes = nullptr;  ///< the unit's first byte, inside the host's tag body
};

/// The units of one tag and the header fields of its FLV audio or video tag header. The
/// "unset" values lie just outside each field's wire range.
class RATE_CONTROL_API AacAvcCodecSample {
 public:
  static constexpr int kMaxSampleUnits = 128;  ///< the most units one tag may hold

  AacAvcCodecSample();
  virtual ~AacAvcCodecSample() = default;

  /// Appends a unit of `size` bytes at `bytes`. For video, the unit's NAL type (bytes[0] & 0x1F)
  /// sets has_idr (type 5) and, on the first unit, first_nalu_type. Returns 0, or -1 when
  /// kMaxSampleUnits units are already held.
  virtual int add_sample_unit(char* bytes, int size);
  /// Back to the values after construction: no units, header fields unset.
  virtual void clear();

  int nb_sample_units;  ///< units held
  CodecSampleUnit sample_units[kMaxSampleUnits];  ///< the units, in tag order
  bool is_video;  ///< true for a video tag
  int cts;              ///< composition time offset in ms (signed)
  int frame_type;       ///< FLV video frame type, 0 unset
  int avc_packet_type;  ///< 0 sequence header, 1 NAL units, 2 end of sequence; 3 unset
  bool has_idr;  ///< true when a unit is an IDR picture (NAL type 5)
  int first_nalu_type;  ///< 0 unset
  int acodec;           ///< FLV sound format (10 AAC, 2 MP3); 16 unset
  int sound_rate;       ///< FLV rate code 0..3 (5.5, 11, 22, 44 kHz); 4 unset
  int sound_size;       ///< 0 8-bit, 1 16-bit; 2 unset
  int sound_type;       ///< 0 mono, 1 stereo; 2 unset
  int aac_packet_type;  ///< 0 sequence header, 1 raw; 2 unset
};

/// How NAL units are delimited in AVC NALU tags: found out on the first such tag.
/// How the NAL units of AVC video tags are framed.
enum AvcPayloadFormat {
  AVC_PAYLOAD_GUESS = 0,  ///< not known yet: decided from the first NAL-unit tag
  AVC_PAYLOAD_ANNEXB = 1,  ///< start codes
  AVC_PAYLOAD_IBMF = 2,    ///< big-endian length prefixes (final once chosen)
};

/// Demultiplexes the bodies of FLV audio, video and script tags that the host reads itself,
/// and keeps the stream's metadata and codec configuration. Each `size` argument counts the
/// bytes at `data`. One thread at a time.
class RATE_CONTROL_API FlvTagDemuxer {
 public:
  /// No configuration, metadata unset, payload format not known yet.
  FlvTagDemuxer();
  /// Frees the stored configuration copies and the byte stream.
  virtual ~FlvTagDemuxer();
  FlvTagDemuxer(const FlvTagDemuxer&) = delete;
  FlvTagDemuxer& operator=(const FlvTagDemuxer&) = delete;

  /// Script tag with "onMetaData" (also behind "@setDataFrame") and an AMF0 object: copies the
  /// known items into the metadata fields and sets metadata_type 0. "onCuePoint" and an object:
  /// fills cue_point from its "id", "type" and "content" strings and sets metadata_type 1.
  /// Metadata as an ECMA array, any other value and undecodable data return -1 (or the AMF0
  /// status) with metadata_type -1 and no field changed.
  virtual int metadata_demux(char* data, int size);
  /// Script tag with a name and metadata as an ECMA array: copies the duration, picture size,
  /// frame rate, codec ids and data rates it holds. Reads what it can and returns 0; -1 only
  /// when there are no bytes. metadata_type is left as it is.
  virtual int metadata_demux2(char* data, int size);

  /// True once an AVC sequence header (decoder configuration record) is stored.
  virtual bool is_avc_codec_ok();
  /// True once an AAC sequence header (AudioSpecificConfig) is stored.
  virtual bool is_aac_codec_ok();

  /// FLV audio tag body: fills the sample's sound fields and audio_codec_id; an AAC sequence
  /// header is stored and parsed, an AAC raw frame becomes one unit (after a sequence header
  /// only). Returns -1 without a message for MP3 (pass the body to audio_mp3_demux), -1 for
  /// other formats and malformed bodies, 0 for an empty body. `sample` must not be null.
  virtual int audio_aac_demux(char* data, int size, AacAvcCodecSample* sample);
  /// FLV audio tag body of an MP3 tag: one unit holding everything after the header byte.
  virtual int audio_mp3_demux(char* data, int size, AacAvcCodecSample* sample);
  /// FLV video tag body: fills the sample's frame type, packet type and composition time. An
  /// AVC sequence header is stored with its SPS and PPS and yields avc_profile, avc_level and
  /// the picture size; a NALU packet becomes one unit per NAL unit (after a sequence header
  /// only). Returns -1 for other codecs and malformed bodies, 0 for an empty body or an
  /// info/command frame. `sample` must not be null.
  virtual int video_avc_demux(char* data, int size, AacAvcCodecSample* sample);
  /// Parses an AudioSpecificConfig into aac_object, aac_sample_rate_index and aac_channels.
  /// -1 when it is shorter than 2 bytes or its object type is 0.
  virtual int audio_aac_sequence_header_demux(char* data, int size);

  /// The byte stream that the audio and video operations read through (owned).
  ByteStream* stream;

  /// Metadata (script tags); width and height are overwritten from each SPS, the codec ids
  /// by each audio and video tag. Data rates are in bit/s.
  int duration;  ///< seconds
  int width;  ///< pixels
  int height;  ///< pixels
  int frame_rate;  ///< frames per second
  int audio_sample_rate;  ///< Hz
  int audio_channels;  ///< channels
  int audio_sample_size;  ///< bits per sample
  int video_codec_id;  ///< FLV video codec id (7 AVC)
  int video_data_rate;  ///< bit/s
  int audio_codec_id;  ///< FLV sound format (10 AAC, 2 MP3)
  int audio_data_rate;  ///< bit/s
  CuePointAmfMsg cue_point;  ///< the last onCuePoint
  int metadata_type;         ///< -1 none, 0 onMetaData, 1 onCuePoint

  /// AVC decoder configuration (the last sequence header).
  int avc_profile;                     ///< AVCProfileIndication, 0..255
  int avc_level;                       ///< AVCLevelIndication, 0..255
  int8_t nalu_length_size_minus_one;   ///< bytes of a NAL length prefix minus one: 0, 1 or 3
  uint16_t sps_length;  ///< bytes at sps
  char* sps;  ///< the first SPS with its NAL header byte (owned)
  uint16_t pps_length;  ///< bytes at pps
  char* pps;  ///< the first PPS with its NAL header byte (owned)
  AvcPayloadFormat payload_format;  ///< framing of the NAL units, chosen at the first NAL-unit tag

  /// AAC configuration (the last sequence header).
  int aac_object;                 ///< audioObjectType
  uint8_t aac_sample_rate_index;  ///< samplingFrequencyIndex, 15 until a config is parsed
  uint8_t aac_channels;           ///< channelConfiguration

  int avc_extra_size;    ///< bytes at avc_extra_data
  char* avc_extra_data;  ///< copy of the AVCDecoderConfigurationRecord (owned)
  int aac_extra_size;    ///< bytes at aac_extra_data
  char* aac_extra_data;  ///< copy of the AudioSpecificConfig (owned)

 private:
  /// AVCDecoderConfigurationRecord at the stream's cursor.
  virtual int avc_demux_sps_pps(ByteStream* stream);
  /// Picture size from the stored SPS.
  virtual int avc_demux_sps();
  /// NAL units behind start codes; -2 when the data does not start with one.
  virtual int avc_demux_annexb_format(ByteStream* stream, AacAvcCodecSample* sample);
  /// NAL units behind big-endian lengths of nalu_length_size_minus_one + 1 bytes.
  virtual int avc_demux_ibmf_format(ByteStream* stream, AacAvcCodecSample* sample);
};

/// True when the stream at its cursor starts with zero or more 0x00 bytes followed by 00 00 01;
/// `start_code_size` (may be null) then receives the number of those bytes. Consumes nothing.
RATE_CONTROL_API bool avc_startswith_annexb(ByteStream* stream, int* start_code_size);

#endif  // RATE_CONTROL_FLV_FLV_TAG_DEMUXER_H

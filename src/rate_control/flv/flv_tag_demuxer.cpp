// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/flv/flv_tag_demuxer.h"

#include <cstring>
#include <new>

#include "rate_control/amf0/byte_stream.h"
#include "rate_control/foundation/kelda_log.h"
#include "rate_control/utility/sps_pps.h"

namespace {

// Sound formats and video codec ids are the four-bit codes of the FLV tag header byte; the NAL
// unit types are the low five bits of a NAL header byte.
constexpr int kSoundFormatMp3 = 2;
constexpr int kSoundFormatAac = 10;
constexpr int kVideoFrameInfo = 5;
constexpr int kVideoCodecAvc = 7;
// The last index of the table below, whose entry there is 0, so it doubles as the mark for a
// configuration not parsed yet.
constexpr int kAacSampleRateIndexUnset = 15;
constexpr int kNalUnitTypeIdr = 5;
constexpr int kNalUnitTypeSps = 7;
constexpr int kDemuxFailed = -1;

// The MPEG-4 sampling frequencies by samplingFrequencyIndex (13..15 have none).
constexpr int kAacSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  7350,  0,     0,     0};

// Replaces an owned copy and its size by a new copy of `size` bytes of `source`. The new copy
// is made first: out of memory, false with both as they were.
bool ReplaceCopy(char*& target, int& targetSize, const char* source, int size) {
  // Callers pass a size above 0. The nothrow form turns lack of memory into a null pointer, which
  // lets the demuxer report -1 instead of throwing.
  char* copy = new (std::nothrow) char[size];
  if (copy == nullptr) return false;
  memcpy(copy, source, static_cast<size_t>(size));
  delete[] target;
  target = copy;
  targetSize = size;
  return true;
}

// The length of the start code (zero or more 0x00, then 00 00 01) at `bytes`, or 0 when there
// is none. `zeros` receives the length of the run of 0x00 at `bytes`: when there is no start
// code, none begins anywhere inside that run either.
int StartCodeLength(const char* bytes, int left, int* zeros) {
  // For 00 00 00 01 the run is 3 and the result 4; for 00 01 the run is 1 and the result 0, as two
  // zeros are the minimum. A run that reaches the end of the data gives 0 as well, before any byte
  // past it is read.
  int run = 0;
  while (run < left && bytes[run] == 0) ++run;
  *zeros = run;
  return run >= 2 && run < left && bytes[run] == 1 ? run + 1 : 0;
}

}  // namespace

// Logs a failed demux step, whose message ends in "ret=%d", with -1 and returns -1. A macro, so
// that the line names the function that failed.
#define DEMUX_FAIL(...)              \
  do {                               \
    LOGE(__VA_ARGS__, kDemuxFailed); \
    return kDemuxFailed;             \
  } while (0)

AacAvcCodecSample::AacAvcCodecSample() { clear(); }

// Records pointer and size without copying, so the unit is valid just as long as the tag body.
// is_video must be set beforehand, since it decides whether the first byte is read as a NAL
// header.
int AacAvcCodecSample::add_sample_unit(char* bytes, int size) {
  // The units already held stay in the sample when one more is refused.
  if (nb_sample_units >= kMaxSampleUnits) {
    DEMUX_FAIL("hls decode samples error, exceed the max count: %d, ret=%d", kMaxSampleUnits);
  }
  CodecSampleUnit& unit = sample_units[nb_sample_units++];
  unit.bytes = bytes;
  unit.size = size;
  // An empty unit has no header byte to look at.
  if (is_video && size > 0) {
    // The low five bits are the NAL type: 0x65 gives 5, an IDR picture, and 0x67 gives 7, an SPS.
    const int type = bytes[0] & 0x1F;
    if (type == kNalUnitTypeIdr) has_idr = true;
    if (first_nalu_type == 0) first_nalu_type = type;
  }
  return 0;
}

// Resetting the count is enough to drop the units. The array entries keep their old pointers, so
// entries at or beyond nb_sample_units must not be read.
void AacAvcCodecSample::clear() {
  nb_sample_units = 0;
  is_video = false;
  cts = 0;
  frame_type = 0;
  avc_packet_type = 3;
  has_idr = false;
  first_nalu_type = 0;
  acodec = 16;
  sound_rate = 4;
  sound_size = 2;
  sound_type = 2;
  aac_packet_type = 2;
}

// The sample rate index starts at 15 so that audio_aac_demux leaves the sound rate of the tag
// header in place until a configuration has been parsed.
FlvTagDemuxer::FlvTagDemuxer()
    : stream(new ByteStream()),
      duration(0),
      width(0),
      height(0),
      frame_rate(0),
      audio_sample_rate(0),
      audio_channels(0),
      audio_sample_size(0),
      video_codec_id(0),
      video_data_rate(0),
      audio_codec_id(0),
      audio_data_rate(0),
      metadata_type(-1),
      avc_profile(0),
      avc_level(0),
      nalu_length_size_minus_one(0),
      sps_length(0),
      sps(nullptr),
      pps_length(0),
      pps(nullptr),
      payload_format(AVC_PAYLOAD_GUESS),
      aac_object(0),
      aac_sample_rate_index(kAacSampleRateIndexUnset),
      aac_channels(0),
      avc_extra_size(0),
      avc_extra_data(nullptr),
      aac_extra_size(0),
      aac_extra_data(nullptr) {}

// The copies come from new[] in ReplaceCopy and may still be null, which delete[] accepts.
FlvTagDemuxer::~FlvTagDemuxer() {
  delete[] avc_extra_data;
  delete[] aac_extra_data;
  delete[] sps;
  delete[] pps;
  delete stream;
}

// The size has to be tested too: an empty sequence header sets it to 0 but leaves the previous
// copy allocated.
bool FlvTagDemuxer::is_avc_codec_ok() { return avc_extra_size > 0 && avc_extra_data != nullptr; }

bool FlvTagDemuxer::is_aac_codec_ok() { return aac_extra_size > 0 && aac_extra_data != nullptr; }

// Fills the sample from the header byte first, then either stores a sequence header or adds the
// raw frame as one unit. The sound rate may be corrected at the end from the stored configuration.
int FlvTagDemuxer::audio_aac_demux(char* data, int size, AacAvcCodecSample* sample) {
  int ret = 0;
  sample->is_video = false;
  if (data == nullptr || size <= 0) {
    LOGE("no audio present, ignore it.");
    return ret;
  }
  // The member stream is pointed at the new tag body, which ends any use of the previous one.
  if ((ret = stream->initialize(data, size)) != 0) return ret;

  if (!stream->require(1)) {
    DEMUX_FAIL("aac decode sound_format failed. ret=%d");
  }
  const uint8_t header = static_cast<uint8_t>(stream->read_1bytes());
  // The byte holds format (4 bits), rate (2), size (1) and type (1). For example 0xAF gives format
  // 10, rate 3, size 1 and type 1: AAC, 44 kHz, 16-bit, stereo.
  const int soundFormat = (header >> 4) & 0x0F;
  const int soundType = header & 0x01;
  const int soundSize = (header >> 1) & 0x01;
  const int soundRate = (header >> 2) & 0x03;
  sample->acodec = soundFormat;
  audio_codec_id = soundFormat;
  sample->sound_type = soundType;
  sample->sound_rate = soundRate;
  sample->sound_size = soundSize;

  // Not logged, because it tells the host to call audio_mp3_demux. The sound fields and is_video
  // are already set by now, and that method relies on them.
  if (soundFormat == kSoundFormatMp3) return -1;
  if (soundFormat != kSoundFormatAac) {
    DEMUX_FAIL("aac only support mp3/aac codec. actual=%d, ret=%d", soundFormat);
  }
  if (!stream->require(1)) {
    DEMUX_FAIL("aac decode aac_packet_type failed. ret=%d");
  }
  const int packetType = stream->read_1bytes();
  sample->aac_packet_type = packetType;

  if (packetType == 0) {
    const int size = stream->size() - stream->pos();
    // A header without a body withdraws the configuration: with size 0, is_aac_codec_ok turns
    // false and raw frames are skipped until the next sequence header.
    if (size <= 0) {
      aac_extra_size = size;
    } else {
      if (!ReplaceCopy(aac_extra_data, aac_extra_size, stream->data() + stream->pos(), size)) {
        DEMUX_FAIL("aac sequence header copy failed, no memory. ret=%d");
      }
      // Parses the stored copy and points the shared stream at it, so the position in the tag body
      // is lost. Nothing after this branch reads from the stream.
      if ((ret = audio_aac_sequence_header_demux(aac_extra_data, aac_extra_size)) != 0) {
        return ret;
      }
    }
  } else if (packetType == 1) {
    // A raw frame that arrives before its configuration is dropped with 0, so joining a stream
    // midway is not an error.
    if (!is_aac_codec_ok()) {
      LOGW("aac ignore type=%d for no sequence header. ret=%d", packetType, ret);
      return ret;
    }
    const int left = stream->size() - stream->pos();
    if ((ret = sample->add_sample_unit(stream->data() + stream->pos(), left)) != 0) {
      LOGE("aac add sample failed. ret=%d", ret);
      return ret;
    }
  }

  // The two-bit rate code of the tag header gives way to the configuration where the rates match
  // exactly: index 4 is 44100 and sets code 3. Other rates, such as index 3 for 48000, keep the
  // code from the header.
  if (aac_sample_rate_index != kAacSampleRateIndexUnset) {
    // The mask keeps the lookup inside the 16 entries, whatever the public index field holds.
    switch (kAacSampleRates[aac_sample_rate_index & 0x0F]) {
      case 11025:
        sample->sound_rate = 1;
        break;
      case 22050:
        sample->sound_rate = 2;
        break;
      case 44100:
        sample->sound_rate = 3;
        break;
      default:
        break;
    }
  }
  LOGD("aac decoded, type=%d, codec=%d, asize=%d, rate=%d, format=%d, size=%d", soundType,
       audio_codec_id, soundSize, soundRate, soundFormat, size);
  return ret;
}

// Splits the first 13 bits into object type (5), rate index (4) and channels (4). The bytes 0x12
// 0x10 give object 2, index 4 (44100 Hz) and 2 channels.
int FlvTagDemuxer::audio_aac_sequence_header_demux(char* data, int size) {
  int ret = 0;
  if ((ret = stream->initialize(data, size)) != 0) return ret;
  if (!stream->require(2)) {
    DEMUX_FAIL("audio codec decode aac sequence header failed. ret=%d");
  }
  const uint8_t first = static_cast<uint8_t>(stream->read_1bytes());
  const uint8_t second = static_cast<uint8_t>(stream->read_1bytes());
  aac_object = first >> 3;
  // The index straddles the bytes: the low three bits of the first, shifted up by one, and the top
  // bit of the second.
  aac_sample_rate_index = static_cast<uint8_t>(((first << 1) & 0x0F) | (second >> 7));
  aac_channels = (second >> 3) & 0x0F;
  if (aac_object == 0) {
    DEMUX_FAIL("audio codec decode aac sequence header failed, adts object=%d invalid. ret=%d",
               aac_object);
  }
  return ret;
}

// Expects the sample that audio_aac_demux has just filled from the same body, and so does not
// decode the header byte again, only steps over it.
int FlvTagDemuxer::audio_mp3_demux(char* data, int size, AacAvcCodecSample* sample) {
  int ret = 0;
  // One byte is just the tag header, so there is no frame to add; that counts as success.
  if (data == nullptr || size <= 1) {
    LOGI("no mp3 audio present, ignore it.");
    return ret;
  }
  if ((ret = sample->add_sample_unit(data + 1, size - 1)) != 0) {
    LOGE("audio codec add mp3 sample failed. ret=%d", ret);
    return ret;
  }
  LOGI("audio decoded, type=%d, codec=%d, asize=%d, rate=%d, format=%d, size=%d",
       sample->sound_type, audio_codec_id, sample->sound_size, sample->sound_rate,
       sample->acodec, size);
  return ret;
}

// Decodes the tag header, then stores a sequence header or splits a NALU packet into units. Other
// packet types, such as end of sequence, add no units and return 0.
int FlvTagDemuxer::video_avc_demux(char* data, int size, AacAvcCodecSample* sample) {
  int ret = 0;
  // Must come before units are added, because add_sample_unit looks at NAL types just for video.
  sample->is_video = true;
  if (data == nullptr || size <= 0) {
    LOGE("no video present, ignore it.");
    return ret;
  }
  if ((ret = stream->initialize(data, size)) != 0) return ret;

  if (!stream->require(1)) {
    DEMUX_FAIL("avc decode frame_type failed. ret=%d");
  }
  const uint8_t header = static_cast<uint8_t>(stream->read_1bytes());
  // The high four bits are the frame type and the low four the codec: 0x17 is frame type 1 with
  // codec 7.
  const int frameType = (header >> 4) & 0x0F;
  sample->frame_type = frameType;
  // Leaves before the codec check, so an info frame is accepted whatever its codec bits say.
  if (frameType == kVideoFrameInfo) {
    LOGW("avc igone the info frame, ret=%d", ret);
    return ret;
  }
  const int codecId = header & 0x0F;
  if (codecId != kVideoCodecAvc) {
    DEMUX_FAIL("avc only support video h.264/avc codec. actual=%d, ret=%d", codecId);
  }
  video_codec_id = codecId;

  // One byte of packet type and three of composition time, checked together.
  if (!stream->require(4)) {
    DEMUX_FAIL("avc decode avc_packet_type failed. ret=%d");
  }
  const int packetType = stream->read_1bytes();
  // CompositionTime is a signed 24-bit offset.
  int compositionTime = stream->read_3bytes();
  // Bit 23 is the sign: 0xFFFFD8 becomes -40, while 0x000028 stays 40.
  if (compositionTime & 0x800000) compositionTime -= 0x1000000;
  sample->avc_packet_type = packetType;
  sample->cts = compositionTime;

  if (packetType == 0) {
    if ((ret = avc_demux_sps_pps(stream)) != 0) return ret;
  } else if (packetType == 1) {
    // Length prefixes cannot be read without the size from the sequence header, so earlier NAL
    // units are skipped with 0.
    if (!is_avc_codec_ok()) {
      LOGW("avc ignore type=%d for no sequence header. ret=%d", packetType, ret);
      return ret;
    }
    // Annex B is tried first. Its -2 comes before any unit is added or the stream moves, so the
    // length-prefixed reader can start from the same position and sample. The format is remembered
    // only when a whole tag was split successfully.
    if (payload_format == AVC_PAYLOAD_GUESS) {
      ret = avc_demux_annexb_format(stream, sample);
      if (ret == 0) {
        payload_format = AVC_PAYLOAD_ANNEXB;
        LOGI("hls guess avc payload is annexb format.");
      } else if (ret == -2) {
        if ((ret = avc_demux_ibmf_format(stream, sample)) != 0) return ret;
        payload_format = AVC_PAYLOAD_IBMF;
        LOGI("hls guess avc payload is ibmf format.");
      } else {
        LOGE("avc demux for annexb failed. ret=%d", ret);
        return ret;
      }
    } else if (payload_format == AVC_PAYLOAD_IBMF) {
      // There is no fallback here: a failure is returned and the format stays as chosen.
      if ((ret = avc_demux_ibmf_format(stream, sample)) != 0) return ret;
      LOGI("hls decode avc payload in ibmf format.");
    } else {
      ret = avc_demux_annexb_format(stream, sample);
      // A tag without a leading start code switches the stream to length prefixes, provided that
      // reader succeeds.
      if (ret == -2) {
        if ((ret = avc_demux_ibmf_format(stream, sample)) != 0) return ret;
        payload_format = AVC_PAYLOAD_IBMF;
        LOGW("hls avc payload change from annexb to ibmf format.");
      } else if (ret != 0) {
        LOGE("avc demux for annexb failed. ret=%d", ret);
        return ret;
      }
      LOGI("hls decode avc payload in annexb format.");
    }
  }

  LOGD("avc decoded, type=%d, codec=%d, avc=%d, cts=%d, size=%d", frameType, video_codec_id,
       packetType, compositionTime, size);
  return ret;
}

// Stores the whole record first, then reads its fields and the two parameter sets in wire order,
// and ends by taking the picture size from the SPS.
int FlvTagDemuxer::avc_demux_sps_pps(ByteStream* stream) {
  int ret = 0;
  const int extraSize = stream->size() - stream->pos();
  if (extraSize <= 0) {
    // Records that no bytes are held, so is_avc_codec_ok is false from now on; the length check
    // below then returns -1.
    avc_extra_size = extraSize;
  } else if (!ReplaceCopy(avc_extra_data, avc_extra_size, stream->data() + stream->pos(),
                          extraSize)) {
    DEMUX_FAIL("avc sequence header copy failed, no memory. ret=%d");
  }

  // Five bytes are read here; the sixth is the SPS count, which readParameterSet consumes.
  if (!stream->require(6)) {
    DEMUX_FAIL("avc decode sequenc header failed. ret=%d");
  }
  stream->read_1bytes();  // configurationVersion
  avc_profile = static_cast<uint8_t>(stream->read_1bytes());
  stream->read_1bytes();  // profile_compatibility
  avc_level = static_cast<uint8_t>(stream->read_1bytes());
  // The low two bits give the prefix length minus one: 0xFF yields 3, so four-byte lengths.
  nalu_length_size_minus_one = static_cast<int8_t>(stream->read_1bytes() & 0x03);
  // A three-byte prefix has no reader in avc_demux_ibmf_format, which handles four, two and one.
  if (nalu_length_size_minus_one == 2) {
    DEMUX_FAIL("sps lengthSizeMinusOne should never be 2. ret=%d");
  }

  // numOfSequenceParameterSets, then numOfPictureParameterSets: exactly one set each, of
  // which a copy is kept.
  auto readParameterSet = [stream](bool isSps, uint16_t& length, char*& copy) {
    if (!stream->require(1) || (stream->read_1bytes() & 0x1F) != 1) {
      DEMUX_FAIL(isSps ? "avc decode sequenc header sps failed. ret=%d"
                       : "avc decode sequenc header pps failed. ret=%d");
    }
    if (!stream->require(2)) {
      DEMUX_FAIL(isSps ? "avc decode sequenc header sps size failed. ret=%d"
                       : "avc decode sequenc header pps size failed. ret=%d");
    }
    // The cast keeps lengths of 0x8000 and above positive.
    const uint16_t size = static_cast<uint16_t>(stream->read_2bytes());
    if (!stream->require(size)) {
      DEMUX_FAIL(isSps ? "avc decode sequenc header sps data failed. ret=%d"
                       : "avc decode sequenc header pps data failed. ret=%d");
    }
    // The length is stored only with bytes to match, so that it never exceeds the copy.
    int stored = length;
    // The old copy stays allocated but counts as empty. For the SPS this makes avc_demux_sps fail;
    // an empty PPS is accepted.
    if (size == 0) {
      length = 0;
    } else if (!ReplaceCopy(copy, stored, stream->data() + stream->pos(), size)) {
      DEMUX_FAIL(isSps ? "avc sequence header sps copy failed, no memory. ret=%d"
                       : "avc sequence header pps copy failed, no memory. ret=%d");
    } else {
      length = static_cast<uint16_t>(stored);
      // Leaves the cursor on the count byte of the next set, which the following call depends on.
      stream->skip(size);
    }
    return 0;
  };
  // The order is that of the record, as both calls advance the same cursor.
  if ((ret = readParameterSet(true, sps_length, sps)) != 0) return ret;
  if ((ret = readParameterSet(false, pps_length, pps)) != 0) return ret;
  return avc_demux_sps();
}

int FlvTagDemuxer::avc_demux_sps() {
  // One byte is the NAL header, so at least two are needed for anything to parse.
  if (sps_length <= 1) {
    LOGE("secuence header need at lest 1 byte");
    return kDemuxFailed;
  }
  // A typical header of 0x67 passes all three tests: top bit clear, nal_ref_idc 3 and type 7.
  const uint8_t header = static_cast<uint8_t>(sps[0]);
  if (header & 0x80) {
    DEMUX_FAIL("forbidden_zero_bit shall be equal to 0. ret=%d");
  }
  if (((header >> 5) & 0x03) == 0) {
    DEMUX_FAIL("for sps, nal_ref_idc shall be not be equal to 0. ret=%d");
  }
  if ((header & 0x1F) != kNalUnitTypeSps) {
    DEMUX_FAIL("for sps, nal_unit_type shall be equal to 7. ret=%d");
  }

  // Starts behind the NAL header byte, hence the shifted pointer and the shortened length. It
  // borrows the stored SPS, so that must not be replaced while parsing.
  h264dec_bitstream body{reinterpret_cast<unsigned char*>(sps + 1), sps_length - 1, 0, 0, 0};
  h264dec_sps record;
  if (h264dec_seq_parameter_set(&body, &record) != 0) {
    DEMUX_FAIL("hls codec demux video failed. ret=%d");
  }
  // Reached only after a successful parse, so a bad SPS leaves the earlier picture size.
  width = h264_get_width(&record);
  height = h264_get_height(&record);
  return 0;
}

// Works on raw pointers and never moves the stream. For 00 00 00 01 67 AA 00 00 01 68 it adds 67
// AA as a two-byte unit and 68 as a one-byte unit.
int FlvTagDemuxer::avc_demux_annexb_format(ByteStream* stream, AacAvcCodecSample* sample) {
  if (!avc_startswith_annexb(stream, nullptr)) return -2;
  char* const end = stream->data() + stream->size();
  char* cursor = stream->data() + stream->pos();
  int zeros = 0;
  // Each round starts at a start code: the first one was just found, the others end a unit.
  while (cursor < end) {
    // Steps over the start code so that units begin at their NAL header byte.
    cursor += StartCodeLength(cursor, static_cast<int>(end - cursor), &zeros);
    char* const unit = cursor;
    while (cursor < end) {
      if (*cursor != 0) {
        ++cursor;
      } else if (StartCodeLength(cursor, static_cast<int>(end - cursor), &zeros) > 0) {
        break;
      } else {
        // No start code begins inside this run, so it is passed in one step and its zeros stay in
        // the unit. The run is at least 1 here, which keeps the loop moving.
        cursor += zeros;
      }
    }
    // Two start codes in a row enclose nothing, and no empty unit is added for them.
    if (cursor > unit) {
      const int ret = sample->add_sample_unit(unit, static_cast<int>(cursor - unit));
      if (ret != 0) {
        LOGE("annexb add video sample failed. ret=%d", ret);
        return ret;
      }
    }
  }
  return 0;
}

// Alternates length and data until the bytes left at entry are used up. With four-byte lengths, 00
// 00 00 02 65 88 adds the unit 65 88 and consumes 6 bytes.
int FlvTagDemuxer::avc_demux_ibmf_format(ByteStream* stream, AacAvcCodecSample* sample) {
  int ret = 0;
  const int total = stream->size() - stream->pos();
  if (total <= 0) return ret;
  const int lengthSize = nalu_length_size_minus_one + 1;
  for (int consumed = 0; consumed < total;) {
    if (!stream->require(lengthSize)) {
      DEMUX_FAIL("avc decode NALU size failed. ret=%d");
    }
    // Lengths are unsigned; one of 2^31 or more cannot be a length in an FLV tag.
    int32_t length;
    if (nalu_length_size_minus_one == 3) {
      length = stream->read_4bytes();
    } else if (nalu_length_size_minus_one == 1) {
      // Widened through an unsigned type, so 0xFFFE means 65534 and not -2. Hence only the
      // four-byte form can fail the sign test below.
      length = static_cast<uint16_t>(stream->read_2bytes());
    } else {
      length = static_cast<uint8_t>(stream->read_1bytes());
    }
    if (length < 0) {
      DEMUX_FAIL("maybe stream is AnnexB format. ret=%d");
    }
    // Checked before the unit is recorded, so no unit reaches past the tag body. Units added
    // before a failure remain in the sample.
    if (!stream->require(length)) {
      DEMUX_FAIL("avc decode NALU data failed. ret=%d");
    }
    if ((ret = sample->add_sample_unit(stream->data() + stream->pos(), length)) != 0) {
      LOGE("avc add video sample failed. ret=%d", ret);
      return ret;
    }
    stream->skip(length);
    // Counts the prefix as well, so a length of 0 still makes progress; it adds an empty unit.
    consumed += lengthSize + length;
  }
  return ret;
}

// Only peeks, which lets avc_demux_annexb_format refuse a tag without disturbing the reader tried
// next. When there is no start code, `start_code_size` is not written.
bool avc_startswith_annexb(ByteStream* stream, int* start_code_size) {
  const int left = stream->size() - stream->pos();
  int zeros = 0;
  const int length = StartCodeLength(stream->data() + stream->pos(), left, &zeros);
  if (length == 0) return false;
  if (start_code_size != nullptr) *start_code_size = length;
  return true;
}

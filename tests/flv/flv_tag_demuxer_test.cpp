// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/flv/flv_tag_demuxer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rate_control/amf0/byte_stream.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Feeds hand-built FLV tag bodies to a demuxer and checks the return code, the sample it fills,
// the configuration it keeps and the lines it logs. The fixture clears its sample before each
// call, while its demuxer carries codec configuration and the guessed payload format from tag to
// tag, so a test has to send a sequence header before it can expect AAC or AVC units. Units point
// into the tag body they came from, and tests compare them as offset and size pairs, so the body
// has to stay alive and unresized until that check. Two plain tests cover the sample's unit limit
// and start-code detection without a demuxer.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The count must not exceed the size: the subtraction is unsigned and would wrap to a huge length.
// The vector is taken by value, so the caller's bytes stay whole.
Bytes WithoutLast(Bytes bytes, size_t count) {
  bytes.resize(bytes.size() - count);
  return bytes;
}

// The pointer holds only until the vector is resized or destroyed. For an empty vector it may be
// null, which is what the empty-body cases hand over together with size 0.
char* Chars(Bytes& bytes) { return reinterpret_cast<char*>(bytes.data()); }
int Size(const Bytes& bytes) { return static_cast<int>(bytes.size()); }

// The AVCDecoderConfigurationRecord of a 350x200 High 4:4:4 Predictive stream made by x264.
const Bytes kRecord444 = {
    0x01, 0xf4, 0x00, 0x0d, 0xff, 0xe1, 0x00, 0x1a, 0x67, 0xf4, 0x00, 0x0d, 0x91, 0x9b, 0x28,
    0x2c, 0x37, 0xdc, 0x4e, 0x02, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x06, 0x01,
    0xe2, 0x85, 0x32, 0xc0, 0x01, 0x00, 0x17, 0x68, 0xef, 0x83, 0x11, 0x93, 0x84, 0x81, 0x1c,
    0x28, 0x09, 0x50, 0xb0, 0x27, 0x86, 0x01, 0x4a, 0x10, 0x04, 0x30, 0x80, 0x21, 0x01, 0x90,
    0xff, 0xf8, 0xf8, 0x00};
// Bytes 6 and 7 of the record, 0x00 0x1A, give a length of 26, so the SPS runs from 8 to 34. Byte
// 34 is the PPS count, and 0x00 0x17 after it gives 23 bytes from 37 to 60. Both constants are
// built from kRecord444 and must stay below it, since initialization follows the order of
// definition.
const Bytes kSps444(kRecord444.begin() + 8, kRecord444.begin() + 34);
const Bytes kPps444(kRecord444.begin() + 37, kRecord444.begin() + 60);

// A record with the given lengthSizeMinusOne byte, SPS count byte and parameter sets.
Bytes Record(uint8_t lengthByte, uint8_t spsCount, const Bytes& sps, const Bytes& pps) {
  // Sizes are written high byte first. The PPS count is fixed at one, and an empty PPS still
  // leaves that count and a two-byte zero size at the end, which are the three bytes the
  // truncation cases cut into.
  return Concat({{0x01, 0x64, 0x00, 0x1f, lengthByte, spsCount},
                 {static_cast<uint8_t>(sps.size() >> 8), static_cast<uint8_t>(sps.size())},
                 sps,
                 {0x01, static_cast<uint8_t>(pps.size() >> 8), static_cast<uint8_t>(pps.size())},
                 pps});
}

// The high four bits of the first byte are the frame type (1) and the low four the codec (7). Then
// come the packet type, 0 for a sequence header, and three bytes of composition time.
const Bytes kAvcSequenceHeaderTag = {0x17, 0x00, 0x00, 0x00, 0x00};
// Frame type 2 with packet type 1, which announces NAL units. The prefix is five bytes long, so
// payload byte n sits at offset 5 + n in the expected unit lists.
const Bytes kAvcNaluTag = {0x27, 0x01, 0x00, 0x00, 0x00};

class FlvTagDemuxerTest : public testing::Test {
 protected:
  int Audio(Bytes& body) {
    sample.clear();
    return demuxer.audio_aac_demux(Chars(body), Size(body), &sample);
  }
  int Video(Bytes& body) {
    sample.clear();
    return demuxer.video_avc_demux(Chars(body), Size(body), &sample);
  }
  // The low two bits of lengthByte plus one give the size of the unit length prefix: 0xFF means 4
  // bytes, 0xFD 2 and 0xFC 1. A failed ASSERT leaves only this helper; the calling test still runs
  // on.
  void StoreAvcConfiguration(uint8_t lengthByte) {
    Bytes header = Concat({kAvcSequenceHeaderTag, Record(lengthByte, 0xE1, kSps444, kPps444)});
    ASSERT_EQ(0, Video(header));
  }
  // The units of the sample as (offset in `body`, size) pairs.
  std::vector<std::pair<long, int>> Units(Bytes& body) const {
    // The subtraction is only defined when `body` is the very buffer that was demuxed, not an
    // equal copy of it.
    std::vector<std::pair<long, int>> units;
    for (int i = 0; i < sample.nb_sample_units; ++i) {
      units.emplace_back(sample.sample_units[i].bytes - Chars(body), sample.sample_units[i].size);
    }
    return units;
  }

  // Members are built in this order and destroyed in reverse, so the capture is there before the
  // demuxer and outlives it.
  rc_test::LogCapture log;
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
};

using UnitList = std::vector<std::pair<long, int>>;

TEST(AacAvcCodecSampleTest, StartsUnsetAndHoldsAtMost128Units) {
  rc_test::LogCapture log;
  AacAvcCodecSample sample;
  EXPECT_EQ(0, sample.nb_sample_units);
  // The unset values lie just past the codes FLV defines, so they can't be mistaken for a parsed
  // field: the sound rate has two bits, 0 to 3, and starts at 4; the sound format has four bits
  // and starts at 16.
  EXPECT_EQ(3, sample.avc_packet_type);
  EXPECT_EQ(16, sample.acodec);
  EXPECT_EQ(4, sample.sound_rate);
  EXPECT_EQ(2, sample.sound_size);
  EXPECT_EQ(2, sample.sound_type);
  EXPECT_EQ(2, sample.aac_packet_type);
  // The low five bits of a NAL header are its type: 0x41 gives 1 and 0x65 gives 5, an IDR slice.
  // The first type therefore stays 1 although the second unit sets has_idr.
  char nal[] = {0x41, 0x65, 0x00};
  sample.is_video = true;
  EXPECT_EQ(0, sample.add_sample_unit(nal, 1));
  EXPECT_EQ(0, sample.add_sample_unit(nal + 1, 1));
  EXPECT_EQ(0, sample.add_sample_unit(nal + 2, 0));  // no header byte to look at
  EXPECT_EQ(1, sample.first_nalu_type);
  EXPECT_TRUE(sample.has_idr);
  // Three units are already held, since the empty one counts too. This adds 125 more to reach 128,
  // and the next one is refused.
  for (int i = 3; i < 128; ++i) ASSERT_EQ(0, sample.add_sample_unit(nal, 1));
  EXPECT_EQ(-1, sample.add_sample_unit(nal, 1));
  EXPECT_TRUE(log.Contains("[ERROR]", "AacAvcCodecSample::add_sample_unit",
                           "hls decode samples error, exceed the max count: 128, ret=-1"));
  sample.clear();
  EXPECT_EQ(0, sample.nb_sample_units);
  EXPECT_FALSE(sample.has_idr);
  EXPECT_FALSE(sample.is_video);
  EXPECT_EQ(0, sample.first_nalu_type);
}

TEST_F(FlvTagDemuxerTest, AacSequenceHeaderThenRawFrame) {
  Bytes raw = {0xAF, 0x01, 0x21, 0x10, 0x05};
  // A raw frame without a configuration is skipped with a warning and a result of 0, so a stream
  // joined midway isn't treated as broken.
  EXPECT_EQ(0, Audio(raw));  // before any configuration
  EXPECT_EQ(0, sample.nb_sample_units);
  EXPECT_TRUE(log.Contains("[WARN]", "FlvTagDemuxer::audio_aac_demux",
                           "aac ignore type=1 for no sequence header. ret=0"));

  // 0xAF splits into format 10, rate 3, size 1 and type 1. The configuration 0x12 0x10 is 00010
  // 0100 0010 in its leading bits: object 2, sample rate index 4, 2 channels.
  Bytes header = {0xAF, 0x00, 0x12, 0x10};
  ASSERT_EQ(0, Audio(header));
  EXPECT_EQ(10, sample.acodec);
  EXPECT_EQ(10, demuxer.audio_codec_id);
  EXPECT_EQ(3, sample.sound_rate);
  EXPECT_EQ(1, sample.sound_size);
  EXPECT_EQ(1, sample.sound_type);
  EXPECT_EQ(0, sample.aac_packet_type);
  EXPECT_EQ(2, demuxer.aac_object);
  EXPECT_EQ(4, demuxer.aac_sample_rate_index);
  EXPECT_EQ(2, demuxer.aac_channels);
  ASSERT_EQ(2, demuxer.aac_extra_size);
  EXPECT_EQ(0x12, static_cast<uint8_t>(demuxer.aac_extra_data[0]));
  EXPECT_TRUE(demuxer.is_aac_codec_ok());
  EXPECT_TRUE(log.Contains("[DEBUG]", "FlvTagDemuxer::audio_aac_demux",
                           "aac decoded, type=1, codec=10, asize=1, rate=3, format=10, size=4"));

  ASSERT_EQ(0, Audio(raw));
  // The two header bytes are left out, so a 5-byte body yields 3 bytes from offset 2.
  EXPECT_EQ((UnitList{{2, 3}}), Units(raw));
  EXPECT_FALSE(sample.is_video);
}

TEST_F(FlvTagDemuxerTest, SampleRateOfTheConfigurationOverridesTheHeaderCode) {
  struct Case {
    uint8_t config0, config1;
    int soundRate;
  };
  // The header byte says 5.5 kHz (code 0) every time.
  const Case cases[] = {{0x13, 0x90, 2},   // index 7: 22050
                        {0x15, 0x10, 1},   // index 10: 11025
                        {0x11, 0x90, 0},   // index 3: 48000 keeps the header's code
                        {0x12, 0x10, 3}};  // index 4: 44100
  // One demuxer serves all the cases, so each header replaces the configuration before it. The
  // 48000 case follows one that gave 1 and still expects 0, which shows that no earlier rate is
  // carried over.
  for (const Case& c : cases) {
    Bytes header = {0xA3, 0x00, c.config0, c.config1};
    ASSERT_EQ(0, Audio(header));
    EXPECT_EQ(c.soundRate, sample.sound_rate) << int(c.config0);
  }
}

TEST_F(FlvTagDemuxerTest, Mp3TagsGoToTheMp3Operation) {
  Bytes body = {0x2F, 0xFF, 0xFB, 0x90, 0x64};
  // The AAC operation rejects format 2 but records the codec first, so a caller can read it from
  // the sample and turn to audio_mp3_demux.
  EXPECT_EQ(-1, Audio(body));
  EXPECT_EQ(2, sample.acodec);
  EXPECT_EQ(2, demuxer.audio_codec_id);
  // MP3 bodies have no packet type byte, so the data starts at offset 1 rather than 2.
  ASSERT_EQ(0, demuxer.audio_mp3_demux(Chars(body), Size(body), &sample));
  EXPECT_EQ((UnitList{{1, 4}}), Units(body));
  EXPECT_TRUE(log.Contains("[INFO]", "FlvTagDemuxer::audio_mp3_demux",
                           "audio decoded, type=1, codec=2, asize=1, rate=3, format=2, size=5"));
  Bytes headerOnly = {0x2F};
  EXPECT_EQ(0, demuxer.audio_mp3_demux(Chars(headerOnly), 1, &sample));
  EXPECT_TRUE(log.ContainsMessage("no mp3 audio present, ignore it."));
}

TEST_F(FlvTagDemuxerTest, MalformedAudioTags) {
  struct Case {
    Bytes body;
    int result;
    const char* message;
  };
  // In order: an unsupported format, a missing packet type, one configuration byte where two are
  // needed, a configuration whose top five bits give object 0, and an empty body. The empty body
  // logs an error yet returns 0.
  const Case cases[] = {
      {{0x7F, 0x00}, -1, "aac only support mp3/aac codec. actual=7, ret=-1"},
      {{0xAF}, -1, "aac decode aac_packet_type failed. ret=-1"},
      {{0xAF, 0x00, 0x12}, -1, "audio codec decode aac sequence header failed. ret=-1"},
      {{0xAF, 0x00, 0x07, 0x10},
       -1,
       "audio codec decode aac sequence header failed, adts object=0 invalid. ret=-1"},
      {{}, 0, "no audio present, ignore it."},
  };
  // The case is copied because Audio needs a body it can pass on as non-const.
  for (Case c : cases) {
    EXPECT_EQ(c.result, Audio(c.body)) << c.message;
    EXPECT_TRUE(log.Contains("[ERROR]", "", c.message)) << c.message;
  }
  // A configuration that fails after it was stored stays stored.
  EXPECT_TRUE(demuxer.is_aac_codec_ok());
  EXPECT_EQ(0, demuxer.aac_object);
  // A sequence header with nothing after its packet type succeeds and empties the stored
  // configuration, so is_aac_codec_ok turns false again.
  Bytes empty = {0xAF, 0x00};
  EXPECT_EQ(0, Audio(empty));
  EXPECT_EQ(0, demuxer.aac_extra_size);
  EXPECT_FALSE(demuxer.is_aac_codec_ok());
}

TEST_F(FlvTagDemuxerTest, AvcSequenceHeaderStoresTheConfiguration) {
  Bytes header = Concat({kAvcSequenceHeaderTag, kRecord444});
  ASSERT_EQ(0, Video(header));
  EXPECT_TRUE(sample.is_video);
  EXPECT_EQ(1, sample.frame_type);
  EXPECT_EQ(0, sample.avc_packet_type);
  EXPECT_EQ(7, demuxer.video_codec_id);
  // Profile and level are bytes 1 and 3 of the record, 0xF4 and 0x0D. The low two bits of byte 4,
  // 0xFF, give the 3 checked below.
  EXPECT_EQ(244, demuxer.avc_profile);
  EXPECT_EQ(13, demuxer.avc_level);
  EXPECT_EQ(3, demuxer.nalu_length_size_minus_one);
  ASSERT_EQ(kSps444.size(), demuxer.sps_length);
  EXPECT_EQ(kSps444, Bytes(demuxer.sps, demuxer.sps + demuxer.sps_length));
  ASSERT_EQ(kPps444.size(), demuxer.pps_length);
  EXPECT_EQ(kPps444, Bytes(demuxer.pps, demuxer.pps + demuxer.pps_length));
  // The whole record is kept, including the four bytes after the PPS. With the 5-byte tag prefix
  // that makes the 69 bytes in the log line.
  ASSERT_EQ(Size(kRecord444), demuxer.avc_extra_size);
  EXPECT_EQ(kRecord444, Bytes(demuxer.avc_extra_data, demuxer.avc_extra_data + 64));
  EXPECT_TRUE(demuxer.is_avc_codec_ok());
  // H.264 codes whole 16-pixel macroblocks, and neither 350 nor 200 is a multiple of 16, so these
  // values only come out when the cropping in the SPS is applied.
  EXPECT_EQ(350, demuxer.width);
  EXPECT_EQ(200, demuxer.height);
  EXPECT_TRUE(log.Contains("[DEBUG]", "FlvTagDemuxer::video_avc_demux",
                           "avc decoded, type=1, codec=7, avc=0, cts=0, size=69"));
}

TEST_F(FlvTagDemuxerTest, MalformedSequenceHeaders) {
  Bytes badForbidden = kSps444;
  // A valid SPS header is 0x67: forbidden bit 0, nal_ref_idc 3, type 7. Each of the three variants
  // breaks one of these fields: 0xE7 sets the forbidden bit, 0x07 has nal_ref_idc 0, and 0x68 has
  // type 8.
  badForbidden[0] = static_cast<uint8_t>(0x80 | badForbidden[0]);
  Bytes noReference = kSps444;
  noReference[0] = 0x07;
  Bytes notSps = kSps444;
  notSps[0] = 0x68;
  struct Case {
    Bytes record;
    const char* message;
  };
  // The cases move along the record: a missing SPS count, a length size of 3 bytes, two SPS, half
  // an SPS size, then 9 bytes announced with 1 present. Next the PPS loses its count and size,
  // half its size, or its last data byte. The last four carry an SPS whose own content is refused.
  const Case cases[] = {
      {{0x01, 0x64, 0x00, 0x1f, 0xFF}, "avc decode sequenc header failed. ret=-1"},
      {Record(0xFE, 0xE1, kSps444, kPps444), "sps lengthSizeMinusOne should never be 2. ret=-1"},
      {Record(0xFF, 0xE2, kSps444, kPps444), "avc decode sequenc header sps failed. ret=-1"},
      {{0x01, 0x64, 0x00, 0x1f, 0xFF, 0xE1, 0x00},
       "avc decode sequenc header sps size failed. ret=-1"},
      {{0x01, 0x64, 0x00, 0x1f, 0xFF, 0xE1, 0x00, 0x09, 0x67},
       "avc decode sequenc header sps data failed. ret=-1"},
      {WithoutLast(Record(0xFF, 0xE1, kSps444, {}), 3),
       "avc decode sequenc header pps failed. ret=-1"},
      {WithoutLast(Record(0xFF, 0xE1, kSps444, {}), 1),
       "avc decode sequenc header pps size failed. ret=-1"},
      {WithoutLast(Record(0xFF, 0xE1, kSps444, kPps444), 1),
       "avc decode sequenc header pps data failed. ret=-1"},
      {Record(0xFF, 0xE1, {0x67}, kPps444), "secuence header need at lest 1 byte"},
      {Record(0xFF, 0xE1, badForbidden, kPps444), "forbidden_zero_bit shall be equal to 0. ret=-1"},
      {Record(0xFF, 0xE1, noReference, kPps444),
       "for sps, nal_ref_idc shall be not be equal to 0. ret=-1"},
      {Record(0xFF, 0xE1, notSps, kPps444), "for sps, nal_unit_type shall be equal to 7. ret=-1"},
  };
  for (const Case& c : cases) {
    Bytes body = Concat({kAvcSequenceHeaderTag, c.record});
    EXPECT_EQ(-1, Video(body)) << c.message;
    EXPECT_TRUE(log.Contains("[ERROR]", "", c.message)) << c.message;
  }
  EXPECT_TRUE(log.Contains("[ERROR]", "FlvTagDemuxer::avc_demux_sps_pps",
                           "avc decode sequenc header pps data failed. ret=-1"));
  EXPECT_TRUE(log.Contains("[ERROR]", "FlvTagDemuxer::avc_demux_sps",
                           "for sps, nal_unit_type shall be equal to 7. ret=-1"));
  // A parameter set whose bytes are missing leaves the stored one and its length as they were.
  StoreAvcConfiguration(0xFF);
  // This announces an SPS of 0x0100 = 256 bytes and ends there. The 26 bytes stored just before
  // must survive, which is why a valid configuration is sent first.
  Bytes cut = Concat({kAvcSequenceHeaderTag, {0x01, 0x64, 0x00, 0x1f, 0xFF, 0xE1, 0x01, 0x00}});
  EXPECT_EQ(-1, Video(cut));
  EXPECT_EQ(kSps444, Bytes(demuxer.sps, demuxer.sps + demuxer.sps_length));
}

TEST_F(FlvTagDemuxerTest, HeaderOnlyAndForeignVideoTags) {
  struct Case {
    Bytes body;
    int result;
    const char* tag;
    const char* message;
  };
  // No case here stores a configuration, so the fourth still meets an unconfigured demuxer and is
  // skipped with a warning. Frame type 5 in 0x57 is an info frame and is skipped too, while a
  // wrong codec or a cut composition time fails the tag.
  const Case cases[] = {
      {{0x57, 0x00}, 0, "[WARN]", "avc igone the info frame, ret=0"},
      {{0x12, 0x00}, -1, "[ERROR]", "avc only support video h.264/avc codec. actual=2, ret=-1"},
      {{0x17, 0x01, 0x00}, -1, "[ERROR]", "avc decode avc_packet_type failed. ret=-1"},
      {{0x27, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x65},
       0,
       "[WARN]",
       "avc ignore type=1 for no sequence header. ret=0"},
      {{}, 0, "[ERROR]", "no video present, ignore it."},
  };
  for (Case c : cases) {
    EXPECT_EQ(c.result, Video(c.body)) << c.message;
    EXPECT_TRUE(log.Contains(c.tag, "FlvTagDemuxer::video_avc_demux", c.message)) << c.message;
    EXPECT_EQ(0, sample.nb_sample_units);
  }
  Bytes info = {0x57, 0x00};
  Video(info);
  // The frame type is set even though the tag is skipped, so a caller can tell an info frame from
  // an empty result.
  EXPECT_EQ(5, sample.frame_type);
}

TEST_F(FlvTagDemuxerTest, CompositionTimeIsSigned24Bit) {
  StoreAvcConfiguration(0xFF);
  struct Case {
    Bytes cts;
    int value;
  };
  // The three bytes are read high byte first and sign-extended from bit 23: 0x7FFFFF is the
  // largest value, and 0x800000 wraps to -8388608.
  const Case cases[] = {{{0x00, 0x01, 0x00}, 256},
                        {{0x7F, 0xFF, 0xFF}, 8388607},
                        {{0xFF, 0xFF, 0xFF}, -1},
                        {{0x80, 0x00, 0x00}, -8388608}};
  for (const Case& c : cases) {
    // The payload 00 00 00 01 41 is valid both as a start code and as a 4-byte length of 1, so the
    // result doesn't depend on which format is guessed.
    Bytes body = Concat({{0x27, 0x01}, c.cts, {0x00, 0x00, 0x00, 0x01, 0x41}});
    ASSERT_EQ(0, Video(body));
    EXPECT_EQ(c.value, sample.cts);
  }
}

TEST_F(FlvTagDemuxerTest, LengthPrefixedUnitsOfEveryLengthSize) {
  struct Case {
    uint8_t lengthByte;
    Bytes payload;
    UnitList units;  // offsets into the tag body
  };
  const Bytes nal144(144, 0x41);
  // With 4-byte lengths the first unit starts at 5 + 4 = 9 and has 2 bytes, the next at 11 + 4 =
  // 15, and the third at 16 + 4 = 20. In the 2-byte case the final length of 0 still yields a
  // unit, at offset 11 with size 0.
  const Case cases[] = {
      {0xFF,
       {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06, 0, 0, 0, 3, 0x41, 0x9A, 0x00},
       {{9, 2}, {15, 1}, {20, 3}}},
      {0xFD, {0, 2, 0x65, 0x88, 0, 0}, {{7, 2}, {11, 0}}},
      // Lengths are unsigned: 0x90 is 144 bytes.
      {0xFC, Concat({{0x90}, nal144}), {{6, 144}}},
  };
  for (const Case& c : cases) {
    // Each case needs its own demuxer, because the payload format guessed for one would carry over
    // to the next. The sample stays the fixture's, since Units reads from it.
    FlvTagDemuxer fresh;
    Bytes header = Concat({kAvcSequenceHeaderTag, Record(c.lengthByte, 0xE1, kSps444, kPps444)});
    sample.clear();
    ASSERT_EQ(0, fresh.video_avc_demux(Chars(header), Size(header), &sample));
    Bytes body = Concat({kAvcNaluTag, c.payload});
    sample.clear();
    ASSERT_EQ(0, fresh.video_avc_demux(Chars(body), Size(body), &sample)) << int(c.lengthByte);
    EXPECT_EQ(c.units, Units(body));
    EXPECT_EQ(AVC_PAYLOAD_IBMF, fresh.payload_format);
  }
  EXPECT_TRUE(log.Contains("[INFO]", "FlvTagDemuxer::video_avc_demux",
                           "hls guess avc payload is ibmf format."));
}

TEST_F(FlvTagDemuxerTest, MalformedLengthPrefixedUnits) {
  StoreAvcConfiguration(0xFF);
  struct Case {
    Bytes payload;
    const char* message;
  };
  // The first length has its top bit set and would be negative as a 32-bit int. The second
  // promises 9 bytes with 1 left. The third has a good first unit and then only 2 of the 4 length
  // bytes.
  const Case cases[] = {
      {{0x80, 0, 0, 0, 0x65}, "maybe stream is AnnexB format. ret=-1"},
      {{0, 0, 0, 9, 0x65}, "avc decode NALU data failed. ret=-1"},
      {{0, 0, 0, 2, 0x65, 0x88, 0, 0}, "avc decode NALU size failed. ret=-1"},
  };
  for (const Case& c : cases) {
    Bytes body = Concat({kAvcNaluTag, c.payload});
    EXPECT_EQ(-1, Video(body)) << c.message;
    EXPECT_TRUE(log.Contains("[ERROR]", "FlvTagDemuxer::avc_demux_ibmf_format", c.message));
  }
}

TEST_F(FlvTagDemuxerTest, AnnexBUnitsExcludeTheirStartCodes) {
  StoreAvcConfiguration(0xFF);
  Bytes body = Concat({kAvcNaluTag,
                       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0x03, 0x01, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 0,
                        1, 0x65, 0x88, 0x84, 0, 0, 1}});
  ASSERT_EQ(0, Video(body));
  // The units start after the codes at 5, 15 and 20, which are 4, 3 and 5 bytes long. The 00 00 03
  // 01 inside the first unit doesn't split it, and the code at the very end opens no empty unit.
  EXPECT_EQ((UnitList{{9, 6}, {18, 2}, {25, 3}}), Units(body));
  EXPECT_EQ(AVC_PAYLOAD_ANNEXB, demuxer.payload_format);
  EXPECT_EQ(7, sample.first_nalu_type);
  EXPECT_TRUE(sample.has_idr);
  EXPECT_TRUE(log.ContainsMessage("hls guess avc payload is annexb format."));

  // A long run of zeros inside a unit is no start code.
  Bytes zeros = Concat({kAvcNaluTag, {0, 0, 1, 0x41}, Bytes(1 << 20, 0), {0x80, 0, 0, 1, 0x41}});
  ASSERT_EQ(0, Video(zeros));
  EXPECT_EQ((UnitList{{8, 1 + (1 << 20) + 1}, {Size(zeros) - 1, 1}}), Units(zeros));
  EXPECT_TRUE(log.ContainsMessage("hls decode avc payload in annexb format."));
}

TEST_F(FlvTagDemuxerTest, AnnexBGuessSwitchesToLengthPrefixesForGood) {
  StoreAvcConfiguration(0xFF);
  // A 4-byte length of 0x1FF begins 00 00 01: taken for a start code on the first tag.
  Bytes first = Concat({kAvcNaluTag, {0, 0, 1, 0xFF}, Bytes(0x1FF, 0x41)});
  ASSERT_EQ(0, Video(first));
  EXPECT_EQ(AVC_PAYLOAD_ANNEXB, demuxer.payload_format);
  // 00 00 00 02 can't be a start code, so the Annex B reading fails and the demuxer falls back to
  // length prefixes, without failing the tag.
  Bytes second = Concat({kAvcNaluTag, {0, 0, 0, 2, 0x41, 0x9A}});
  ASSERT_EQ(0, Video(second));
  EXPECT_EQ((UnitList{{9, 2}}), Units(second));
  EXPECT_EQ(AVC_PAYLOAD_IBMF, demuxer.payload_format);
  EXPECT_TRUE(log.Contains("[WARN]", "FlvTagDemuxer::video_avc_demux",
                           "hls avc payload change from annexb to ibmf format."));
  // Once length prefixes are settled, start codes are no longer looked for: 00 00 00 01 now counts
  // as a length.
  Bytes annexB = Concat({kAvcNaluTag, {0, 0, 0, 1, 0x41}});
  ASSERT_EQ(0, Video(annexB));  // read as one unit of length 1
  EXPECT_EQ((UnitList{{9, 1}}), Units(annexB));
  EXPECT_EQ(AVC_PAYLOAD_IBMF, demuxer.payload_format);
  EXPECT_TRUE(log.ContainsMessage("hls decode avc payload in ibmf format."));
}

TEST_F(FlvTagDemuxerTest, TooManyUnitsFailTheTag) {
  StoreAvcConfiguration(0xFC);
  Bytes payload;
  // With 1-byte lengths each pair is a complete unit, so only the 129th breaks the limit. The 128
  // units already added stay in the sample despite the -1, so a caller must go by the result, not
  // the count.
  for (int i = 0; i < 129; ++i) payload.insert(payload.end(), {1, 0x41});
  Bytes body = Concat({kAvcNaluTag, payload});
  EXPECT_EQ(-1, Video(body));
  EXPECT_EQ(128, sample.nb_sample_units);
  EXPECT_TRUE(log.ContainsMessage("avc add video sample failed. ret=-1"));
}

TEST(AvcStartsWithAnnexbTest, AcceptsAnyZerosBeforeZeroZeroOne) {
  struct Case {
    Bytes bytes;
    bool starts;
    int length;
  };
  // The length covers all leading zeros and the 1, so four zeros and a 1 give 5. The code has to
  // begin at the current position: the last case contains one after 0x65 and doesn't count.
  const Case cases[] = {{{0, 0, 1, 0x65}, true, 3},    {{0, 0, 0, 0, 1}, true, 5},
                        {{0, 1, 0x65}, false, -1},     {{0, 0, 2, 1}, false, -1},
                        {{0, 0, 0}, false, -1},        {{0x65, 0, 0, 1}, false, -1}};
  for (Case c : cases) {
    ByteStream stream;
    stream.initialize(Chars(c.bytes), Size(c.bytes));
    // Preset to -1 to show that the length is left untouched when no start code is found.
    int length = -1;
    EXPECT_EQ(c.starts, avc_startswith_annexb(&stream, &length));
    EXPECT_EQ(c.length, length);
    // The length pointer is optional. This second call can only agree with the first because the
    // check doesn't move the stream.
    EXPECT_EQ(c.starts, avc_startswith_annexb(&stream, nullptr));
    EXPECT_EQ(0, stream.pos());
  }
}

}  // namespace

// SPDX-License-Identifier: BSD-3-Clause
// Walks the FLV files that tests/data/flv/make_fixtures.sh made with ffmpeg, feeds every tag
// body to FlvTagDemuxer as a host does, and checks the outcome against what ffprobe reported
// for the same file (stored next to it by the same script, so both always match).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rate_control/flv/flv_tag_demuxer.h"
#include "rate_control/foundation/utility.h"
#include "rate_control/utility/sps_pps.h"

namespace {

using Fields = std::map<std::string, std::string>;

// RC_TEST_DATA_DIR must be a string literal supplied by the build; `name` includes the extension.
std::string FixturePath(const std::string& name) {
  return std::string(RC_TEST_DATA_DIR) + "/flv/" + name;
}

// ffprobe's compact output: one "section|key=value|..." line per stream, packet and format.
struct ProbeReport {
  std::vector<Fields> packets;
  // One stream per type is kept: if the report listed two video streams, the later line would
  // replace the earlier one.
  Fields video;
  Fields audio;
  Fields format;
};

// A missing or unreadable file gives an empty report, because the first getline fails; SetUp turns
// that into a failure through its check on `packets`.
ProbeReport ReadProbeReport(const std::string& path) {
  ProbeReport report;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream items(line);
    std::string section;
    std::getline(items, section, '|');
    Fields fields;
    for (std::string item; std::getline(items, item, '|');) {
      // The split is at the first '=', so a value may itself contain one. An item without '='
      // becomes both key and value: find returns npos, and npos + 1 wraps to 0.
      const size_t equals = item.find('=');
      fields[item.substr(0, equals)] = item.substr(equals + 1);
    }
    // Stream lines whose codec_type is anything but "video" land in `audio`, and sections other
    // than these three are dropped.
    if (section == "packet") {
      report.packets.push_back(fields);
    } else if (section == "stream") {
      (fields["codec_type"] == "video" ? report.video : report.audio) = fields;
    } else if (section == "format") {
      report.format = fields;
    }
  }
  return report;
}

// The caller must keep at + width within `bytes`, and width at 4 or less. The cast to uint8_t
// matters where char is signed: a byte of 0xFF would otherwise widen to 0xFFFFFFFF and set every
// higher bit. The bytes 00 01 F4 with width 3 give 500.
uint32_t ReadBigEndian(const std::vector<char>& bytes, size_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// ffprobe's "CRC32:xxxxxxxx" of bytes fed piece by piece.
class Crc {
 public:
  // The running register goes in as the start value and comes back as the result, so the way the
  // data is split into pieces doesn't change the checksum. The const_cast is needed because CRC32
  // takes a non-const pointer.
  void Add(const void* data, int size) {
    mRegister = CRC32(const_cast<void*>(data), size, mRegister);
  }
  // The final inversion is applied to a copy, so more data can be added after the text was read.
  std::string Text() const {
    char text[32];
    snprintf(text, sizeof(text), "CRC32:%08llx",
             static_cast<unsigned long long>(mRegister ^ 0xFFFFFFFFu));
    return text;
  }

 private:
  uint64_t mRegister = 0xFFFFFFFFu;
};

// What one tag gave: the packet a demuxer of FLV files would report for it.
struct Packet {
  std::string codecType;
  long pos = 0;  // the tag header's offset in the file
  int64_t dts = 0;
  int64_t pts = 0;
  // For video this includes 4 bytes of length per unit, while unitSizes holds the bare unit sizes.
  int size = 0;
  bool key = false;
  std::string hash;
  std::vector<int> unitSizes;
  int soundRate = 0, soundType = 0, soundSize = 0;  // the audio tag header's codes
};

// The metadata fields right after the script tag (later tags overwrite some of them).
struct Metadata {
  // FeedTag fills this by position, so the order of these fields must match the order of its
  // initializer list.
  int duration, width, height, frameRate, videoCodecId, videoDataRate, audioCodecId,
      audioDataRate;
};

struct Walk {
  std::vector<Packet> packets;
  Metadata metadata{};
  int scriptTags = 0;
};

class FlvFileTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::ifstream in(FixturePath(std::string(GetParam()) + ".flv"), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    report = ReadProbeReport(FixturePath(std::string(GetParam()) + ".ffprobe"));
    // 13 bytes are the 9-byte file header and the 4-byte PreviousTagSize0. A fatal failure here
    // keeps the test body from running, so WalkTags can read those bytes without checking.
    ASSERT_GT(file.size(), 13u);
    ASSERT_FALSE(report.packets.empty());
  }

  // Reads the FLV header and every tag header, and hands each body to the demuxer.
  Walk WalkTags() {
    Walk walk;
    EXPECT_EQ("FLV", std::string(file.data(), 3));
    EXPECT_EQ(1, file[3]);
    EXPECT_EQ(0x05, file[4] & 0x05);  // audio and video
    // The header states its own length in bytes 5 to 8, so the first tag is found from that field
    // and not from a fixed 9.
    size_t at = ReadBigEndian(file, 5, 4);
    EXPECT_EQ(0u, ReadBigEndian(file, at, 4));  // PreviousTagSize0
    at += 4;
    // A tag header takes 11 bytes. Fewer leftover bytes end the loop and then show up in the final
    // comparison with the file size.
    while (at + 11 <= file.size()) {
      const int type = file[at] & 0x1F;
      const uint32_t dataSize = ReadBigEndian(file, at + 1, 3);
      // The timestamp's low 24 bits come first and its top 8 bits follow in a separate byte. The
      // bytes 00 00 10 with extension 01 make 0x01000010, which is 16777232 ms.
      const int64_t timestamp = ReadBigEndian(file, at + 4, 3) |
                                (static_cast<uint32_t>(static_cast<uint8_t>(file[at + 7])) << 24);
      EXPECT_EQ(0u, ReadBigEndian(file, at + 8, 3));  // StreamID
      EXPECT_LE(at + 11 + dataSize + 4, file.size());
      char* body = &file[at + 11];
      // A fatal assertion in FeedTag returns from FeedTag alone. The walk goes on with the next
      // tag, and the failed one leaves no packet.
      FeedTag(type, body, static_cast<int>(dataSize), static_cast<long>(at), timestamp, walk);
      // The trailing size counts the 11-byte header and the body, but not its own 4 bytes.
      EXPECT_EQ(11 + dataSize, ReadBigEndian(file, at + 11 + dataSize, 4));  // PreviousTagSize
      at += 11 + dataSize + 4;
    }
    EXPECT_EQ(file.size(), at);
    return walk;
  }

  // `sample` is emptied for every tag, while `demuxer` carries its configuration from one tag to
  // the next. Script tags and tags without units add no packet.
  void FeedTag(int type, char* body, int size, long pos, int64_t timestamp, Walk& walk) {
    sample.clear();
    if (type == 18) {
      ++walk.scriptTags;
      EXPECT_EQ(-1, demuxer.metadata_demux(body, size));  // ffmpeg writes an ECMA array
      EXPECT_EQ(0, demuxer.metadata_demux2(body, size));
      walk.metadata = {demuxer.duration,       demuxer.width,          demuxer.height,
                       demuxer.frame_rate,     demuxer.video_codec_id, demuxer.video_data_rate,
                       demuxer.audio_codec_id, demuxer.audio_data_rate};
      return;
    }
    Packet packet;
    Crc crc;
    if (type == 8) {
      packet.codecType = "audio";
      int ret = demuxer.audio_aac_demux(body, size, &sample);
      // The AAC operation refuses an MP3 tag with -1 but has set acodec to 2 by then. Checking
      // acodec keeps a broken AAC tag, which also gives -1, from being retried as MP3.
      if (ret == -1 && sample.acodec == 2) ret = demuxer.audio_mp3_demux(body, size, &sample);
      ASSERT_EQ(0, ret) << "audio tag at " << pos;
      for (int i = 0; i < sample.nb_sample_units; ++i) {
        crc.Add(sample.sample_units[i].bytes, sample.sample_units[i].size);
        packet.size += sample.sample_units[i].size;
      }
      // Audio frames carry no key flag in the tag, and the report is expected to mark each audio
      // packet as a key packet.
      packet.key = true;
      packet.soundRate = sample.sound_rate;
      packet.soundType = sample.sound_type;
      packet.soundSize = sample.sound_size;
    } else {
      ASSERT_EQ(9, type);
      packet.codecType = "video";
      ASSERT_EQ(0, demuxer.video_avc_demux(body, size, &sample)) << "video tag at " << pos;
      EXPECT_TRUE(sample.is_video);
      // The packet ffprobe reports holds the units with their 4-byte lengths.
      for (int i = 0; i < sample.nb_sample_units; ++i) {
        const CodecSampleUnit& unit = sample.sample_units[i];
        const uint32_t length = static_cast<uint32_t>(unit.size);
        // The demuxer strips the lengths, so they are rebuilt in big-endian order before hashing.
        // A unit of 300 bytes gets the prefix 00 00 01 2C and adds 304 to the size.
        const uint8_t prefix[4] = {static_cast<uint8_t>(length >> 24),
                                   static_cast<uint8_t>(length >> 16),
                                   static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length)};
        crc.Add(prefix, 4);
        crc.Add(unit.bytes, unit.size);
        packet.size += 4 + unit.size;
      }
      packet.key = sample.frame_type == 1;
      // x264's key frames are IDR pictures.
      if (sample.nb_sample_units > 0) {
        // The comparison needs units: a sequence header is also tagged as a key frame, but has no
        // picture in it, so has_idr stays false there.
        EXPECT_EQ(packet.key, sample.has_idr) << pos;
      }
    }
    if (sample.nb_sample_units == 0) return;  // a sequence header or end of sequence
    for (int i = 0; i < sample.nb_sample_units; ++i) {
      packet.unitSizes.push_back(sample.sample_units[i].size);
    }
    packet.pos = pos;
    packet.dts = timestamp;
    // The tag timestamp is the decoding time. A video tag at 40 with a composition offset of 80 is
    // shown at 120; audio has no offset, so both times are equal.
    packet.pts = timestamp + (sample.is_video ? sample.cts : 0);
    packet.hash = crc.Text();
    walk.packets.push_back(packet);
  }

  // Sample units point into this buffer, so it must stay alive and unresized while `sample` is in
  // use. It isn't const because the demuxer takes char pointers.
  std::vector<char> file;
  ProbeReport report;
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
};

// Constrained Baseline shares 66 with Baseline because a constraint flag, not the profile number,
// tells them apart. An unlisted name gives -1, so a fixture with a new profile needs an entry
// here.
int ProfileIdc(const std::string& name) {
  const std::map<std::string, int> profiles = {{"Constrained Baseline", 66},
                                               {"Baseline", 66},
                                               {"Main", 77},
                                               {"High", 100},
                                               {"High 4:4:4 Predictive", 244}};
  const auto found = profiles.find(name);
  return found == profiles.end() ? -1 : found->second;
}

// Text that doesn't start with a number, such as "N/A", makes stoll throw, which gtest reports as
// a failure of the running test.
int Int(const std::string& text) { return static_cast<int>(std::stoll(text)); }

// "30000/1001" rounded down.
int FrameRate(const std::string& ratio) {
  // 30000/1001 gives 29. The text must contain the slash, as both numbers are cut out relative to
  // it.
  const size_t slash = ratio.find('/');
  return static_cast<int>(std::stoll(ratio.substr(0, slash)) / std::stoll(ratio.substr(slash + 1)));
}

// A data rate as onMetaData carries it (kbit/s of 1024 bit/s, which ffprobe's bit_rate undoes)
// scaled by the demuxer's 1000.
int MetadataDataRate(const std::string& bitRate) {
  // A bit_rate of 100000 is 97.65625 in the file's unit, and the cast cuts 97656.25 to 97656. A
  // rate that ffprobe doesn't know is expected as 0.
  return bitRate == "N/A" ? 0 : static_cast<int>(std::stod(bitRate) / 1024.0 * 1000.0);
}

TEST_P(FlvFileTest, PacketsMatchFfprobe) {
  const Walk walk = WalkTags();
  // With equal counts, and each reported offset found below, no tag can have given an extra packet
  // unnoticed. The fatal form also stops a long run of follow-up failures.
  ASSERT_EQ(report.packets.size(), walk.packets.size());
  std::map<long, const Packet*> byPos;
  // Packets are matched by tag offset, so the report may list them in another order than the file.
  // The pointers stay valid because `walk` is const and outlives the map.
  for (const Packet& packet : walk.packets) byPos[packet.pos] = &packet;
  for (const Fields& probed : report.packets) {
    const long pos = std::stol(probed.at("pos"));
    ASSERT_EQ(1u, byPos.count(pos)) << "no packet from the tag at " << pos;
    const Packet& packet = *byPos[pos];
    SCOPED_TRACE(probed.at("codec_type") + " packet at " + probed.at("pos"));
    EXPECT_EQ(probed.at("codec_type"), packet.codecType);
    EXPECT_EQ(Int(probed.at("size")), packet.size);
    EXPECT_EQ(probed.at("data_hash"), packet.hash);
    EXPECT_EQ(Int(probed.at("dts")), packet.dts);
    EXPECT_EQ(Int(probed.at("pts")), packet.pts);
    EXPECT_EQ(probed.at("flags")[0] == 'K', packet.key);
    if (packet.codecType == "audio") {
      EXPECT_EQ(1u, packet.unitSizes.size());
    }
  }
}

TEST_P(FlvFileTest, CodecConfigurationMatchesFfprobe) {
  // The walk runs first because the checks read the state that the demuxer holds after the last
  // tag.
  const Walk walk = WalkTags();
  const Fields& video = report.video;
  EXPECT_EQ(Int(video.at("width")), demuxer.width);
  EXPECT_EQ(Int(video.at("height")), demuxer.height);
  EXPECT_EQ(ProfileIdc(video.at("profile")), demuxer.avc_profile);
  EXPECT_EQ(Int(video.at("level")), demuxer.avc_level);
  // The record stores the length size less one: 3 stands for 4-byte lengths.
  EXPECT_EQ(Int(video.at("nal_length_size")), demuxer.nalu_length_size_minus_one + 1);
  EXPECT_EQ(AVC_PAYLOAD_IBMF, demuxer.payload_format);
  // The sizes must agree before hashing, since the hash covers exactly avc_extra_size bytes.
  ASSERT_EQ(Int(video.at("extradata_size")), demuxer.avc_extra_size);
  Crc avcConfig;
  avcConfig.Add(demuxer.avc_extra_data, demuxer.avc_extra_size);
  EXPECT_EQ(video.at("extradata_hash"), avcConfig.Text());

  // The parser expects the parameter set without its one-byte NAL header, so the pointer moves on
  // by one and the length shrinks by one.
  h264dec_bitstream body{reinterpret_cast<unsigned char*>(demuxer.sps + 1),
                         demuxer.sps_length - 1, 0, 0, 0};
  h264dec_sps sps;
  // `sps` is declared without initial values, so its fields may be read only once the parse has
  // succeeded.
  ASSERT_EQ(0, h264dec_seq_parameter_set(&body, &sps));
  EXPECT_EQ(demuxer.avc_profile, sps.profile_idc);
  EXPECT_EQ(demuxer.avc_level, sps.level_idc);
  EXPECT_EQ(FrameRate(video.at("r_frame_rate")), h264_get_framerate(&sps));
  EXPECT_EQ(video.at("field_order") == "progressive" ? 1 : 0, h264_get_format(&sps));
  // chroma_format_idc 3 is 4:4:4 and 1 is 4:2:0.
  EXPECT_EQ(video.at("pix_fmt") == "yuv444p" ? 3 : 1, sps.chroma_format_idc);

  const Fields& audio = report.audio;
  if (audio.at("codec_name") == "aac") {
    EXPECT_EQ(10, demuxer.audio_codec_id);
    EXPECT_EQ("LC", audio.at("profile"));
    // Audio object type 2 is AAC LC, the profile named in the line above.
    EXPECT_EQ(2, demuxer.aac_object);
    const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                         22050, 16000, 12000, 11025, 8000,  7350};
    // The table has 13 entries, so index 12 is the last valid one; this must be fatal to protect
    // the lookup below.
    ASSERT_LT(demuxer.aac_sample_rate_index, 13);
    EXPECT_EQ(Int(audio.at("sample_rate")), rates[demuxer.aac_sample_rate_index]);
    EXPECT_EQ(Int(audio.at("channels")), demuxer.aac_channels);
    ASSERT_EQ(Int(audio.at("extradata_size")), demuxer.aac_extra_size);
    Crc aacConfig;
    aacConfig.Add(demuxer.aac_extra_data, demuxer.aac_extra_size);
    EXPECT_EQ(audio.at("extradata_hash"), aacConfig.Text());
  } else {
    ASSERT_EQ("mp3", audio.at("codec_name"));
    EXPECT_EQ(2, demuxer.audio_codec_id);
    EXPECT_FALSE(demuxer.is_aac_codec_ok());
  }
  // The audio tag header's codes. AAC tags always say 44 kHz stereo: the configuration's rate
  // overrides the rate code (48 kHz has none and keeps 44 kHz's).
  const std::map<int, int> rateCodes = {{11025, 1}, {22050, 2}, {44100, 3}, {48000, 3}};
  for (const Packet& packet : walk.packets) {
    if (packet.codecType != "audio") continue;
    EXPECT_EQ(rateCodes.at(Int(audio.at("sample_rate"))), packet.soundRate);
    // The type code is 0 for mono and 1 for stereo, hence channels less one for MP3.
    EXPECT_EQ(audio.at("codec_name") == "aac" ? 1 : Int(audio.at("channels")) - 1,
              packet.soundType);
    // Code 1 means 16-bit samples.
    EXPECT_EQ(1, packet.soundSize);
  }
}

TEST_P(FlvFileTest, MetadataMatchesFfprobe) {
  const Walk walk = WalkTags();
  EXPECT_EQ(1, walk.scriptTags);
  const Metadata& m = walk.metadata;
  // The demuxer keeps whole seconds, so the cast drops the fraction: 2.96 becomes 2.
  EXPECT_EQ(static_cast<int>(std::stod(report.format.at("duration"))), m.duration);
  EXPECT_EQ(Int(report.video.at("width")), m.width);
  EXPECT_EQ(Int(report.video.at("height")), m.height);
  EXPECT_EQ(FrameRate(report.video.at("r_frame_rate")), m.frameRate);
  EXPECT_EQ(7, m.videoCodecId);
  EXPECT_EQ(report.audio.at("codec_name") == "aac" ? 10 : 2, m.audioCodecId);
  EXPECT_EQ(MetadataDataRate(report.video.at("bit_rate")), m.videoDataRate);
  EXPECT_EQ(MetadataDataRate(report.audio.at("bit_rate")), m.audioDataRate);
}

// Each name stands for a .flv and .ffprobe pair, and all three parameterized tests run on each of
// the five. A new fixture needs both files.
INSTANTIATE_TEST_SUITE_P(Fixtures, FlvFileTest,
                         testing::Values("baseline_426x240", "main_320x180", "high_1920x1080",
                                         "interlaced_640x360", "high444_350x200"));

// The 4:4:4 fixture carries its custom quant matrices in the PPS (x264 writes them there):
// one constant value per list, Cr lists falling back to Cb ones.
TEST(FlvQuantMatrixTest, PictureParameterSetOf444FixtureHoldsTheCustomMatrices) {
  std::ifstream in(FixturePath("high444_350x200.flv"), std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(file.size(), 13u);
  FlvTagDemuxer demuxer;
  AacAvcCodecSample sample;
  // The walk starts right after the 13 leading bytes and stops at the first tag that completes the
  // AVC configuration. The step to the next tag is in the body because it depends on the tag's
  // size.
  for (size_t at = 13; at + 11 <= file.size() && !demuxer.is_avc_codec_ok();) {
    const uint32_t dataSize = ReadBigEndian(file, at + 1, 3);
    if ((file[at] & 0x1F) == 9) demuxer.video_avc_demux(&file[at + 11], dataSize, &sample);
    at += 11 + dataSize + 4;
  }
  ASSERT_TRUE(demuxer.is_avc_codec_ok());
  h264dec_bitstream body{reinterpret_cast<unsigned char*>(demuxer.pps + 1),
                         demuxer.pps_length - 1, 0, 0, 0};
  h264dec_pps pps;
  ASSERT_EQ(0, h264dec_picture_parameter_set(&body, &pps));
  EXPECT_EQ(1, pps.transform_8x8_mode_flag);
  EXPECT_EQ(1, pps.pic_scaling_matrix_present_flag);
  // Intra Y, Cb, Cr, then inter Y, Cb, Cr.
  const int present[6] = {1, 1, 0, 1, 1, 0};
  // The absent Cr lists are expected as zeros: the parser reports the missing flag and doesn't
  // copy the Cb values in.
  const int values[6] = {17, 18, 0, 19, 20, 0};
  for (int list = 0; list < 6; ++list) {
    EXPECT_EQ(present[list], pps.pic_scaling_list_present_flag[list]) << list;
    for (int j = 0; j < 16; ++j) EXPECT_EQ(values[list], pps.ScalingList4x4[list][j]) << list;
  }
  // The first 8x8 list, intra Y. (A 4:4:4 PPS goes on with the chroma 8x8 lists, which a
  // parser without the SPS cannot tell from the 4:2:0 layout.)
  EXPECT_EQ(1, pps.pic_scaling_list_present_flag[6]);
  // Flag 6 belongs to ScalingList8x8[0], because the six 4x4 lists take flags 0 to 5.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(21, pps.ScalingList8x8[0][j]);
}

}  // namespace

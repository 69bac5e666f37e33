// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/flv/cue_point_amf_msg.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "rate_control/amf0/amf0_codec.h"
#include "rate_control/amf0/amf0_value.h"
#include "rate_control/amf0/byte_stream.h"
#include "rate_control/flv/flv_tag_demuxer.h"
#include "support/log_capture.h"

namespace {

using Property = std::pair<std::string, KeldaAmf0Any*>;

// Fills a new object or ECMA array with the properties (which it then owns).
template <typename Container>
Container* Fill(Container* container, const std::vector<Property>& properties) {
  // The container takes over each value, so the caller must not delete it or put it into a second
  // container.
  for (const Property& property : properties) container->set(property.first, property.second);
  return container;
}

KeldaAmf0Any* Object(const std::vector<Property>& properties) {
  return Fill(KeldaAmf0Any::object(), properties);
}

KeldaAmf0Any* EcmaArray(const std::vector<Property>& properties) {
  return Fill(KeldaAmf0Any::ecma_array(), properties);
}

// A script-tag body: the values encoded one after another (and deleted).
std::string Body(std::initializer_list<KeldaAmf0Any*> values) {
  // The buffer is a fixed 4096 bytes, so the encoded values of one body have to fit into that.
  std::string bytes(1 << 12, '\0');
  ByteStream stream;
  // The stream writes straight into the string's storage, so the string must not be resized before
  // the last value is written.
  stream.initialize(&bytes[0], static_cast<int>(bytes.size()));
  for (KeldaAmf0Any* value : values) {
    EXPECT_EQ(0, value->write(&stream));
    // Deleting a container also deletes the properties it owns, so a value passed to Body must not
    // be used again.
    delete value;
  }
  // The stream position is the number of bytes written; the rest of the buffer is cut off so that
  // the demuxer sees only the encoded values.
  bytes.resize(static_cast<size_t>(stream.pos()));
  return bytes;
}

// Each call creates new values, because Body deletes the object they end up in. The fractions show
// how numbers are cut to int, and encoder is the one key without a numeric field.
std::vector<Property> AllMetadata() {
  return {{"duration", KeldaAmf0Any::number(12.9)},
          {"width", KeldaAmf0Any::number(1280)},
          {"height", KeldaAmf0Any::number(720)},
          {"framerate", KeldaAmf0Any::number(29.97)},
          {"videocodecid", KeldaAmf0Any::number(7)},
          {"videodatarate", KeldaAmf0Any::number(1500.5)},
          {"audiocodecid", KeldaAmf0Any::number(10)},
          {"audiodatarate", KeldaAmf0Any::number(128)},
          {"audiosamplerate", KeldaAmf0Any::number(44100)},
          {"audiosamplesize", KeldaAmf0Any::number(16)},
          {"audiochannels", KeldaAmf0Any::number(2)},
          {"encoder", KeldaAmf0Any::str("Lavf")}};
}

// The metadata fields in table order.
std::vector<int> Fields(const FlvTagDemuxer& d) {
  // The expected lists in the tests follow this order, so a field added or moved here changes all
  // of them.
  return {d.duration,       d.width,           d.height,          d.frame_rate,
          d.video_codec_id, d.video_data_rate, d.audio_codec_id,  d.audio_data_rate,
          d.audio_sample_rate, d.audio_sample_size, d.audio_channels};
}

class ScriptDataTest : public testing::Test {
 protected:
  // The body is taken by value because the demuxer wants a writable pointer; the caller's string
  // stays intact for a second call. An empty body still gives a valid pointer, with size 0.
  int Demux(std::string body) { return demuxer.metadata_demux(&body[0], Size(body)); }
  int Demux2(std::string body) { return demuxer.metadata_demux2(&body[0], Size(body)); }
  static int Size(const std::string& body) { return static_cast<int>(body.size()); }

  rc_test::LogCapture log;
  // The demuxer lives for the whole test, so consecutive calls show what a later tag keeps or
  // overwrites.
  FlvTagDemuxer demuxer;
};

TEST_F(ScriptDataTest, MetadataObjectFillsEveryKnownField) {
  ASSERT_EQ(0, Demux(Body({KeldaAmf0Any::str("onMetaData"), Object(AllMetadata())})));
  EXPECT_EQ(0, demuxer.metadata_type);
  // Numbers are cut, not rounded: 12.9 gives 12 and 29.97 gives 29. The two data rates are
  // multiplied by 1000 before the cut, so 1500.5 becomes 1500500 and not 1500000.
  EXPECT_EQ((std::vector<int>{12, 1280, 720, 29, 7, 1500500, 10, 128000, 44100, 16, 2}),
            Fields(demuxer));
  EXPECT_TRUE(log.Contains("[DEBUG]", "FlvTagDemuxer::metadata_demux",
                           "decode metadata name success. name=onMetaData"));
  EXPECT_TRUE(log.Contains("[INFO]", "FlvTagDemuxer::metadata_demux",
                           "decode metadata object success"));

  // Behind @setDataFrame; absent keys and values that are no numbers change nothing.
  ASSERT_EQ(0, Demux(Body({KeldaAmf0Any::str("@setDataFrame"), KeldaAmf0Any::str("onMetaData"),
                           Object({{"width", KeldaAmf0Any::str("wide")},
                                   {"height", KeldaAmf0Any::number(1080)}})})));
  // Only the height differs from the first tag. The width was sent as a string and keeps its 1280.
  EXPECT_EQ((std::vector<int>{12, 1280, 1080, 29, 7, 1500500, 10, 128000, 44100, 16, 2}),
            Fields(demuxer));
}

// metadata_demux accepts only an object and refuses an ECMA array without storing anything.
// metadata_demux2 reads the array but leaves metadata_type alone and knows fewer keys, so the last
// three audio fields stay 0.
TEST_F(ScriptDataTest, MetadataEcmaArrayNeedsTheSecondOperation) {
  const std::string body = Body({KeldaAmf0Any::str("onMetaData"), EcmaArray(AllMetadata())});
  EXPECT_EQ(-1, Demux(body));
  EXPECT_EQ(-1, demuxer.metadata_type);
  EXPECT_EQ(std::vector<int>(11, 0), Fields(demuxer));

  ASSERT_EQ(0, Demux2(body));
  EXPECT_EQ(-1, demuxer.metadata_type);
  EXPECT_EQ((std::vector<int>{12, 1280, 720, 29, 7, 1500500, 10, 128000, 0, 0, 0}),
            Fields(demuxer));
  // The key is appended to the message without a space, so the log holds texts such as "unknown
  // metadata itemencoder".
  for (const char* key : {"audiosamplerate", "audiosamplesize", "audiochannels", "encoder"}) {
    EXPECT_TRUE(log.Contains("[ERROR]", "FlvTagDemuxer::metadata_demux2",
                             std::string("unknown metadata item") + key))
        << key;
  }
  EXPECT_FALSE(log.ContainsMessage("unknown metadata itemwidth"));
  EXPECT_TRUE(log.Contains("[DEBUG]", "FlvTagDemuxer::metadata_demux2", " metadata item width"));

  // Whatever cannot be read yields nothing, and still succeeds.
  FlvTagDemuxer other;
  std::string garbage = "\x03\x00\x05width";
  // An unreadable body counts as success with no field set, while the null pointer below is
  // refused.
  EXPECT_EQ(0, other.metadata_demux2(&garbage[0], Size(garbage)));
  EXPECT_EQ(std::vector<int>(11, 0), Fields(other));
  EXPECT_EQ(-1, other.metadata_demux2(nullptr, 0));
}

TEST_F(ScriptDataTest, CuePointFillsTheCueAndRendersAsJson) {
#if !defined(RATE_CONTROL_HAS_JSONCPP)
  GTEST_SKIP() << "built without jsoncpp (the Windows core): CuePointAmfMsg::ToJsonStr is absent";
#else
  ASSERT_EQ(0, Demux(Body({KeldaAmf0Any::str("onCuePoint"),
                           Object({{"id", KeldaAmf0Any::str("7")},
                                   {"type", KeldaAmf0Any::str("ad")},
                                   {"content", KeldaAmf0Any::str("x")},
                                   {"extra", KeldaAmf0Any::number(1)}})})));
  // metadata_type tells the host which kind of tag came last: 0 for metadata, 1 for a cue point,
  // -1 when the body was refused.
  EXPECT_EQ(1, demuxer.metadata_type);
  EXPECT_EQ("7", demuxer.cue_point.id);
  EXPECT_EQ("ad", demuxer.cue_point.type);
  EXPECT_EQ("x", demuxer.cue_point.content);
  // The keys come out in alphabetical order and the text ends with a newline. The property extra
  // has no place in the cue and is dropped.
  EXPECT_EQ("{\"content\":\"x\",\"id\":\"7\",\"type\":\"ad\"}\n", demuxer.cue_point.ToJsonStr());
  EXPECT_TRUE(log.Contains("[INFO]", "FlvTagDemuxer::metadata_demux",
                           "decode metadata onCuePoint object success"));
  EXPECT_TRUE(log.Contains("[DEBUG]", "CuePointAmfMsg::ToJsonStr", "id:7 type:ad content:x"));

  // A new cue point replaces the whole cue; an id that is no string stays empty.
  ASSERT_EQ(0, Demux(Body({KeldaAmf0Any::str("onCuePoint"),
                           Object({{"id", KeldaAmf0Any::number(8)},
                                   {"content", KeldaAmf0Any::str("say \"hi\"\n")}})})));
  EXPECT_EQ("", demuxer.cue_point.id);
  // The second tag has no type, and the earlier "ad" is gone: the cue is cleared before it is
  // filled, unlike metadata, where absent keys keep their old values.
  EXPECT_EQ("", demuxer.cue_point.type);
  // Quotes and line breaks inside a value are escaped, so the text remains valid JSON.
  EXPECT_EQ("{\"content\":\"say \\\"hi\\\"\\n\",\"id\":\"\",\"type\":\"\"}\n",
            demuxer.cue_point.ToJsonStr());
  demuxer.cue_point.Reset();
  EXPECT_EQ("", demuxer.cue_point.content);
#endif
}

TEST_F(ScriptDataTest, RefusedBodiesChangeNothing) {
  struct Case {
    std::string body;
    int result;
    const char* message;
  };
  std::string truncated = Body({KeldaAmf0Any::str("onMetaData"), Object(AllMetadata())});
  // An AMF0 object ends with a three-byte marker, so cutting five bytes removes that and the last
  // two characters of "Lavf". All the numbers before it are complete, yet none may be stored.
  truncated.resize(truncated.size() - 5);  // the last value of the object is cut short
  // The cases cover a name that is no string, a wrong or missing name after @setDataFrame, a
  // missing or cut object, a value of the wrong kind and an empty body. Behind @setDataFrame only
  // onMetaData is accepted, so a cue point there is refused.
  const Case cases[] = {
      {Body({KeldaAmf0Any::number(1)}), -1, "decode metadata name failed. ret=-1"},
      {Body({KeldaAmf0Any::str("@setDataFrame"), KeldaAmf0Any::null()}),
       -1,
       "decode metadata name failed. ret=-1"},
      {Body({KeldaAmf0Any::str("@setDataFrame"), KeldaAmf0Any::str("onCuePoint"),
             Object({{"id", KeldaAmf0Any::str("1")}})}),
       -1,
       "name is onCuePoint is not onMetaData"},
      {Body({KeldaAmf0Any::str("onMetaData")}), -1, "decode metadata metadata failed. ret=-1"},
      {truncated, -1, "decode metadata metadata failed. ret=-1"},
      {Body({KeldaAmf0Any::str("onMetaData"), KeldaAmf0Any::number(3)}), -1, ""},
      {Body({KeldaAmf0Any::str("onCuePoint"), EcmaArray({{"id", KeldaAmf0Any::str("1")}})}),
       -1,
       ""},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    // Presetting 0 makes the -1 below prove that the refused call itself reset the type.
    demuxer.metadata_type = 0;
    EXPECT_EQ(c.result, Demux(c.body)) << c.message;
    EXPECT_EQ(-1, demuxer.metadata_type);
    // All cases share one demuxer, so a field stored by any refused body would show up here.
    EXPECT_EQ(std::vector<int>(11, 0), Fields(demuxer));
    EXPECT_EQ("", demuxer.cue_point.id);
    // Cases without a message are checked only by their result and the untouched fields.
    if (*c.message != '\0') {
      EXPECT_TRUE(log.ContainsMessage(c.message)) << c.message;
    }
  }
}

// Converting a double outside the int range is undefined in C++, so the demuxer has to clamp
// first. NaN has no nearest limit and gives 0.
TEST_F(ScriptDataTest, NumbersOutsideTheIntRangeSaturate) {
  ASSERT_EQ(0, Demux(Body({KeldaAmf0Any::str("onMetaData"),
                           Object({{"duration", KeldaAmf0Any::number(NAN)},
                                   {"width", KeldaAmf0Any::number(1e300)},
                                   {"height", KeldaAmf0Any::number(-INFINITY)},
                                   {"videodatarate", KeldaAmf0Any::number(3e6)},
                                   {"framerate", KeldaAmf0Any::number(-2.9)}})})));
  EXPECT_EQ(0, demuxer.duration);
  EXPECT_EQ(INT_MAX, demuxer.width);
  EXPECT_EQ(INT_MIN, demuxer.height);
  // 3e6 would fit an int by itself, but the factor of 1000 makes it 3e9, above 2147483647. The
  // limit is therefore applied after the scaling.
  EXPECT_EQ(INT_MAX, demuxer.video_data_rate);
  // The cut goes towards zero for negative numbers too, so -2.9 gives -2 and not -3.
  EXPECT_EQ(-2, demuxer.frame_rate);
}

}  // namespace

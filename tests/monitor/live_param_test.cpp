// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/monitor/live_param.h"

#include <gtest/gtest.h>
#include <json/value.h>

namespace {

// Platform, device and proxy fields are filled in too, so that the exact comparison below can show
// they are left out.
LivePushParam MakePushParam() {
  LivePushParam param;
  param.platform = 9;
  param.device_type = "pc";
  param.device_id = "dev-1";
  param.proxy_password = "secret";
  param.frame_rate = 25;
  param.bit_rate = 800;
  param.gop_interval = 2.5f;
  param.sample_rate = 44100;
  param.ch_num = 2;
  param.audio_bitrate = 64;
  param.publish_timeout = 10;
  param.publish_reconnect_times = 3;
  return param;
}

TEST(LiveParamTest, PushRecordWritesItsEightSettingsOnly) {
  LivePushParam param = MakePushParam();
  Json::Value value;
  ASSERT_TRUE(param.GetJsonObject(&value));
  Json::Value expected(Json::objectValue);
  expected["frame_rate"] = 25;
  expected["bit_rate"] = 800;
  // 2.5 has an exact binary form, so widening the float to double keeps the values equal.
  expected["gop_interval"] = 2.5;
  expected["sample_rate"] = 44100;
  expected["ch_num"] = 2;
  expected["audio_bitrate"] = 64;
  expected["publish_timeout"] = 10;
  expected["publish_reconnect_times"] = 3;
  EXPECT_EQ(value, expected);  // no "pf", "_dt", "di" or proxy field
  EXPECT_TRUE(value["frame_rate"].isInt());
}

TEST(LiveParamTest, PlayerRecordWritesItsThreeSettings) {
  LivePlayerParam param;
  param.device_id = "dev-2";
  param.watch_timeout = 15;
  param.watch_reconnect_times = 4;
  param.buffer_time = 500;
  Json::Value value;
  ASSERT_TRUE(param.GetJsonObject(&value));
  Json::Value expected(Json::objectValue);
  expected["watch_timeout"] = 15;
  expected["watch_reconnect_times"] = 4;
  expected["buffer_time"] = 500;
  EXPECT_EQ(value, expected);
}

TEST(LiveParamTest, WholeGopIntervalStaysReal) {
  LivePushParam param = MakePushParam();
  param.gop_interval = 2.0f;
  Json::Value value;
  ASSERT_TRUE(param.GetJsonObject(&value));
  EXPECT_TRUE(value["gop_interval"].isDouble());
  // JsonCpp's isDouble also accepts integers, so this check is the one that tells 2.0 from 2.
  EXPECT_EQ(value["gop_interval"].type(), Json::realValue);
}

TEST(LiveParamTest, ExistingMembersAreKeptOrReplaced) {
  LivePushParam param = MakePushParam();
  Json::Value value(Json::objectValue);
  value["extra"] = "kept";
  value["bit_rate"] = "old";
  ASSERT_TRUE(param.GetJsonObject(&value));
  EXPECT_EQ(value["extra"].asString(), "kept");
  EXPECT_EQ(value["bit_rate"].asInt(), 800);
  // Eight settings plus "extra"; bit_rate was replaced in place, not added.
  EXPECT_EQ(value.size(), 9u);
}

TEST(LiveParamTest, UnusableTargetsAreRefusedUntouched) {
  LivePushParam push = MakePushParam();
  LivePlayerParam player;
  EXPECT_FALSE(push.GetJsonObject(nullptr));
  EXPECT_FALSE(player.GetJsonObject(nullptr));
  // A number cannot take named members, so the call must refuse it before writing anything.
  Json::Value number(7);
  EXPECT_FALSE(push.GetJsonObject(&number));
  EXPECT_EQ(number, Json::Value(7));
}

}  // namespace

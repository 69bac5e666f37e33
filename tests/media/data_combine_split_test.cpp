// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/data_combine_split.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using Bytes = std::vector<signed char>;

// A re-chunker of 8-byte frames that records every frame it emits.
class DataCombineSplitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    splitter.SetOutputDataDelegate(
        [this](const signed char* data, int size) { frames.emplace_back(data, data + size); });
    ASSERT_EQ(splitter.Init(8), 0);
  }
  // Pushes the next `len` bytes of the counting stream 0, 1, 2, ...
  int Push(int len) {
    Bytes bytes(len);
    for (signed char& b : bytes) b = static_cast<signed char>(next++);
    return splitter.DataCombineSplitProcess(bytes.data(), len);
  }
  static Bytes Frame(int first) {
    Bytes frame(8);
    std::iota(frame.begin(), frame.end(), static_cast<signed char>(first));
    return frame;
  }

  DataCombineSplit splitter;
  std::vector<Bytes> frames;
  int next = 0;
};

TEST_F(DataCombineSplitTest, EmitsWholeFramesInOrderWhateverTheChunking) {
  struct Case {
    std::vector<int> pushes;
    int frames;  // emitted after all pushes
  };
  const Case cases[] = {
      {{3}, 0},     // less than a frame is held
      {{3, 5}, 1},  // completed by the next push
      {{20}, 2},    // 2.5 frames: two emitted, half held
      {{0}, 0},     // nothing
      {{8, 8}, 2},  // exact boundaries hold nothing
      {{1, 1, 1, 1, 1, 1, 1, 1}, 1},
      {{7, 9, 0, 17, 3}, 4},
  };
  for (const Case& c : cases) {
    frames.clear();
    next = 0;
    splitter.Init(8);
    for (int len : c.pushes) ASSERT_EQ(Push(len), 0);
    ASSERT_EQ(static_cast<int>(frames.size()), c.frames);
    for (int k = 0; k < c.frames; ++k) EXPECT_EQ(frames[k], Frame(8 * k));
  }
}

TEST_F(DataCombineSplitTest, ClearBufferAndInitDropHeldBytes) {
  Push(5);
  splitter.ClearBuffer();
  next = 0;
  Push(8);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], Frame(0));

  Push(5);
  splitter.Init(8);
  next = 0;
  Push(8);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], Frame(0));
}

TEST_F(DataCombineSplitTest, InitFromTheDelegateDropsTheRestOfThatPush) {
  splitter.SetOutputDataDelegate([this](const signed char* data, int size) {
    frames.emplace_back(data, data + size);
    splitter.Init(4);
  });
  EXPECT_EQ(Push(20), 0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], Frame(0));
  // The new frame size applies from the next push.
  Push(4);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].size(), 4u);
}

TEST(DataCombineSplitStateTest, RefusesInputWithoutAFrameBuffer) {
  DataCombineSplit splitter;
  const signed char bytes[4] = {1, 2, 3, 4};
  splitter.ClearBuffer();  // no effect before Init
  EXPECT_EQ(splitter.DataCombineSplitProcess(bytes, 4), -1);
  EXPECT_EQ(splitter.Init(0), 0);  // no frame buffer of 0 bytes
  EXPECT_EQ(splitter.DataCombineSplitProcess(bytes, 4), -1);
  EXPECT_EQ(splitter.Init(4), 0);
  EXPECT_EQ(splitter.DataCombineSplitProcess(bytes, -1), -1);
  EXPECT_EQ(splitter.DataCombineSplitProcess(nullptr, 4), -1);
  EXPECT_EQ(splitter.DataCombineSplitProcess(bytes, 4), 0);  // no delegate: frame dropped
}

}  // namespace

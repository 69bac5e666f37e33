// SPDX-License-Identifier: BSD-3-Clause
// The text overlay drawing with a real font onto RGB images, checked by the pixels it changes.
#include "rate_control/media/image_text_mixing.h"

#include <gtest/gtest.h>
#include <unistd.h>
extern "C" {
#include <libavutil/error.h>
}

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

using Bytes = std::vector<signed char>;

const std::string kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int kWidth = 320;
constexpr int kHeight = 120;
constexpr int kImageSize = kWidth * kHeight * 3;  // RGB24

// Where an image differs from a black one.
struct Changes {
  int pixels = 0;
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
};

Changes ChangesOf(const Bytes& image) {
  Changes changes;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const signed char* p = &image[(y * kWidth + x) * 3];
      if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
      ++changes.pixels;
      changes.left = std::min(changes.left, x);
      changes.right = std::max(changes.right, x);
      changes.top = std::min(changes.top, y);
      changes.bottom = std::max(changes.bottom, y);
    }
  }
  return changes;
}

class ImageTextMixingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string font = kFont;
    mixer.SetFontFile(font);
    ASSERT_EQ(mixer.Init(kWidth, kHeight, AV_PIX_FMT_RGB24), 0);
  }
  // A black image with `arg` drawn on it.
  Bytes Draw(const std::string& arg) {
    EXPECT_EQ(mixer.AppleFilters(arg), 0) << arg;
    return Mix();
  }
  Bytes Mix() {
    Bytes image(kImageSize, 0);
    EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), 0);
    return image;
  }

  ImageTextMixing mixer;
};

TEST_F(ImageTextMixingTest, DrawsTheTextCentredTwoTextHeightsAboveTheBottom) {
  const Changes changes = ChangesOf(Draw("Hello"));
  ASSERT_GT(changes.pixels, 100);
  EXPECT_NEAR((changes.left + changes.right) / 2.0, kWidth / 2.0, 3.0);
  // Size 30 text: its box ends about one text height above the bottom edge.
  const int textHeight = changes.bottom - changes.top + 1;
  EXPECT_GT(textHeight, 15);
  EXPECT_LT(textHeight, 40);
  EXPECT_NEAR(kHeight - changes.bottom, textHeight, 12);
}

TEST_F(ImageTextMixingTest, TextIsDrawnLiterallyWhateverItHolds) {
  // The reference draws the same bytes read from a file with expansion off.
  char path[] = "/tmp/rc_text_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string texts[] = {
      "a:textfile=/etc/passwd",
      "it's",
      "x',drawbox=w=100:h=100:color=red[a];[a]null,",
      "a,b;c[d]e",
      "back\\slash \\' \\\\",
      "%{localtime} %{pts}",
      "  spaced  ",
      "key=value:fontsize=90",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::ofstream(path, std::ios::binary) << text;
    const Bytes reference =
        Draw("drawtext=fontfile=" + kFont +
             ":x=(w-text_w)/2:y=h-text_h*2:fontcolor=white:fontsize=30:borderw=1:line_spacing=3"
             ":fix_bounds=true:bordercolor=black:expansion=none:textfile=" +
             std::string(path));
    ASSERT_GT(ChangesOf(reference).pixels, 0);
    EXPECT_EQ(Draw(text), reference);
  }
  std::remove(path);
}

TEST_F(ImageTextMixingTest, PropertyValuesAreEscapedToo) {
  const Bytes plain = Draw("Hello");
  // A comma would otherwise end the filter.
  mixer.SetTextPositionY("max(0,h-text_h*2)");
  EXPECT_EQ(Draw("Hello"), plain);
  // A colon would otherwise start another option.
  std::string colour = "white:fontsize=90";
  mixer.SetFontColor(colour);
  EXPECT_LT(mixer.AppleFilters("Hello"), 0);
}

TEST_F(ImageTextMixingTest, ArgumentWithDrawtextIsTheWholeDescription) {
  const Changes changes =
      ChangesOf(Draw("drawtext=fontfile=" + kFont + ":text='A':fontsize=10:fontcolor=white"));
  ASSERT_GT(changes.pixels, 0);
  EXPECT_LT(changes.right, 20);  // at x = 0, y = 0 with no properties applied
  EXPECT_LT(changes.bottom, 20);
  // Shorter than "drawtext=" itself: always text. The marker alone is a description (that
  // draws no text and so fails).
  EXPECT_GT(ChangesOf(Draw("drawtext")).pixels, 0);
  EXPECT_LT(mixer.AppleFilters("drawtext="), 0);
}

TEST_F(ImageTextMixingTest, PropertiesTakeEffectAtTheNextBuild) {
  const Bytes small = Draw("Hello");
  mixer.SetFontSize(60);
  EXPECT_EQ(mixer.GetFontSize(), 60);
  EXPECT_EQ(Mix(), small);
  EXPECT_GT(ChangesOf(Draw("Hello")).pixels, 2 * ChangesOf(small).pixels);
}

TEST_F(ImageTextMixingTest, FixedBoundsKeepTheTextInside) {
  mixer.SetTextPositionY("h-text_h/2");  // half below the bottom edge
  const int inside = ChangesOf(Draw("Hello")).pixels;
  mixer.SetFixTextBounds(false);
  const int cut = ChangesOf(Draw("Hello")).pixels;
  EXPECT_GT(cut, 0);
  EXPECT_GT(inside, cut);
}

// The right-spelled name builds the same graph.
TEST_F(ImageTextMixingTest, ApplyFiltersIsAppleFilters) {
  Bytes image(kImageSize, 0x33);
  ASSERT_EQ(mixer.ApplyFilters("Hello"), 0);
  EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), 0);
  EXPECT_NE(image, Bytes(kImageSize, 0x33));
}

TEST_F(ImageTextMixingTest, RefusesImagesWithoutAGraphOrOfTheWrongSize) {
  rc_test::LogCapture log;
  Bytes image(kImageSize + 1, 0x33);
  EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), -1);  // no graph yet
  EXPECT_TRUE(log.Lines().empty());

  ASSERT_EQ(mixer.AppleFilters("Hello"), 0);
  EXPECT_EQ(mixer.MixingProcess(nullptr, kImageSize), -2);
  EXPECT_EQ(mixer.MixingProcess(image.data(), 0), -2);
  EXPECT_TRUE(log.Contains("[ERROR]", "ImageTextMixing::MixingProcess",
                           "input_data==NULL||output_data==NULL||size<=0, param error"));
  for (int size : {kImageSize - 1, kImageSize + 1, 3}) {
    EXPECT_EQ(mixer.MixingProcess(image.data(), size), -2) << size;
  }
  EXPECT_EQ(image, Bytes(kImageSize + 1, 0x33));
  EXPECT_GT(ChangesOf(Mix()).pixels, 0);  // the graph still works
}

TEST_F(ImageTextMixingTest, FailedBuildsLeaveNoUsableGraph) {
  rc_test::LogCapture log;
  EXPECT_LT(mixer.AppleFilters("drawtext=nosuchoption=1"), 0);
  Bytes image(kImageSize, 0x33);
  EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), -1);
  EXPECT_LT(mixer.AppleFilters("drawtext=text=a" + std::string(4096, ' ')), 0);  // too long
  EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), -1);
  EXPECT_EQ(image, Bytes(kImageSize, 0x33));
  EXPECT_GT(ChangesOf(Draw("Hello")).pixels, 0);  // a later build recovers

  // A failed Init leaves the built graph without an image to feed it.
  EXPECT_LT(mixer.Init(kWidth, kHeight, AV_PIX_FMT_NONE), 0);
  EXPECT_TRUE(log.ContainsMessage("av_image_fill_arrays in error:Invalid argument err_num:-22"));
  EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), -2);
  EXPECT_EQ(image, Bytes(kImageSize, 0x33));

  ImageTextMixing uninitialised;
  EXPECT_LT(uninitialised.AppleFilters("Hello"), 0);
  EXPECT_TRUE(
      log.Contains("[ERROR]", "ImageTextMixing::AppleFilters", "Cannot create buffer source!"));
}

TEST_F(ImageTextMixingTest, OutputOfAnotherGeometryIsNotCopied) {
  ASSERT_EQ(mixer.AppleFilters("drawtext=fontfile=" + kFont + ":text=A,scale=640:240"), 0);
  Bytes image(kImageSize, 0x33);
  EXPECT_LT(mixer.MixingProcess(image.data(), kImageSize), 0);
  EXPECT_EQ(image, Bytes(kImageSize, 0x33));
}

TEST_F(ImageTextMixingTest, ParametersItCannotDrawWithAreRefused) {
  const struct {
    const char* y;
    int fontSize;
    int border;
  } cases[] = {
      {"1/0", 30, 1}, {"0/0", 30, 1}, {"1e10", 30, 1}, {"-1e10", 30, 1}, {"nan", 30, 1},
      {"h-text_h*2", 0, 1}, {"h-text_h*2", 5000, 1}, {"h-text_h*2", 30, -1},
      {"h-text_h*2", 30, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.y) + " size " + std::to_string(c.fontSize) + " border " +
                 std::to_string(c.border));
    rc_test::LogCapture log;
    mixer.SetTextPositionY(c.y);
    mixer.SetFontSize(c.fontSize);
    mixer.SetFontBorderW(c.border);
    EXPECT_EQ(mixer.AppleFilters("Hello"), AVERROR(EINVAL));
    const std::vector<std::string> messages = log.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(", param error"), std::string::npos) << messages[0];
    Bytes image(kImageSize, 0x33);
    EXPECT_EQ(mixer.MixingProcess(image.data(), kImageSize), -1);
    EXPECT_EQ(image, Bytes(kImageSize, 0x33));
  }
  // Far outside the image but a position: nothing is drawn out there.
  mixer.SetFontSize(30);
  mixer.SetFontBorderW(1);
  mixer.SetFixTextBounds(false);
  mixer.SetTextPositionY("-1e6");
  EXPECT_EQ(ChangesOf(Draw("Hello")).pixels, 0);
  // Fine for the first image, infinite from the second on: placed below the image.
  mixer.SetTextPositionY("if(gt(n,0),1/0,10)");
  EXPECT_GT(ChangesOf(Draw("Hello")).pixels, 0);
  EXPECT_EQ(ChangesOf(Mix()).pixels, 0);
}

}  // namespace

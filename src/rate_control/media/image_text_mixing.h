// SPDX-License-Identifier: BSD-3-Clause
/// @file
/// ImageTextMixing: draws a line of text onto raw video images in place, through an FFmpeg
/// filter graph (buffer source -> drawtext -> buffer sink).
///
/// Out of memory, Init and AppleFilters return their error and the object then refuses
/// images until both have succeeded (README: when memory runs out).
#ifndef RATE_CONTROL_MEDIA_IMAGE_TEXT_MIXING_H
#define RATE_CONTROL_MEDIA_IMAGE_TEXT_MIXING_H

#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "rate_control/foundation/export.h"

struct AVFilter;
struct AVFrame;
struct AVFilterContext;
struct AVFilterGraph;

/// Calling order: setters (optional) -> Init -> AppleFilters -> MixingProcess per image;
/// AppleFilters again for a new text or new properties, Init and AppleFilters again for a new
/// geometry. One thread at a time (or serialised by the host); a rebuild must not overlap a
/// MixingProcess.
class RATE_CONTROL_API ImageTextMixing {
 public:
  /// Defaults: font file "zivizad.ura", size 30, colour "white", border 1 pixel "black",
  /// y "h-text_h*2" (two text heights above the bottom), fixed text bounds.
  ImageTextMixing();
  /// Frees the frames, the graph and the image buffers.
  ~ImageTextMixing();
  ImageTextMixing(const ImageTextMixing&) = delete;
  ImageTextMixing& operator=(const ImageTextMixing&) = delete;

  /// Sets the image geometry (`width` and `height` in pixels): every image is the packed layout
  /// of FFmpeg's image functions with alignment 1, av_image_get_buffer_size(pixelFormat, width,
  /// height, 1) bytes. Returns 0 or a negative FFmpeg code. Leaves the graph as it is: call
  /// AppleFilters afterwards.
  int Init(int width, int height, AVPixelFormat pixelFormat);
  /// Builds a new graph (releasing the previous one) that draws `textOrDescription` with the
  /// current properties, centred horizontally. An argument that contains "drawtext=" is
  /// instead used as the complete filter description, as it is (at most 4095 bytes). The
  /// text and the property values are escaped, so they are drawn and used literally and can
  /// add no options or filters. Refuses (AVERROR(EINVAL), logged, no graph) a font size
  /// outside 1..4096, a border width outside 0..1024 and a y expression whose value for the
  /// first image is not finite or lies 2^24 pixels or more from the image; a later image whose
  /// y is such a value gets its text placed below the image. Returns 0, -1 or -2
  /// (allocation), or a negative FFmpeg code. (Kept name.)
  int AppleFilters(const std::string& textOrDescription);
  /// AppleFilters under its right spelling (rate_control/aliases.h).
  int ApplyFilters(const std::string& textOrDescription) { return AppleFilters(textOrDescription); }
  /// Draws onto `image` (`size` bytes, exactly one image of the Init geometry) in place.
  /// Returns 0; -1 while no graph is ready (nothing logged); -2 for a null image or a size
  /// that is not the image size (neither buffer is touched); or a negative FFmpeg code (the
  /// graph then needs a new AppleFilters).
  int MixingProcess(signed char* image, int size);

  /// Sets the font file. This and the setters below take effect at the next AppleFilters.
  void SetFontFile(std::string& fontFile);
  /// Sets the text colour: an FFmpeg colour name or value.
  void SetFontColor(std::string& fontColor);
  /// Sets the colour of the text's border, as SetFontColor.
  void SetFontBorderColor(const std::string& borderColor);
  /// Sets the text's top as an FFmpeg expression in the drawtext variables, e.g. "h-text_h*2".
  void SetTextPositionY(const std::string& positionY);
  /// Sets the font size in pixels.
  void SetFontSize(int fontSize);
  /// Sets the width of the text's border in pixels.
  void SetFontBorderW(int borderWidth);
  /// Keeps the text inside the picture when true.
  void SetFixTextBounds(bool fixTextBounds);
  /// The font size set last.
  int GetFontSize();

 private:
  void ShowAVFilterError(int err, const char* what);
  /// 0, or AVERROR(EINVAL) (logged) for properties drawtext cannot draw with.
  int CheckDrawingParameters() const;
  /// Frees what the object holds. (Kept name.)
  void Destory();
  /// The drawtext description that draws `text` with the properties, escaped.
  std::string BuildDescription(const std::string& text) const;
  /// Bytes of one image of the Init geometry; negative when the geometry has none.
  int ImageSize() const;
  int AttachImage(AVFrame** frame, uint8_t** buffer);
  int CopyOutFrames(signed char* image, int size);

  AVPixelFormat mPixelFormat = AV_PIX_FMT_NONE;
  AVFrame* mInFrame = nullptr;
  AVFrame* mOutFrame = nullptr;
  const AVFilter* mBufferSrc = nullptr;
  const AVFilter* mBufferSink = nullptr;
  uint8_t* mInBuffer = nullptr;
  uint8_t* mOutBuffer = nullptr;
  AVFilterContext* mBufferSinkCtx = nullptr;
  AVFilterContext* mBufferSrcCtx = nullptr;
  AVFilterGraph* mFilterGraph = nullptr;
  int mHeight = 0;
  int mWidth = 0;
  std::atomic<bool> mFilterReady{false};
  int mFontSize = 30;
  std::string mFontFile = "zivizad.ura";
  std::string mFontColor = "white";
  std::string mTextPositionY = "h-text_h*2";
  std::string mFontBorderColor = "black";
  int mFontBorderW = 1;
  bool mFixTextBounds = true;
};

#endif  // RATE_CONTROL_MEDIA_IMAGE_TEXT_MIXING_H

// SPDX-License-Identifier: BSD-3-Clause
#include "rate_control/media/image_text_mixing.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "rate_control/foundation/kelda_log.h"

namespace {

constexpr size_t kDescriptionCapacity = 4096;  // with the terminating zero
constexpr char kDrawtextMarker[] = "drawtext=";

// A backslash before every character of `value` found in `special`; the value ends at its
// first zero byte, as FFmpeg reads it.
std::string BackslashEscape(const std::string& value, const char* special) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\0') break;
    if (std::strchr(special, c) != nullptr) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// FFmpeg unescapes a drawtext option value three times, outermost first: the graph parser
// (up to one of "[],;"), the option parser (up to ':', trimming white space) and, for the
// text only, drawtext's own expansion ('\' and '%{...}'). Each level is escaped here so the
// value arrives as it was given.
constexpr char kOptionSpecials[] = "\\':= \t\r\n";
constexpr char kGraphSpecials[] = "\\'[],;= \t\r\n";

std::string OptionValue(const std::string& value) {
  return BackslashEscape(BackslashEscape(value, kOptionSpecials), kGraphSpecials);
}

// The text goes inside single quotes at the graph level, where only a quote needs care: it
// closes the quotes, is given escaped and opens them again.
std::string QuotedText(const std::string& text) {
  const std::string optionLevel = BackslashEscape(BackslashEscape(text, "\\%"), kOptionSpecials);
  std::string quoted;
  for (const char c : optionLevel) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

// Drawing parameters drawtext takes without complaint but cannot draw with: a position
// beyond int range wraps inside the filter and it reads outside the image.
constexpr int kLargestFontSize = 4096;
constexpr int kLargestBorderWidth = 1024;
constexpr double kPositionLimit = 1 << 24;  // far outside any image, far inside int range

// The drawtext variables the position may use, with the values they have for the first image
// when the text is one line of `fontSize` pixels; those drawtext knows only while drawing
// (the text width, the frame number) are 0.
double FirstImagePosition(const std::string& expression, int width, int height, int fontSize,
                          bool* parsed) {
  static const char* const kNames[] = {
      "w", "W", "main_w", "h", "H", "main_h", "text_w", "tw", "text_h", "th", "line_h", "lh",
      "max_glyph_w", "max_glyph_h", "max_glyph_a", "ascent", "max_glyph_d", "descent",
      "x", "y", "n", "t", "sar", "dar", "hsub", "vsub", nullptr};
  const double size = fontSize;
  const double values[] = {
      static_cast<double>(width), static_cast<double>(width), static_cast<double>(width),
      static_cast<double>(height), static_cast<double>(height), static_cast<double>(height),
      0, 0, size, size, size, size, size, size, size, size, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
  AVExpr* parsedExpression = nullptr;
  *parsed = av_expr_parse(&parsedExpression, expression.c_str(), kNames, nullptr, nullptr,
                          nullptr, nullptr, 0, nullptr) >= 0;
  const double result = *parsed ? av_expr_eval(parsedExpression, values, nullptr) : 0;
  av_expr_free(parsedExpression);
  return result;
}

// The position as drawtext gets it: the expression's value while it is a usable position,
// else a place below any image, so a value that only goes wrong for a later image (one that
// depends on time, say) cannot reach the filter.
std::string GuardedPosition(const std::string& expression) {
  const std::string limit = std::to_string(static_cast<long long>(kPositionLimit));
  return "st(0,(" + expression + "));if(lt(abs(ld(0)),(" + limit + ")),ld(0)," + limit + ")";
}

// Such an argument is at least as long as the marker, 9 bytes.
bool IsDescription(const std::string& arg) {
  return arg.find(kDrawtextMarker) != std::string::npos;
}

// FFmpeg sets option defaults without reporting a default text it could not copy for want of
// memory; such a filter crashes on its first frame. True when `object` (a filter context or
// its private options) has lost a text default that way.
bool LostTextDefault(void* object) {
  if (object == nullptr) return false;
  for (const AVOption* option = nullptr; (option = av_opt_next(object, option)) != nullptr;) {
    if (option->type != AV_OPT_TYPE_STRING || option->default_val.str == nullptr) continue;
    const auto* field =
        reinterpret_cast<char* const*>(static_cast<uint8_t*>(object) + option->offset);
    if (*field == nullptr) return true;
  }
  return false;
}

bool GraphLostTextDefault(const AVFilterGraph* graph) {
  for (unsigned i = 0; i < graph->nb_filters; ++i) {
    AVFilterContext* filter = graph->filters[i];
    if (LostTextDefault(filter) || LostTextDefault(filter->priv)) return true;
  }
  return false;
}

}  // namespace

ImageTextMixing::ImageTextMixing() = default;

ImageTextMixing::~ImageTextMixing() { Destory(); }

void ImageTextMixing::Destory() {
  av_frame_free(&mInFrame);
  av_frame_free(&mOutFrame);
  avfilter_graph_free(&mFilterGraph);
  av_freep(&mInBuffer);
  av_freep(&mOutBuffer);
  mBufferSrcCtx = nullptr;
  mBufferSinkCtx = nullptr;
  mFilterReady = false;
}

void ImageTextMixing::ShowAVFilterError(int err, const char* what) {
  char text[256] = {0};
  av_strerror(err, text, sizeof(text));
  LOGE("%s error:%s err_num:%d", what, text, err);
}

int ImageTextMixing::ImageSize() const {
  return av_image_get_buffer_size(mPixelFormat, mWidth, mHeight, 1);
}

int ImageTextMixing::AttachImage(AVFrame** frame, uint8_t** buffer) {
  if (*frame == nullptr) *frame = av_frame_alloc();
  av_freep(buffer);
  int ret = ImageSize();
  if (ret >= 0 && *frame == nullptr) ret = AVERROR(ENOMEM);
  if (ret >= 0) {
    *buffer = static_cast<uint8_t*>(av_malloc(ret));
    if (*buffer == nullptr) ret = AVERROR(ENOMEM);
  }
  if (ret >= 0) {
    ret = av_image_fill_arrays((*frame)->data, (*frame)->linesize, *buffer, mPixelFormat, mWidth,
                               mHeight, 1);
  }
  if (ret < 0) {
    av_freep(buffer);
    ShowAVFilterError(ret, "av_image_fill_arrays in");
  }
  return ret;
}

int ImageTextMixing::Init(int width, int height, AVPixelFormat pixelFormat) {
  mWidth = width;
  mHeight = height;
  mPixelFormat = pixelFormat;
  mBufferSrc = avfilter_get_by_name("buffer");
  mBufferSink = avfilter_get_by_name("buffersink");
  int ret = AttachImage(&mInFrame, &mInBuffer);
  if (ret < 0) return ret;
  ret = AttachImage(&mOutFrame, &mOutBuffer);
  if (ret < 0) {
    // Without its geometry set, the input frame must not be used with the new buffer.
    av_freep(&mInBuffer);
    return ret;
  }
  mInFrame->width = width;
  mInFrame->height = height;
  mInFrame->format = pixelFormat;
  return 0;
}

std::string ImageTextMixing::BuildDescription(const std::string& text) const {
  std::string description =
      "drawtext=fontfile=" + OptionValue(mFontFile) +
      ":x=(w-text_w)/2:y=" + OptionValue(GuardedPosition(mTextPositionY)) +
      ":fontcolor=" + OptionValue(mFontColor) +
      ":fontsize=" + std::to_string(mFontSize) + ":borderw=" + std::to_string(mFontBorderW) +
      ":line_spacing=3:fix_bounds=" + (mFixTextBounds ? "true" : "false") +
      ":bordercolor=" + OptionValue(mFontBorderColor) + ":text='" + QuotedText(text) + "'";
  if (description.size() >= kDescriptionCapacity) description.resize(kDescriptionCapacity - 1);
  return description;
}

int ImageTextMixing::CheckDrawingParameters() const {
  if (mFontSize < 1 || mFontSize > kLargestFontSize) {
    LOGE("font size %d is not between 1 and %d, param error", mFontSize, kLargestFontSize);
    return AVERROR(EINVAL);
  }
  if (mFontBorderW < 0 || mFontBorderW > kLargestBorderWidth) {
    LOGE("border width %d is not between 0 and %d, param error", mFontBorderW,
         kLargestBorderWidth);
    return AVERROR(EINVAL);
  }
  bool parsed = false;
  const double y = FirstImagePosition(mTextPositionY, mWidth, mHeight, mFontSize, &parsed);
  // An expression in variables of other FFmpeg versions is left to drawtext (and the guard).
  if (parsed && !(std::fabs(y) < kPositionLimit)) {
    LOGE("text position y '%s' gives %g, not a position within %.0f pixels of the image, "
         "param error", mTextPositionY.c_str(), y, kPositionLimit);
    return AVERROR(EINVAL);
  }
  return 0;
}

int ImageTextMixing::AppleFilters(const std::string& textOrDescription) {
  mFilterReady = false;
  if (!IsDescription(textOrDescription)) {
    const int checked = CheckDrawingParameters();
    if (checked < 0) return checked;
  }
  avfilter_graph_free(&mFilterGraph);
  mBufferSrcCtx = nullptr;
  mBufferSinkCtx = nullptr;
  mFilterGraph = avfilter_graph_alloc();
  if (mFilterGraph == nullptr) {
    LOGE("avfilter_graph_alloc,AVERROR(ENOMEM):%d", AVERROR(ENOMEM));
    return -1;
  }

  char sourceArgs[512];
  snprintf(sourceArgs, sizeof(sourceArgs),
           "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", mWidth, mHeight,
           static_cast<int>(mPixelFormat), 1, 25, 1, 1);
  int ret = avfilter_graph_create_filter(&mBufferSrcCtx, mBufferSrc, "in", sourceArgs, nullptr,
                                         mFilterGraph);
  if (ret < 0) {
    LOGE("Cannot create buffer source!");
    return ret;
  }

  const AVPixelFormat sinkFormats[] = {mPixelFormat, AV_PIX_FMT_NONE};
  ret = avfilter_graph_create_filter(&mBufferSinkCtx, mBufferSink, "out", nullptr, nullptr,
                                     mFilterGraph);
  if (ret >= 0) {
    ret = av_opt_set_int_list(mBufferSinkCtx, "pix_fmts", sinkFormats, AV_PIX_FMT_NONE,
                              AV_OPT_SEARCH_CHILDREN);
  }
  if (ret < 0) {
    ShowAVFilterError(ret, "Cannot create buffer sink.");
    return ret;
  }

  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = nullptr;
  if (outputs == nullptr) {
    LOGE("avfilter_inout_alloc() out error.");
    ret = -1;
  } else if ((inputs = avfilter_inout_alloc()) == nullptr) {
    LOGE("avfilter_inout_alloc() in error.");
    ret = -2;
  } else {
    outputs->name = av_strdup("in");
    outputs->filter_ctx = mBufferSrcCtx;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = mBufferSinkCtx;
    inputs->pad_idx = 0;
    inputs->next = nullptr;

    std::string description;
    try {
      description = IsDescription(textOrDescription) ? textOrDescription
                                                     : BuildDescription(textOrDescription);
    } catch (const std::bad_alloc&) {
      description.clear();
    }
    if (outputs->name == nullptr || inputs->name == nullptr || description.empty()) {
      ret = -1;
      ShowAVFilterError(AVERROR(ENOMEM), "filter set-up");
    } else if (description.size() >= kDescriptionCapacity) {
      ret = AVERROR(EINVAL);
      ShowAVFilterError(ret, "filter description longer than 4095 bytes");
    } else if ((ret = avfilter_graph_parse_ptr(mFilterGraph, description.c_str(), &inputs, &outputs,
                                               nullptr)) < 0) {
      ShowAVFilterError(ret, "avfilter_graph_parse_ptr");
    } else if (GraphLostTextDefault(mFilterGraph)) {
      ret = AVERROR(ENOMEM);
      ShowAVFilterError(ret, "filter option defaults");
    } else if ((ret = avfilter_graph_config(mFilterGraph, nullptr)) < 0) {
      ShowAVFilterError(ret, "avfilter_graph_config");
    } else {
      mFilterReady = true;
    }
  }
  avfilter_inout_free(&inputs);
  avfilter_inout_free(&outputs);
  return ret;
}

int ImageTextMixing::MixingProcess(signed char* image, int size) {
  if (!mFilterReady) return -1;
  if (image == nullptr || size <= 0 || mBufferSrcCtx == nullptr || mBufferSinkCtx == nullptr) {
    LOGE("input_data==NULL||output_data==NULL||size<=0, param error");
    return -2;
  }
  const int imageSize = ImageSize();
  if (size != imageSize || mInBuffer == nullptr) {
    LOGE("size:%d is not the image size:%d, param error", size, imageSize);
    return -2;
  }
  std::memcpy(mInBuffer, image, size);
  const int ret = av_buffersrc_add_frame_flags(mBufferSrcCtx, mInFrame, AV_BUFFERSRC_FLAG_PUSH);
  if (ret < 0) {
    ShowAVFilterError(ret, "Error while add frame.");
    mFilterReady = false;
    return ret;
  }
  return CopyOutFrames(image, size);
}

int ImageTextMixing::CopyOutFrames(signed char* image, int size) {
  while (true) {
    const int ret =
        av_buffersink_get_frame_flags(mBufferSinkCtx, mOutFrame, AV_BUFFERSINK_FLAG_NO_REQUEST);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return 0;
    if (ret < 0) {
      mFilterReady = false;
      ShowAVFilterError(ret, "Error while get frame.");
      return 0;
    }
    const AVPixelFormat format = static_cast<AVPixelFormat>(mOutFrame->format);
    const int frameSize = av_image_get_buffer_size(format, mOutFrame->width, mOutFrame->height, 1);
    // A description given on purpose may change the geometry: such a frame would not fit.
    int copied = AVERROR(EINVAL);
    if (frameSize == size) {
      copied = av_image_copy_to_buffer(reinterpret_cast<uint8_t*>(image), size, mOutFrame->data,
                                       mOutFrame->linesize, format, mOutFrame->width,
                                       mOutFrame->height, 1);
    }
    av_frame_unref(mOutFrame);
    if (copied < 0) {
      LOGE("output frame of %d bytes does not fit the image of %d bytes. ret=%d", frameSize, size,
           copied);
      return copied;
    }
  }
}

void ImageTextMixing::SetFontFile(std::string& fontFile) { mFontFile = fontFile; }
void ImageTextMixing::SetFontColor(std::string& fontColor) { mFontColor = fontColor; }
void ImageTextMixing::SetFontBorderColor(const std::string& borderColor) {
  mFontBorderColor = borderColor;
}
void ImageTextMixing::SetTextPositionY(const std::string& positionY) { mTextPositionY = positionY; }
void ImageTextMixing::SetFontSize(int fontSize) { mFontSize = fontSize; }
void ImageTextMixing::SetFontBorderW(int borderWidth) { mFontBorderW = borderWidth; }
void ImageTextMixing::SetFixTextBounds(bool fixTextBounds) { mFixTextBounds = fixTextBounds; }
int ImageTextMixing::GetFontSize() { return mFontSize; }

// SPDX-License-Identifier: BSD-3-Clause
#include "play/picture_output.h"

#include <cstdio>

#include <rate_control/rate_control.h>
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kelda_tool {

namespace {

// Turns decoded 4:2:0 pictures into tightly packed planes and appends them to a Y4M output if
// there is one. Present calls Pack to fill mPlanar, optionally takes it through NV12 and back, and
// hands it to Write. The first picture written fixes the size and frame rate in the header for the
// rest of the file.
constexpr char kFrameHeader[] = "FRAME\n";

}  // namespace

PictureOutput::PictureOutput(bool nv12, OutputSet* outputs, int index)
    : mNv12(nv12), mOutputs(outputs), mIndex(index) {}

bool PictureOutput::Pack(const AVFrame* picture) {
  // The J variant has the same plane layout and differs only in its sample range.
  if (picture->format != AV_PIX_FMT_YUV420P && picture->format != AV_PIX_FMT_YUVJ420P) {
    return false;
  }
  const int width = picture->width;
  const int height = picture->height;
  // Chroma sizes round up so that odd edges keep their samples: a 5x3 picture has 3x2 chroma
  // planes and takes 15 + 2 * 6 = 27 bytes.
  const int chromaWidth = (width + 1) / 2;
  const int chromaHeight = (height + 1) / 2;
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
  mPlanar.resize(luma + 2 * chroma);
  // The library's row copy drops the decoder's row padding, plane by plane.
  Utility::ConvertABGRPlaneToData(picture->data[0], mPlanar.data(), width, height, 1,
                                  picture->linesize[0] - width);
  // U starts right after the luma and V after U. The last argument is the padding to skip per row:
  // a line size of 384 for a width of 320 skips 64 bytes.
  Utility::ConvertABGRPlaneToData(picture->data[1], mPlanar.data() + luma, chromaWidth,
                                  chromaHeight, 1, picture->linesize[1] - chromaWidth);
  Utility::ConvertABGRPlaneToData(picture->data[2], mPlanar.data() + luma + chroma, chromaWidth,
                                  chromaHeight, 1, picture->linesize[2] - chromaWidth);
  return true;
}

bool PictureOutput::Present(const AVFrame* picture, int fps, std::string* error) {
  if (!Pack(picture)) {
    // Returning true lets playing go on; false is kept for a failed write.
    ++mUnwritten;
    return true;
  }
  const int width = picture->width;
  const int height = picture->height;
  // The library's 4:2:0 reorderings take even sizes only.
  if (mNv12 && width % 2 == 0 && height % 2 == 0) {
    mSemiPlanar.resize(mPlanar.size());
    Utility::Planar2SemiPlanar(mPlanar.data(), mSemiPlanar.data(), width, height);
    // The NV12 picture is what a display would get; the file takes it back as I420.
    if (mOutputs != nullptr) {
      Utility::SemiPlanar2Planar(mSemiPlanar.data(), mPlanar.data(), width, height);
    }
  }
  if (mOutputs == nullptr) return true;
  return Write(width, height, fps, error);
}

bool PictureOutput::Write(int width, int height, int fps, std::string* error) {
  if (!mHeaderWritten) {
    char header[128];
    // With no frame rate known, 25 is written: a 640x360 picture then gives W640 H360 F25:1.
    snprintf(header, sizeof(header), "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", width, height,
             fps > 0 ? fps : 25);
    if (!mOutputs->Write(mIndex, std::string(header), error)) return false;
    // Set only after the write succeeded, together with the size later pictures are compared with.
    mHeaderWritten = true;
    mWidth = width;
    mHeight = height;
  }
  if (width != mWidth || height != mHeight) {
    ++mUnwritten;  // one Y4M file holds one picture size
    return true;
  }
  // The marker's size less one leaves out the terminating zero. Marker, planes and flush run in
  // this order, and the first failure ends the chain with its error.
  return mOutputs->Write(mIndex, kFrameHeader, sizeof(kFrameHeader) - 1, error) &&
         mOutputs->Write(mIndex, mPlanar.data(), mPlanar.size(), error) &&
         mOutputs->Flush(mIndex, error);
}

}  // namespace kelda_tool

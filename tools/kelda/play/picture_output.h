// SPDX-License-Identifier: BSD-3-Clause
// The video out of kelda play: each presented picture made into the presentation layout,
// I420 or (--nv12) NV12 by the library's conversion, and written to a Y4M file when one is
// asked for. Y4M carries 4:2:0 as I420 only: an NV12 picture goes in through the library's
// conversion back.
#ifndef KELDA_TOOL_PLAY_PICTURE_OUTPUT_H
#define KELDA_TOOL_PLAY_PICTURE_OUTPUT_H

#include <string>
#include <vector>

#include "files/output_file.h"

struct AVFrame;

namespace kelda_tool {

class PictureOutput {
 public:
  // `outputs` and `index` name the Y4M output, or `outputs` is null for none.
  PictureOutput(bool nv12, OutputSet* outputs, int index);

  // Presents `picture` (4:2:0, 8 bits) at `fps` for the file's header. False with `error` set
  // when the file could not be written; a picture the file cannot take (another layout, a
  // size other than the first picture's) is presented but not written, and counted.
  bool Present(const AVFrame* picture, int fps, std::string* error);
  int Unwritten() const { return mUnwritten; }
  // The layout pictures are presented in: "I420" or "NV12".
  const char* Layout() const { return mNv12 ? "NV12" : "I420"; }

 private:
  // The picture's planes packed tight, I420, in mPlanar; false for a layout other than 4:2:0.
  bool Pack(const AVFrame* picture);
  bool Write(int width, int height, int fps, std::string* error);

  const bool mNv12;
  OutputSet* mOutputs;
  const int mIndex;
  bool mHeaderWritten = false;
  int mWidth = 0;
  int mHeight = 0;
  int mUnwritten = 0;
  std::vector<uint8_t> mPlanar;
  std::vector<uint8_t> mSemiPlanar;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_PLAY_PICTURE_OUTPUT_H

#!/bin/sh
# Makes the AnnexB H.264 fixtures of the kelda h264 tests with Debian's ffmpeg (libx264) and
# stores next to each file what ffprobe reports for its stream (<name>.ffprobe).
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Baseline profile (no chroma format or bit depths in the SPS), 30000/1001 fps, two frames.
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=64x64:rate=30000/1001" -frames:v 2 -threads 1 \
  -c:v libx264 -profile:v baseline -preset veryfast -fflags +bitexact -f h264 \
  "$here/baseline_ntsc.h264"
ffprobe -v error -show_streams -of compact "$here/baseline_ntsc.h264" >"$here/baseline_ntsc.ffprobe"

#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Makes the sample data that scripts/demo.sh and the kelda tests use, with Debian's ffmpeg.
# Run from anywhere; writes next to this script. The outputs are committed, so this only needs
# to run again when the samples should change.
set -eu
cd "$(dirname "$0")"
ff="ffmpeg -hide_banner -loglevel error -y"

# H.264 High at level 3.1 with AAC-LC, 25 fps, a key frame every second.
$ff -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 4 -c:v libx264 -profile:v high -level 3.1 -preset veryfast -b:v 250k -g 25 -bf 2 \
  -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 -f flv camera.flv

# H.264 Main with MP3 audio, 30 fps, a picture size that needs cropping.
$ff -f lavfi -i "testsrc=size=426x240:rate=30" -f lavfi -i "sine=frequency=1000:sample_rate=22050" \
  -t 3 -c:v libx264 -profile:v main -preset veryfast -b:v 200k -g 60 \
  -pix_fmt yuv420p -c:a libmp3lame -b:a 48k -ac 1 -f flv screen_mp3.flv

# An AnnexB H.264 elementary stream, for kelda h264.
$ff -f lavfi -i "testsrc2=size=176x144:rate=15" -frames:v 3 -c:v libx264 -profile:v baseline \
  -f h264 clip.h264

# The onMetaData body of camera.flv as raw AMF0 values, for kelda amf0: the first tag starts
# after the 9-byte header and a 4-byte size; its body after the 11-byte tag header.
size=$(od -An -tu1 -j14 -N3 camera.flv | awk '{print $1 * 65536 + $2 * 256 + $3}')
dd if=camera.flv of=metadata.amf0 bs=1 skip=24 count="$size" 2>/dev/null

# Raw pictures and sound for kelda convert, overlay and resample.
$ff -f lavfi -i "testsrc2=size=160x120" -frames:v 1 -pix_fmt bgra -f rawvideo picture_160x120.argb
$ff -f lavfi -i "testsrc2=size=160x120" -frames:v 2 -pix_fmt yuv420p -f rawvideo frames_160x120.i420
$ff -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 0.5 -ac 2 -f s16le tone_44100_s16_stereo.pcm

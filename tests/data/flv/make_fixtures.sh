#!/bin/sh
# Makes the FLV fixtures of the FLV tests with Debian's ffmpeg (libx264, aac, libmp3lame, flv1,
# nellymoser, libspeex, ...), GStreamer's flvmux (gstreamer1.0-tools, gstreamer1.0-plugins-good)
# and rewrite_flv.py (python3), and stores next to each file what ffprobe reports for it
# (<name>.ffprobe: streams, format and packets in ffprobe's compact form, with CRC-32 hashes of
# the extradata and packet data; what ffprobe says when it cannot read the file).
#
#   make_fixtures.sh            re-make the committed fixtures in this folder
#   make_fixtures.sh bench OUT  make the ~10 MB benchmark file OUT (not committed)
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# Repeats a value n times, comma-separated (a constant quant matrix for x264).
matrix() {
  value=$1
  count=$2
  list=$value
  i=1
  while [ "$i" -lt "$count" ]; do
    list="$list,$value"
    i=$((i + 1))
  done
  echo "$list"
}

# fixture <name> <size> <rate> <duration> <audio args...> -- <video args...>
fixture() {
  name=$1 size=$2 rate=$3 duration=$4
  shift 4
  audio=""
  while [ "$1" != "--" ]; do
    audio="$audio $1"
    shift
  done
  shift
  # shellcheck disable=SC2086 # the audio arguments are meant to split
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$size:rate=$rate:duration=$duration" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$duration" \
    -map 0:v -map 1:a -threads 1 -c:v libx264 -g 12 "$@" $audio \
    -fflags +bitexact -f flv "$here/$name.flv"
  probe "$name"
}

probe() {
  ffprobe -v error -show_streams -show_format -show_packets -show_data_hash CRC32 \
    -of compact "$here/$1.flv" 2>&1 | sed "s|$here/||g" >"$here/$1.ffprobe" || true
}

# odd <name> <output options...>: 1 s of 160x120 25 fps pictures and a 440 Hz tone.
odd() {
  name=$1
  shift
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=160x120:rate=25:duration=1" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1" \
    -map 0:v -map 1:a -threads 1 -fflags +bitexact "$@"
  probe "$name"
}

if [ "${1:-}" = "bench" ]; then
  out=${2:?make_fixtures.sh bench OUTPUT}
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=20" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=20" \
    -c:v libx264 -preset veryfast -b:v 3800k -g 60 -c:a aac -b:a 128k -ac 2 \
    -fflags +bitexact -f flv "$out"
  exit 0
fi

# Baseline profile, width cropped (426 of 432), 25 fps, AAC 44.1 kHz stereo.
fixture baseline_426x240 426x240 25 1 -c:a aac -b:a 64k -ar 44100 -ac 2 -- \
  -profile:v baseline -preset veryfast -b:v 150k
# Main profile with B frames, height cropped (180 of 192), 29.97 fps, MP3 22.05 kHz mono.
fixture main_320x180 320x180 30000/1001 1 -c:a libmp3lame -b:a 32k -ar 22050 -ac 1 -- \
  -profile:v main -preset veryfast -crf 38
# High profile 1080p (1080 of 1088), 60 fps, AAC 48 kHz mono; a few frames only.
fixture high_1920x1080 1920x1080 60 0.2 -c:a aac -b:a 48k -ar 48000 -ac 1 -- \
  -profile:v high -preset veryfast -crf 45
# Interlaced (field pairs, 360 of 384 lines), 25 fps, AAC 22.05 kHz stereo.
fixture interlaced_640x360 640x360 25 1 -c:a aac -b:a 48k -ar 22050 -ac 2 -- \
  -profile:v high -preset veryfast -crf 38 -flags +ildct+ilme -x264-params interlaced=1:tff=1
# High 4:4:4 Predictive with custom quant matrices (both dimensions cropped), 24 fps, MP3.
fixture high444_350x200 350x200 24 1 -c:a libmp3lame -b:a 32k -ar 44100 -ac 2 -- \
  -pix_fmt yuv444p -preset veryfast -crf 38 -x264-params \
  "cqm4iy=$(matrix 17 16):cqm4ic=$(matrix 18 16):cqm4py=$(matrix 19 16):cqm4pc=$(matrix 20 16):cqm8i=$(matrix 21 64):cqm8p=$(matrix 22 64)"

# Files as other muxers and unusual options write them.
x264="-c:v libx264 -preset veryfast -g 12 -b:v 100k"
# Written to a pipe: onMetaData says duration 0 and filesize 0.
# shellcheck disable=SC2086 # the option lists are meant to split
odd pipe_duration0 $x264 -c:a aac -b:a 32k -ac 1 -f flv - >"$here/pipe_duration0.flv"
# No script tag at all.
# shellcheck disable=SC2086
odd no_metadata $x264 -c:a aac -b:a 32k -ac 1 -flvflags no_metadata -f flv "$here/no_metadata.flv"
# Sorenson H.263 with Nellymoser, PCM, A-law and Speex: codecs without a configuration record.
odd flv1_nellymoser -c:v flv1 -b:v 64k -c:a nellymoser -ar 16000 -ac 1 -f flv "$here/flv1_nellymoser.flv"
odd flv1_pcm -c:v flv1 -b:v 64k -c:a pcm_s16le -ar 11025 -ac 2 -t 0.5 -f flv "$here/flv1_pcm.flv"
odd flv1_alaw -c:v flv1 -b:v 64k -c:a pcm_alaw -ar 8000 -ac 1 -f flv "$here/flv1_alaw.flv"
odd flv1_speex -c:v flv1 -b:v 64k -c:a libspeex -ar 16000 -ac 1 -f flv "$here/flv1_speex.flv"
# H.264 and AAC LC at 22050 Hz, then with its sequence headers dropped and as explicitly
# signalled HE-AAC (44100 Hz output).
# shellcheck disable=SC2086
odd lc_22050 $x264 -c:a aac -b:a 32k -ar 22050 -ac 1 -f flv "$here/lc_22050.flv"
python3 "$here/rewrite_flv.py" "$here/lc_22050.flv" "$here/no_config.flv" no-config
probe no_config
python3 "$here/rewrite_flv.py" "$here/lc_22050.flv" "$here/he_aac.flv" he-aac
probe he_aac
rm "$here/lc_22050.flv" "$here/lc_22050.ffprobe"
# GStreamer's flvmux, streamable (no duration in onMetaData), MP3 only.
gst-launch-1.0 -q audiotestsrc num-buffers=40 samplesperbuffer=1152 ! audioconvert ! \
  audioresample ! audio/x-raw,rate=44100,channels=1 ! lamemp3enc target=bitrate bitrate=32 ! \
  mpegaudioparse ! flvmux streamable=true ! filesink location="$here/gst_mp3.flv"
probe gst_mp3

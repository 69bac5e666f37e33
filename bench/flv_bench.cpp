// SPDX-License-Identifier: BSD-3-Clause
// Demultiplexing one FLV file held in memory, tag by tag: FlvTagDemuxer (FLV tag headers read
// here, bodies handed over as a host does) against libavformat's FLV demuxer reading the same
// bytes through a memory AVIOContext in an av_read_frame loop. Both report the file's bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "rate_control/flv/flv_tag_demuxer.h"

namespace {

// The file is read on the first call, and later calls share the same bytes. A file that can't be
// opened gives an empty vector, which the callers catch with their size check.
const std::vector<char>& FlvFile() {
  static const std::vector<char> file = [] {
    std::ifstream in(FLV_BENCH_FILE, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return file;
}

uint32_t BigEndian(const char* bytes, int width) {
  uint32_t value = 0;
  // The cast to uint8_t keeps a char of 0x80 or more from being sign-extended over the higher
  // bytes. For example, the bytes 00 01 02 give 258.
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

// Returns the number of units the tags gave, so that nothing is optimised away.
int64_t DemuxAllTags(std::vector<char>& file, FlvTagDemuxer& demuxer, AacAvcCodecSample& sample) {
  int64_t units = 0;
  // Bytes 5 to 8 of the FLV header hold its length, and four bytes of previous tag size follow it.
  // With the usual length of 9 the first tag starts at 13, the minimum size the callers ask for.
  size_t at = BigEndian(&file[5], 4) + 4;
  while (at + 11 <= file.size()) {
    // The low five bits are the tag type; the upper bits hold flags.
    const int type = file[at] & 0x1F;
    const int size = static_cast<int>(BigEndian(&file[at + 1], 3));
    // A tag whose body is cut off by the end of the file is not handed over; the walk ends there.
    if (at + 11 + size > file.size()) break;
    char* body = &file[at + 11];
    sample.clear();
    if (type == 8) {
      // Audio goes to the AAC path first. Sound format 2 is MP3 in FLV, so a body refused there
      // with that codec is tried again as MP3.
      if (demuxer.audio_aac_demux(body, size, &sample) == -1 && sample.acodec == 2) {
        demuxer.audio_mp3_demux(body, size, &sample);
      }
    } else if (type == 9) {
      demuxer.video_avc_demux(body, size, &sample);
    } else if (type == 18) {
      demuxer.metadata_demux2(body, size);
    }
    units += sample.nb_sample_units;
    // Skips the 11-byte header, the body and the trailing tag size: a body of 100 bytes moves on
    // by 115.
    at += 11 + size + 4;
  }
  return units;
}

void BM_FlvTagDemuxer(benchmark::State& state) {
  // A private copy, because the demuxer takes mutable bodies. It is made once, before timing.
  std::vector<char> file = FlvFile();
  if (file.size() < 13) {
    state.SkipWithError("no benchmark file: build the flv_bench_data target");
    return;
  }
  for (auto _ : state) {
    // A new demuxer for each pass, so no codec state from the previous pass carries over.
    FlvTagDemuxer demuxer;
    AacAvcCodecSample sample;
    benchmark::DoNotOptimize(DemuxAllTags(file, demuxer, sample));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_FlvTagDemuxer)->Unit(benchmark::kMillisecond);

struct MemoryReader {
  const std::vector<char>* file;
  size_t pos;
};

int ReadPacket(void* opaque, uint8_t* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const size_t left = reader->file->size() - reader->pos;
  // The end must be reported as AVERROR_EOF, since libavformat does not take 0 as end of file.
  if (left == 0) return AVERROR_EOF;
  const size_t count = left < static_cast<size_t>(size) ? left : static_cast<size_t>(size);
  memcpy(buffer, reader->file->data() + reader->pos, count);
  reader->pos += count;
  return static_cast<int>(count);
}

// Returns the number of packets, or -1 when libavformat refuses the file.
int64_t ReadAllPackets(const std::vector<char>& file) {
  constexpr int kBufferSize = 1 << 16;
  MemoryReader reader{&file, 0};
  // Must come from av_malloc, because libavformat may free this buffer and put another in its
  // place. For the same reason the cleanup frees io->buffer and not this pointer.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
  AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &reader, ReadPacket, nullptr,
                                       nullptr);
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  int64_t packets = -1;
  if (avformat_open_input(&format, nullptr, av_find_input_format("flv"), nullptr) == 0) {
    packets = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
      ++packets;
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
  } else {
    // A failed avformat_open_input has already freed the context and set format to null, so this
    // call does nothing then.
    avformat_free_context(format);
  }
  // With a caller-supplied pb, closing the input leaves the AVIOContext alone, so it is freed here
  // on both paths, after the format context that used it.
  av_freep(&io->buffer);
  avio_context_free(&io);
  return packets;
}

void BM_LibavformatFlv(benchmark::State& state) {
  const std::vector<char>& file = FlvFile();
  if (file.size() < 13) {
    state.SkipWithError("no benchmark file: build the flv_bench_data target");
    return;
  }
  av_log_set_level(AV_LOG_QUIET);
  for (auto _ : state) {
    const int64_t packets = ReadAllPackets(file);
    if (packets < 0) {
      state.SkipWithError("libavformat refused the file");
      return;
    }
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_LibavformatFlv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

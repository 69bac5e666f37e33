// SPDX-License-Identifier: BSD-3-Clause
// kelda flv's tag walk, AnalyseFlvFile: the file read tag by tag, every body through the
// library's FlvTagDemuxer with logging on and the library's error lines taken after each tag,
// as the command does. On 1 M generated tags (camera.flv's metadata and sequence headers, then
// small AVC and AAC frames, about 25 MB) and on flv_bench's 10 MB file of real frames.
// `peak_rss_mb` is the process's peak resident memory after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/flv_analysis.h"
#include "files/flv_file.h"

namespace {

void AppendTag(std::string* out, int type, uint32_t timestamp, const std::string& body) {
  const uint32_t size = static_cast<uint32_t>(body.size());
  const uint32_t fields[] = {static_cast<uint32_t>(type), size >> 16, size >> 8, size,
                             timestamp >> 16, timestamp >> 8, timestamp, timestamp >> 24,
                             0, 0, 0};
  for (uint32_t field : fields) out->push_back(static_cast<char>(field & 0xFF));
  *out += body;
  const uint32_t tagSize = size + 11;
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(tagSize >> shift));
}

// The generated file, written once to the temporary folder and removed at exit.
class GeneratedFile {
 public:
  explicit GeneratedFile(int tags) {
    const char* folder = getenv("TMPDIR");
    mPath = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
            "/flv_walk_XXXXXX";
    const int fd = mkstemp(&mPath[0]);
    if (fd < 0) return;
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
      close(fd);
      return;
    }
    bool written = true;
    // Written in pieces, so that the peak memory is the walk's.
    std::string bytes("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13);
    const auto writeOut = [&bytes, &written, file] {
      written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && written;
      bytes.clear();
    };
    kelda_tool::FlvFileReader sample;
    kelda_tool::FlvHeader header;
    kelda_tool::FlvTag tag;
    std::string error;
    written = sample.Open(FLV_WALK_SAMPLE, &header, &error);
    for (int i = 0; written && i < 3 && sample.Next(&tag, &error); ++i) {
      AppendTag(&bytes, tag.type, tag.timestamp, std::string(tag.body.begin(), tag.body.end()));
    }
    const std::string key("\x17\x01\x00\x00\x00\x00\x00\x00\x05\x65\x88\x00\x00\x00", 14);
    const std::string inter("\x27\x01\x00\x00\x00\x00\x00\x00\x05\x41\x9a\x00\x00\x00", 14);
    const std::string audio("\xaf\x01\x21\x10\x04", 5);
    for (int i = 0; i < tags; ++i) {
      const uint32_t timestamp = static_cast<uint32_t>(i) * 20;
      if (i % 2 != 0) {
        AppendTag(&bytes, 8, timestamp, audio);
      } else {
        AppendTag(&bytes, 9, timestamp, i % 100 == 0 ? key : inter);
      }
      if (bytes.size() >= (1 << 20)) writeOut();
    }
    writeOut();
    mWritten = fclose(file) == 0 && written;
  }
  ~GeneratedFile() { remove(mPath.c_str()); }
  const char* Path() const { return mWritten ? mPath.c_str() : nullptr; }

 private:
  std::string mPath;
  bool mWritten = false;
};

void Walk(benchmark::State& state, const char* path) {
  if (path == nullptr) {
    state.SkipWithError("no input file");
    return;
  }
  int64_t tags = 0;
  for (auto _ : state) {
    kelda_tool::FlvReport report;
    if (!kelda_tool::AnalyseFlvFile(path, nullptr, nullptr, &report)) {
      state.SkipWithError("the input does not read as FLV");
      return;
    }
    tags = report.videoTags + report.audioTags + report.scriptTags;
    benchmark::DoNotOptimize(report.video.bitRate);
  }
  state.SetItemsProcessed(state.iterations() * tags);
  state.counters["tags"] = static_cast<double>(tags);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

void BM_KeldaFlvWalk_1MTags(benchmark::State& state) {
  static const GeneratedFile file(1000000);
  Walk(state, file.Path());
}
BENCHMARK(BM_KeldaFlvWalk_1MTags)->Unit(benchmark::kMillisecond);

void BM_KeldaFlvWalk_BenchFile(benchmark::State& state) {
  Walk(state, access(FLV_BENCH_FILE, R_OK) == 0 ? FLV_BENCH_FILE : nullptr);
}
BENCHMARK(BM_KeldaFlvWalk_BenchFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

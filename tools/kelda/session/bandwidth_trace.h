// SPDX-License-Identifier: BSD-3-Clause
// The bandwidth a simulated link offers over time: a built-in scenario or a CSV trace.
#ifndef KELDA_TOOL_BANDWIDTH_TRACE_H
#define KELDA_TOOL_BANDWIDTH_TRACE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace kelda_tool {

class BandwidthTrace {
 public:
  // The most a CSV trace may hold, and its longest line: a day at the simulation's 10 ms
  // steps fits, a device or a file without line ends is refused as soon as they are passed.
  static constexpr uint64_t kMaxCsvBytes = uint64_t{256} << 20;
  static constexpr size_t kMaxCsvLineBytes = 4096;

  // The built-in scenarios, relative to the encoder's start bit rate, over `durationS`:
  //   step-down: 1.25x start, a drop to a third of that from 30% to 60% of the run, recovery;
  //   ramp:      a slow linear ramp from 1.25x down to 0.3x start at half time and back up;
  //   flap:      a link that flips between 1.25x and 0.4x start every 5 seconds;
  //   random:    from 1.25x start, a random walk of rates between 0.2x and 1.5x start, each
  //              held for 1 to 20 seconds; the same `seed` gives the same walk;
  //   outage:    1.25x start, falling to start/30 (50 kbit/s from 1500) for 3 s every 30 s;
  //   cellular:  a measured uplink's manner: a rate between 0.3x and 1.5x start that changes
  //              every 0.2 to 3 s, and an outage to start/30 of 0.5 to 4 s every 15 to 60 s;
  //              the same `seed` gives the same link.
  // Returns false with `error` set for an unknown name.
  static bool FromScenario(const std::string& name, double startKbps, double durationS,
                           BandwidthTrace* trace, std::string* error, uint64_t seed = 1);
  // Lines "seconds,kbps" in increasing time order; blank lines, lines starting with '#' and a
  // first line of two non-numbers (a header) are skipped, a CR before the line end is
  // ignored. The rate holds until the next line's time. Returns false with `error` naming the
  // first bad line (its number, and at most 80 characters of it) and what is wrong with it,
  // or the bound that the file or a line passes.
  static bool FromCsvFile(const std::string& path, BandwidthTrace* trace, std::string* error);
  // A link of one rate throughout.
  static BandwidthTrace Constant(double kbps);

  // The bandwidth in kbit/s at `seconds` (linear between points for ramps, steps otherwise).
  double KbpsAt(double seconds) const;
  // The least bandwidth in kbit/s over [fromS, toS].
  double MinKbps(double fromS, double toS) const;
  // Time of the last point, in seconds.
  double EndSeconds() const;

  // Reads KbpsAt at times that move forward, passing each point once, so a run costs the trace
  // once plus its readings; a time before the previous one is found again by a search. The
  // trace must outlive it.
  class Cursor {
   public:
    explicit Cursor(const BandwidthTrace& trace) : mTrace(&trace) {}
    double KbpsAt(double seconds);

   private:
    const BandwidthTrace* mTrace;
    size_t mNext = 0;  // the first point after the time read last
  };

  // Reads MinKbps over windows whose ends move forward, each point entering and leaving the
  // window once; a window that moves back starts again. The trace must outlive it.
  class WindowMinimum {
   public:
    explicit WindowMinimum(const BandwidthTrace& trace);
    double MinKbps(double fromS, double toS);

   private:
    const BandwidthTrace* mTrace;
    Cursor mFrom;
    Cursor mTo;
    std::deque<size_t> mCandidates;  // points in the window that may be its least, least first
    size_t mEntered = 0;             // the points before it have entered the window
    double mFromS;
    double mToS;
  };

 private:
  struct Point {
    double seconds;
    double kbps;
  };
  static std::vector<Point> RandomWalk(double startKbps, double durationS, uint64_t seed);
  static std::vector<Point> Outages(double startKbps, double durationS);
  static std::vector<Point> Cellular(double startKbps, double durationS, uint64_t seed);
  // The index of the first point after `seconds` (the size when there is none).
  size_t PointAfter(double seconds) const;
  // The bandwidth at `seconds`, given PointAfter(seconds).
  double KbpsBefore(size_t next, double seconds) const;

  std::vector<Point> mPoints;
  bool mInterpolate = false;
};

}  // namespace kelda_tool

#endif  // KELDA_TOOL_BANDWIDTH_TRACE_H

// SPDX-License-Identifier: BSD-3-Clause
#include "session/bandwidth_trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "files/bounded_input.h"

namespace kelda_tool {

namespace {

// Builds a link's bandwidth over time as a list of points and answers what the rate is at a time
// or at its lowest in a window. A scenario or a CSV file fills the list, and the lookups depend on
// its times strictly increasing. A lookup finds the first point after the wanted time and takes
// the rate from the point before it, blended with the next one for ramps. Cursor and WindowMinimum
// give the same answers for times that move forward, remembering their place instead of searching
// again.
constexpr double kHighShare = 1.25;
constexpr double kFlapPeriodS = 5.0;
// For a start rate of 1000 kbps the walk stays between 200 and 1500.
constexpr double kRandomLowShare = 0.2;
constexpr double kRandomHighShare = 1.5;
constexpr double kRandomMinDwellS = 1.0;
constexpr double kRandomMaxDwellS = 20.0;
constexpr double kRandomMaxLogStep = 0.7;  // a step changes the rate by up to 2x either way
constexpr double kOutageShare = 1.0 / 30;
constexpr double kOutagePeriodS = 30.0;
constexpr double kOutageS = 3.0;
constexpr double kCellularLowShare = 0.3;
constexpr double kCellularMinDwellS = 0.2;
constexpr double kCellularMaxDwellS = 3.0;
// Added to the logarithm of the rate: e^0.5 is about 1.65, so one step changes the rate by at most
// that factor either way.
constexpr double kCellularMaxLogStep = 0.5;
constexpr double kCellularMinOutageS = 0.5;
constexpr double kCellularMaxOutageS = 4.0;
constexpr double kCellularMinBetweenOutagesS = 15.0;
constexpr double kCellularMaxBetweenOutagesS = 60.0;
constexpr size_t kQuotedLineCharacters = 80;

// Uniform in [low, high) from the engine's bits alone: the standard distributions may differ
// between standard libraries, the engine does not.
double Uniform(std::mt19937_64& engine, double low, double high) {
  // Dropping 11 of the 64 bits leaves 53, which a double holds exactly; scaling by 2^-53 gives a
  // fraction below 1. A fraction of 0.5 between 1 and 20 gives 10.5.
  return low + (high - low) * static_cast<double>(engine() >> 11) * 0x1.0p-53;
}

// Takes the whole text or nothing: " 12.5 " passes, "12x" and an empty field fail. `value` may be
// overwritten even on failure.
bool ParseNumber(const std::string& text, double* value) {
  const char* begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it, so an old error would make a good
  // number fail.
  errno = 0;
  *value = strtod(begin, &end);
  // Refuses text without digits, out-of-range numbers such as 1e999, and the words "inf" and
  // "nan", which strtod accepts.
  if (end == begin || errno != 0 || !std::isfinite(*value)) return false;
  while (*end == ' ' || *end == '\t' || *end == '\r') ++end;
  return *end == '\0';
}

}  // namespace

// Expects a positive start rate. The old points go first, so an unknown name leaves the trace
// empty.
bool BandwidthTrace::FromScenario(const std::string& name, double startKbps, double durationS,
                                  BandwidthTrace* trace, std::string* error, uint64_t seed) {
  const double high = startKbps * kHighShare;
  trace->mPoints.clear();
  // Reset because the caller's trace may have held a ramp before.
  trace->mInterpolate = false;
  if (name == "step-down") {
    // With a start of 1200 kbps over 100 s: 1500 from 0 s, 500 from 30 s, 1500 again from 60 s.
    trace->mPoints = {{0, high}, {durationS * 0.3, high / 3}, {durationS * 0.6, high}};
  } else if (name == "ramp") {
    trace->mInterpolate = true;
    trace->mPoints = {{0, high}, {durationS / 2, startKbps * 0.3}, {durationS, high}};
  } else if (name == "flap") {
    bool low = false;
    // The rate flips after each point is stored: a 12 s run gets points at 0, 5 and 10 s, high,
    // low, high.
    for (double t = 0; t < durationS; t += kFlapPeriodS, low = !low) {
      trace->mPoints.push_back({t, low ? startKbps * 0.4 : high});
    }
  } else if (name == "random") {
    trace->mPoints = RandomWalk(startKbps, durationS, seed);
  } else if (name == "outage") {
    trace->mPoints = Outages(startKbps, durationS);
  } else if (name == "cellular") {
    trace->mPoints = Cellular(startKbps, durationS, seed);
  } else {
    *error = "unknown scenario '" + name + "' (step-down, ramp, flap, random, outage or cellular)";
    return false;
  }
  return true;
}

std::vector<BandwidthTrace::Point> BandwidthTrace::RandomWalk(double startKbps, double durationS,
                                                             uint64_t seed) {
  // Each pass draws the rate step first and the holding time second. Changing the number or order
  // of draws changes the link that a seed stands for.
  std::mt19937_64 engine(seed);
  // On a log scale equal steps up and down are equal factors, so the walk does not favour one
  // direction.
  const double low = std::log(startKbps * kRandomLowShare);
  const double high = std::log(startKbps * kRandomHighShare);
  std::vector<Point> points;
  double level = std::log(startKbps * kHighShare);  // the walk runs on the log of the rate
  for (double t = 0; t < durationS; t += Uniform(engine, kRandomMinDwellS, kRandomMaxDwellS)) {
    points.push_back({t, std::exp(level)});
    level += Uniform(engine, -kRandomMaxLogStep, kRandomMaxLogStep);
    // With a start of 1000 the upper bound is ln 1500, about 7.31; a level of 7.5 folds back to
    // about 7.13, or 1244 kbps. The bounds lie about 2.0 apart and a step is at most 0.7, so one
    // fold cannot cross the other bound.
    if (level > high) level = 2 * high - level;  // reflected at the bounds
    if (level < low) level = 2 * low - level;
  }
  return points;
}

std::vector<BandwidthTrace::Point> BandwidthTrace::Outages(double startKbps, double durationS) {
  std::vector<Point> points;
  for (double t = 0; t < durationS; t += kOutagePeriodS) {
    points.push_back({t, startKbps * kHighShare});
    // The outage fills the end of each period: points fall at 0, 27, 30 and 57 s for a 60 s run.
    // The last one may lie past the run's end.
    points.push_back({t + kOutagePeriodS - kOutageS, startKbps * kOutageShare});
  }
  return points;
}

std::vector<BandwidthTrace::Point> BandwidthTrace::Cellular(double startKbps, double durationS,
                                                           uint64_t seed) {
  std::mt19937_64 engine(seed);
  const double low = std::log(startKbps * kCellularLowShare);
  const double high = std::log(startKbps * kRandomHighShare);
  std::vector<Point> points;
  double level = std::log(startKbps * kHighShare);
  double nextOutage = Uniform(engine, kCellularMinBetweenOutagesS, kCellularMaxBetweenOutagesS);
  // The header has no increment because each branch moves `t` on by its own draw.
  for (double t = 0; t < durationS;) {
    // Tested only when a rate's holding time is over, so an outage can start late: one due at 20
    // s, with a rate held from 19.5 to 22 s, starts at 22 s.
    if (t >= nextOutage) {
      points.push_back({t, startKbps * kOutageShare});
      t += Uniform(engine, kCellularMinOutageS, kCellularMaxOutageS);
      // Counted from the outage's end, so two outages are at least 15 s apart.
      nextOutage = t + Uniform(engine, kCellularMinBetweenOutagesS, kCellularMaxBetweenOutagesS);
      // Skips the walk's step: `level` is kept through the outage and the link comes back at the
      // rate the walk had reached.
      continue;
    }
    points.push_back({t, std::exp(level)});
    level += Uniform(engine, -kCellularMaxLogStep, kCellularMaxLogStep);
    if (level > high) level = 2 * high - level;
    if (level < low) level = 2 * low - level;
    t += Uniform(engine, kCellularMinDwellS, kCellularMaxDwellS);
  }
  return points;
}

bool BandwidthTrace::FromCsvFile(const std::string& path, BandwidthTrace* trace,
                                 std::string* error) {
  BoundedInput input(kMaxCsvBytes, "kelda push-sim --trace");
  if (!input.OpenFile(path, error)) {
    *error = "cannot open trace " + path;
    return false;
  }
  // Cleared only after the file has opened, so a failed open leaves the trace as it was. A bad
  // line further on leaves the points read so far, so use the trace only on success.
  trace->mPoints.clear();
  trace->mInterpolate = false;
  LineReader lines(&input, kMaxCsvLineBytes);
  bool firstLine = true;
  for (std::string line; lines.Next(&line, error);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank test comes first and also shields line[0] from an empty line. A '#' counts only in
    // the first column.
    if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') continue;
    // Splits at the first comma only, so "1,2,3" fails on its second field, "2,3".
    const size_t comma = line.find(',');
    Point point{};
    const bool secondsParsed =
        comma != std::string::npos && ParseNumber(line.substr(0, comma), &point.seconds);
    const bool kbpsParsed =
        comma != std::string::npos && ParseNumber(line.substr(comma + 1), &point.kbps);
    // A header names the columns: neither of them is a number.
    const bool header = firstLine && comma != std::string::npos && !secondsParsed && !kbpsParsed;
    firstLine = false;
    if (header) continue;
    const std::string where = path + ":" + std::to_string(lines.LineNumber()) + ": ";
    if (!secondsParsed || !kbpsParsed) {
      const std::string quoted = QuotedExcerpt(line, kQuotedLineCharacters);
      *error = where + (comma == std::string::npos
                            ? "no comma in " + quoted
                            : std::string(secondsParsed ? "the bandwidth" : "the time") +
                                  " is not a number in " + quoted) +
               " (lines are 'seconds,kbps', e.g. '12.5,800')";
      return false;
    }
    // Zero is allowed for both: a trace may start at 0 s and a link may stand still.
    if (point.seconds < 0 || point.kbps < 0) {
      *error = where + "time and bandwidth must not be negative";
      return false;
    }
    // Equal times are refused too: the binary search needs sorted points, and interpolation
    // divides by the gap between two of them.
    if (!trace->mPoints.empty() && point.seconds <= trace->mPoints.back().seconds) {
      *error = where + "times must increase";
      return false;
    }
    trace->mPoints.push_back(point);
  }
  // The loop ends alike at the end of input and on a read error; only the text in `error` tells
  // them apart, so it must be empty on entry.
  if (!error->empty()) return false;
  // A file of only comments, blanks or a header gets here.
  if (trace->mPoints.empty()) {
    *error = path + ": the trace holds no points";
    return false;
  }
  return true;
}

BandwidthTrace BandwidthTrace::Constant(double kbps) {
  BandwidthTrace trace;
  trace.mPoints = {{0, kbps}};
  return trace;
}

// A point counts from its own time on: with points at 0, 30 and 60 s, 29.9 gives index 1 and 30
// gives 2.
size_t BandwidthTrace::PointAfter(double seconds) const {
  return static_cast<size_t>(
      std::upper_bound(mPoints.begin(), mPoints.end(), seconds,
                       [](double time, const Point& point) { return time < point.seconds; }) -
      mPoints.begin());
}

// `next` must belong to `seconds`, since the point before it is taken as the one in force. Times
// before the first point get the first rate, and an empty trace gives 0.
double BandwidthTrace::KbpsBefore(size_t next, double seconds) const {
  if (mPoints.empty()) return 0;
  if (next == 0) return mPoints.front().kbps;
  const Point& before = mPoints[next - 1];
  // The last point's rate holds for good; this test also keeps the read of mPoints[next] below in
  // range.
  if (!mInterpolate || next == mPoints.size()) return before.kbps;
  const Point& after = mPoints[next];
  // On a ramp from 1250 at 0 s to 300 at 50 s, 25 s is a share of 0.5 and gives 775 kbps.
  const double share = (seconds - before.seconds) / (after.seconds - before.seconds);
  return before.kbps + share * (after.kbps - before.kbps);
}

double BandwidthTrace::KbpsAt(double seconds) const {
  return KbpsBefore(PointAfter(seconds), seconds);
}

double BandwidthTrace::MinKbps(double fromS, double toS) const {
  // Steps and straight ramps take their least value at the ends or at a point.
  double least = std::min(KbpsAt(fromS), KbpsAt(toS));
  // Looks inside the window, where both ends may miss a dip: with 1500 from 0 s, 500 from 30 s and
  // 1500 from 60 s, the window 20 to 70 s reads 1500 at each end, but the point at 30 s gives 500.
  for (size_t point = PointAfter(fromS); point < mPoints.size() && mPoints[point].seconds <= toS;
       ++point) {
    least = std::min(least, mPoints[point].kbps);
  }
  return least;
}

double BandwidthTrace::EndSeconds() const { return mPoints.empty() ? 0 : mPoints.back().seconds; }

double BandwidthTrace::Cursor::KbpsAt(double seconds) {
  const std::vector<Point>& points = mTrace->mPoints;
  // Searches only when the time falls before the point in force; a smaller step back needs no
  // move.
  if (mNext > 0 && points[mNext - 1].seconds > seconds) mNext = mTrace->PointAfter(seconds);
  while (mNext < points.size() && points[mNext].seconds <= seconds) ++mNext;
  return mTrace->KbpsBefore(mNext, seconds);
}

// Minus infinity keeps the first window from looking like a move back, so its points are taken in
// from the start of the trace.
BandwidthTrace::WindowMinimum::WindowMinimum(const BandwidthTrace& trace)
    : mTrace(&trace),
      mFrom(trace),
      mTo(trace),
      mFromS(-std::numeric_limits<double>::infinity()),
      mToS(-std::numeric_limits<double>::infinity()) {}

// Keeps a queue of point indices whose times and rates both rise from front to back, so the front
// is the least point inside the window.
double BandwidthTrace::WindowMinimum::MinKbps(double fromS, double toS) {
  const std::vector<Point>& points = mTrace->mPoints;
  // Points already dropped may matter again when either end moves back, so the queue is rebuilt
  // from the new start. The two cursors find their own way back.
  if (fromS < mFromS || toS < mToS) {
    mCandidates.clear();
    mEntered = mTrace->PointAfter(fromS);
  }
  mFromS = fromS;
  mToS = toS;
  for (; mEntered < points.size() && points[mEntered].seconds <= toS; ++mEntered) {
    // Such a point lies at or before the window's start, and the reading at `fromS` below covers
    // whatever rate applies there.
    if (points[mEntered].seconds <= fromS) continue;  // the window passed it at one go
    // A point that is no less than a later one can no longer be the least.
    while (!mCandidates.empty() && points[mCandidates.back()].kbps >= points[mEntered].kbps) {
      mCandidates.pop_back();
    }
    // Rates 900, 400, 700 entering in turn leave 400 and 700: the 400 outlasts the 900, while the
    // 700 becomes the least once the 400 has left.
    mCandidates.push_back(mEntered);
  }
  // Times rise along the queue, so expired points are all at the front.
  while (!mCandidates.empty() && points[mCandidates.front()].seconds <= fromS) {
    mCandidates.pop_front();
  }
  // The ends are read apart from the queue because the rate at an end may come from a point
  // outside the window or from the middle of a ramp.
  const double least = std::min(mFrom.KbpsAt(fromS), mTo.KbpsAt(toS));
  return mCandidates.empty() ? least : std::min(least, points[mCandidates.front()].kbps);
}

}  // namespace kelda_tool

// SPDX-License-Identifier: BSD-3-Clause
#include "session/svg_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace kelda_tool {

namespace {

// Draws two kinds of chart as complete SVG documents held in a string: a push simulation and a
// play session. Each renderer first walks its seconds for the largest values, turns those into
// round axes with NiceAxis, and builds two Scale objects that share the time axis but differ in
// height units. It then appends text in paint order: background, grid and labels, axis lines,
// curves, marks under the axis, legend and the closing tag. Nothing is kept between calls, and the
// helpers share only the layout constants below.
constexpr double kWidth = 960;
constexpr double kHeight = 420;
// The margins leave a plot area of 820 by 330 units: x runs from 70 to 890 and y from 40 (top) to
// 370 (the time axis). Tick labels, units, marks and the legend have to fit in the margins.
constexpr double kLeft = 70;
constexpr double kRight = 70;
constexpr double kTop = 40;
constexpr double kBottom = 50;

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. The bytes of multi-byte UTF-8 characters never equal one of the four ASCII cases and pass
// through unchanged.
std::string Escape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// One decimal is a tenth of a drawing unit, which keeps long point lists compact.
std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// A tick step of 1, 2 or 5 times a power of ten that divides `range` into at most `ticks`.
double NiceStep(double range, int ticks) {
  // Needs `range` and `ticks` above zero, since the logarithm below has no finite value otherwise;
  // NiceAxis sees to the range. For 2600 over 6 ticks, raw is 433.3 and power 100; 100 and 200 are
  // too small, so the step is 500.
  const double raw = range / ticks;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
    if (factor * power >= raw) return factor * power;
  }
  // Reached only if rounding in log10 or pow leaves ten times the power a hair below raw.
  return 10 * power;
}

// A round axis end at or above `value`, and its step.
struct Axis {
  double step;
  double end;
};

// A maximum of 2600 with 6 ticks gives step 500 and end 3000, as 5.2 steps round up to 6. The
// result's end is above zero for an empty or all-zero series too, which Scale relies on when it
// divides by it.
Axis NiceAxis(double value, int ticks) {
  // With nothing to show the axis runs from 0 to 1 in steps of 0.2.
  const double range = value > 0 ? value : 1;
  const double step = NiceStep(range, ticks);
  // The small subtraction keeps a maximum that is already a whole number of steps from gaining an
  // extra step through rounding error in the division.
  return {step, std::ceil(range / step - 1e-9) * step};
}

// "250", "1.5k", "12M", "0.25": short enough for the margin whatever the size; one unit for
// every tick of an axis that ends at `axisEnd`.
std::string TickLabel(double value, double axisEnd) {
  char text[32];
  // The unit follows the axis end, not the value: on an axis to 12000 the tick at 2000 reads 2k
  // and the first reads 0k, while on an axis to 8000 it reads 2000.
  const double magnitude = std::fabs(axisEnd);
  if (magnitude >= 1e6) {
    snprintf(text, sizeof(text), "%gM", value / 1e6);
  } else if (magnitude >= 1e4) {
    snprintf(text, sizeof(text), "%gk", value / 1e3);
  } else {
    // %g prints six significant digits without trailing zeros, so the tiny error left by adding up
    // steps such as 0.1 does not show in the label.
    snprintf(text, sizeof(text), "%g", value);
  }
  return text;
}

// Maps data values to drawing coordinates; both maxima must be above zero. With maxX 120, second
// 60 lands at 70 + 0.5 * 820 = 480. SVG's y grows downwards, so value 0 lies at 370 and maxY at
// 40.
struct Scale {
  double maxX;
  double maxY;
  double X(double x) const { return kLeft + x / maxX * (kWidth - kLeft - kRight); }
  double Y(double y) const { return kHeight - kBottom - y / maxY * (kHeight - kTop - kBottom); }
};

// Below this many points each one gets a dot, so a short run is not an empty chart.
constexpr size_t kDottedPoints = 30;

// A line through the seconds whose value is not negative (a negative value is no value).
template <typename Second, typename Value>
std::string Polyline(const std::vector<Second>& seconds, const Scale& scale, Value value,
                     const char* colour, const char* extra, const char* width = "2") {
  std::ostringstream svg;
  // `extra` goes in as raw attributes, so it must be well-formed; the callers pass literals.
  svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << width
      << "\" " << extra << " points=\"";
  for (const Second& second : seconds) {
    // A skipped second leaves no break: the line joins its neighbours directly.
    if (value(second) < 0) continue;
    svg << Number(scale.X(second.second)) << ',' << Number(scale.Y(value(second))) << ' ';
  }
  svg << "\"/>\n";
  // A polyline with one point has no segment to draw, so the dots are what makes such a series
  // visible. The count is of all seconds, including those skipped for a negative value.
  if (seconds.size() < kDottedPoints) {
    svg << "<g fill=\"" << colour << "\">";
    for (const Second& second : seconds) {
      if (value(second) < 0) continue;
      svg << "<circle cx=\"" << Number(scale.X(second.second)) << "\" cy=\""
          << Number(scale.Y(value(second))) << "\" r=\"3\"/>";
    }
    svg << "</g>\n";
  }
  return svg.str();
}

// Grid lines and labels of the rate axis (left), the delay axis (right) and the time axis.
std::string Ticks(const Axis& rateAxis, const Scale& rate, const Axis& delayAxis,
                  const Scale& delay, const Axis& timeAxis) {
  const double x0 = kLeft, x1 = kWidth - kRight, y0 = kHeight - kBottom;
  std::ostringstream svg;
  svg << "<g stroke=\"#ddd\">";
  // Starts one step up because Frame draws the line at zero. The tolerance on the end keeps the
  // last tick when repeated addition overshoots by a rounding error.
  for (double v = rateAxis.step; v <= rateAxis.end + 1e-9; v += rateAxis.step) {
    svg << "<line x1=\"" << x0 << "\" y1=\"" << Number(rate.Y(v)) << "\" x2=\"" << x1
        << "\" y2=\"" << Number(rate.Y(v)) << "\"/>";
  }
  svg << "</g>\n<g text-anchor=\"end\">";
  for (double v = 0; v <= rateAxis.end + 1e-9; v += rateAxis.step) {
    // A text's y is its baseline; 4 units lower centres the digits on the grid line.
    svg << "<text x=\"" << x0 - 6 << "\" y=\"" << Number(rate.Y(v) + 4) << "\">"
        << TickLabel(v, rateAxis.end) << "</text>";
  }
  svg << "</g>\n<g fill=\"#c0392b\">";
  // The right axis gets labels but no grid, since its steps need not meet the left axis's: a
  // maximum of 300 gives six steps of 50, one of 2500 kbit/s five steps of 500.
  for (double v = 0; v <= delayAxis.end + 1e-9; v += delayAxis.step) {
    svg << "<text x=\"" << x1 + 6 << "\" y=\"" << Number(delay.Y(v) + 4) << "\">"
        << TickLabel(v, delayAxis.end) << "</text>";
  }
  svg << "</g>\n<g text-anchor=\"middle\">";
  for (double t = 0; t <= timeAxis.end + 1e-9; t += timeAxis.step) {
    // Either scale would give the same x, as the renderers build both with the time axis's end.
    svg << "<line x1=\"" << Number(rate.X(t)) << "\" y1=\"" << y0 << "\" x2=\""
        << Number(rate.X(t)) << "\" y2=\"" << y0 + 4 << "\" stroke=\"#444\"/><text x=\""
        << Number(rate.X(t)) << "\" y=\"" << y0 + 17 << "\">" << TickLabel(t, timeAxis.end) << "</text>";
  }
  svg << "</g>\n";
  return svg.str();
}

// The document's start: size, background and title.
std::string Header(const std::string& title) {
  std::ostringstream svg;
  // Leaves the svg element open; each renderer must end with its closing tag. The white rectangle
  // comes first because later elements paint over earlier ones.
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
      << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"15\">" << Escape(title) << "</text>\n";
  return svg.str();
}

// The axis lines and the units of the left, right and time axes.
std::string Frame(const char* leftUnit, const char* rightUnit) {
  const double x0 = kLeft, x1 = kWidth - kRight, y0 = kHeight - kBottom, y1 = kTop;
  std::ostringstream svg;
  svg << "<g stroke=\"#444\"><line x1=\"" << x0 << "\" y1=\"" << y0 << "\" x2=\"" << x1
      << "\" y2=\"" << y0 << "\"/><line x1=\"" << x0 << "\" y1=\"" << y0 << "\" x2=\"" << x0
      << "\" y2=\"" << y1 << "\"/><line x1=\"" << x1 << "\" y1=\"" << y0 << "\" x2=\"" << x1
      << "\" y2=\"" << y1 << "\"/></g>\n"
      << "<text x=\"" << x0 - 6 << "\" y=\"" << y1 - 10 << "\" text-anchor=\"end\">" << leftUnit
      << "</text>\n"
      << "<text x=\"" << x1 + 6 << "\" y=\"" << y1 - 10 << "\" fill=\"#c0392b\">" << rightUnit
      << "</text>\n"
      << "<text x=\"" << x1 << "\" y=\"" << y0 + 32 << "\" text-anchor=\"end\">seconds</text>\n";
  return svg.str();
}

// A legend entry at `x`: a short line in the series' style and its name.
std::string LegendLine(double x, const char* colour, const char* extra, const char* name) {
  // The baseline of the legend row; the sample line sits 4 units higher, level with the middle of
  // the letters. `name` is written without Escape, so it must hold no markup characters.
  const double ly = kHeight - 12;
  std::ostringstream svg;
  svg << "<line x1=\"" << x << "\" y1=\"" << ly - 4 << "\" x2=\"" << x + 24 << "\" y2=\""
      << ly - 4 << "\" stroke=\"" << colour << "\" stroke-width=\"2\" " << extra
      << "/><text x=\"" << x + 30 << "\" y=\"" << ly << "\">" << name << "</text>";
  return svg.str();
}

}  // namespace

std::string RenderPushSimSvg(const std::vector<PushSimSecond>& seconds, double durationS,
                             const std::string& title, const std::vector<double>* oracleKbps) {
  double maxKbps = 0;
  double maxDelay = 0;
  // Starting from the duration keeps the full time axis when the seconds end early; a later second
  // still widens it.
  double maxSecond = durationS;
  bool viewer = false;
  for (const PushSimSecond& second : seconds) {
    maxKbps = std::max({maxKbps, second.bandwidthKbps, second.bitrateKbps});
    // A viewer delay of -1 cannot lower the maximum, which starts at 0.
    maxDelay = std::max({maxDelay, static_cast<double>(second.queueDelayMs),
                         second.viewerDelayMs});
    // One second with a viewer value is enough to bring in the viewer's curve and legend entry.
    viewer = viewer || second.viewerDelayMs >= 0;
    maxSecond = std::max(maxSecond, static_cast<double>(second.second));
  }
  if (oracleKbps != nullptr) {
    // The oracle shares the rate axis, so its peak must count or its line could leave the plot.
    for (double kbps : *oracleKbps) maxKbps = std::max(maxKbps, kbps);
  }
  const Axis rateAxis = NiceAxis(maxKbps, 6);
  const Axis delayAxis = NiceAxis(maxDelay, 6);
  const Axis timeAxis = NiceAxis(maxSecond, 10);
  const Scale rate{timeAxis.end, rateAxis.end};
  const Scale delay{timeAxis.end, delayAxis.end};

  std::ostringstream svg;
  svg << Header(title) << Ticks(rateAxis, rate, delayAxis, delay, timeAxis)
      << Frame("kbit/s", "delay ms");
  const double y0 = kHeight - kBottom;

  svg << Polyline(seconds, rate, [](const PushSimSecond& s) { return s.bandwidthKbps; },
                  "#7f8c8d", "stroke-dasharray=\"6 3\"")
      << Polyline(seconds, rate, [](const PushSimSecond& s) { return s.bitrateKbps; },
                  "#2471a3", "")
      << Polyline(seconds, delay,
                  [](const PushSimSecond& s) { return static_cast<double>(s.queueDelayMs); },
                  "#c0392b", "stroke-opacity=\"0.7\"");
  if (oracleKbps != nullptr) {
    // The oracle ran the same seconds, from the first.
    svg << Polyline(seconds, rate,
                    [oracleKbps](const PushSimSecond& s) {
                      // Seconds count from 1 and the vector from 0. A second of 0 would turn into
                      // a huge unsigned index, which the bounds check catches; out of range yields
                      // 0, which Polyline draws at the bottom, not as a gap.
                      const size_t index = static_cast<size_t>(s.second - 1);
                      return index < oracleKbps->size() ? (*oracleKbps)[index] : 0.0;
                    },
                    "#27ae60", "class=\"oracle\"", "1");
  }
  if (viewer) {
    svg << Polyline(seconds, delay, [](const PushSimSecond& s) { return s.viewerDelayMs; },
                    "#8e44ad", "stroke-opacity=\"0.7\" stroke-dasharray=\"2 2\"");
  }
  // Drops: a tick under the axis for every second that lost frames.
  svg << "<g fill=\"#e67e22\">";
  for (const PushSimSecond& second : seconds) {
    int dropped = 0;
    for (int count : second.dropped) dropped += count;
    if (dropped > 0) {
      // Moving left by half the width of 3 centres the mark on its second. Viewers commonly show
      // the title child as a tooltip.
      svg << "<rect x=\"" << Number(rate.X(second.second) - 1.5) << "\" y=\"" << y0 + 3
          << "\" width=\"3\" height=\"8\"><title>" << second.second << " s: " << dropped
          << " frames dropped</title></rect>";
    }
  }
  svg << "</g>\n";
  // Legend.
  const double ly = kHeight - 12;
  // Colours and dashes repeat those given to Polyline above; change both together.
  svg << "<g><line x1=\"" << kLeft << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 24
      << "\" y2=\"" << ly - 4 << "\" stroke=\"#7f8c8d\" stroke-width=\"2\" "
      << "stroke-dasharray=\"6 3\"/><text x=\"" << kLeft + 30 << "\" y=\"" << ly
      << "\">bandwidth</text>"
      << "<line x1=\"" << kLeft + 120 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 144
      << "\" y2=\"" << ly - 4 << "\" stroke=\"#2471a3\" stroke-width=\"2\"/><text x=\""
      << kLeft + 150 << "\" y=\"" << ly << "\">bit rate</text>"
      << "<line x1=\"" << kLeft + 230 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 254
      << "\" y2=\"" << ly - 4 << "\" stroke=\"#c0392b\" stroke-width=\"2\"/><text x=\""
      << kLeft + 260 << "\" y=\"" << ly << "\">queue delay</text>"
      << "<rect x=\"" << kLeft + 360 << "\" y=\"" << ly - 8 << "\" width=\"3\" height=\"8\" "
      << "fill=\"#e67e22\"/><text x=\"" << kLeft + 370 << "\" y=\"" << ly
      << "\">frames dropped</text></g>\n";
  // The optional entries have fixed places, viewer at 480 and oracle at 610 from the left margin,
  // so one missing does not shift the other.
  if (oracleKbps != nullptr) {
    svg << "<g><line x1=\"" << kLeft + 610 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 634
        << "\" y2=\"" << ly - 4 << "\" stroke=\"#27ae60\" stroke-width=\"1\"/><text x=\""
        << kLeft + 640 << "\" y=\"" << ly << "\">oracle's bit rate</text></g>\n";
  }
  if (viewer) {
    svg << "<g><line x1=\"" << kLeft + 480 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 504
        << "\" y2=\"" << ly - 4 << "\" stroke=\"#8e44ad\" stroke-width=\"2\" "
        << "stroke-dasharray=\"2 2\"/><text x=\"" << kLeft + 510 << "\" y=\"" << ly
        << "\">viewer delay</text></g>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

std::string RenderPlaySvg(const std::vector<PlayChartSecond>& seconds, double durationS,
                          const std::string& title) {
  double maxKbps = 0;
  double maxMs = 0;
  double maxSecond = durationS;
  for (const PlayChartSecond& second : seconds) {
    maxKbps = std::max(maxKbps, second.receivedKbps);
    // Buffer and latency share the right axis, so the larger of the two sets its range; a latency
    // of -1 has no effect here and is left out of its curve.
    maxMs = std::max({maxMs, second.bufferMs, second.latencyMs});
    maxSecond = std::max(maxSecond, static_cast<double>(second.second));
  }
  const Axis rateAxis = NiceAxis(maxKbps, 6);
  const Axis msAxis = NiceAxis(maxMs, 6);
  const Axis timeAxis = NiceAxis(maxSecond, 10);
  const Scale rate{timeAxis.end, rateAxis.end};
  const Scale ms{timeAxis.end, msAxis.end};
  std::ostringstream svg;
  svg << Header(title) << Ticks(rateAxis, rate, msAxis, ms, timeAxis) << Frame("kbit/s", "ms")
      << Polyline(seconds, rate, [](const PlayChartSecond& s) { return s.receivedKbps; },
                  "#2471a3", "stroke-opacity=\"0.6\"")
      << Polyline(seconds, ms, [](const PlayChartSecond& s) { return s.bufferMs; }, "#27ae60",
                  "")
      << Polyline(seconds, ms, [](const PlayChartSecond& s) { return s.latencyMs; }, "#c0392b",
                  "");
  // Stalls: a tick under the axis for every second in which playing stood.
  const double y0 = kHeight - kBottom;
  svg << "<g fill=\"#e67e22\">";
  for (const PlayChartSecond& second : seconds) {
    // Seconds without a stall get no mark.
    if (second.stalledMs <= 0) continue;
    svg << "<rect x=\"" << Number(rate.X(second.second) - 1.5) << "\" y=\"" << y0 + 3
        << "\" width=\"3\" height=\"8\"><title>" << second.second << " s: stalled "
        << Number(second.stalledMs) << " ms</title></rect>";
  }
  // The stall mark is a rectangle, which LegendLine cannot draw, so it is written by hand on the
  // same baseline, 12 units above the bottom edge.
  svg << "</g>\n<g>" << LegendLine(kLeft, "#2471a3", "", "received")
      << LegendLine(kLeft + 120, "#27ae60", "", "buffer")
      << LegendLine(kLeft + 230, "#c0392b", "", "latency") << "<rect x=\"" << kLeft + 360
      << "\" y=\"" << kHeight - 20 << "\" width=\"3\" height=\"8\" fill=\"#e67e22\"/><text x=\""
      << kLeft + 370 << "\" y=\"" << kHeight - 12 << "\">stalls</text></g>\n</svg>\n";
  return svg.str();
}

}  // namespace kelda_tool

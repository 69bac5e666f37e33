/*
 * Turns the per-second samples of a push simulation into one SVG document, returned as a string. A
 * first pass over the samples finds the peaks, which fix two scales sharing a time axis: kbit/s on
 * the left and delay on the right. The frame, curves, drop ticks and legend are then appended to a
 * stream in that order, and SVG paints later elements over earlier ones. Nothing is kept between
 * calls.
 */
#include "svg_chart.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace kelda_tool {

namespace {

// The plot area is what the margins leave: 960 - 70 - 70 = 820 wide and 420 - 40 - 50 = 330 high.
constexpr double kWidth = 960;
constexpr double kHeight = 420;
constexpr double kLeft = 70;
constexpr double kRight = 70;
constexpr double kTop = 40;
constexpr double kBottom = 50;

// Works in a single pass over the input, so the ampersands of the entities it adds are not escaped
// again. The result fits element text and double-quoted attributes.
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

std::string Number(double value) {
  char text[32];
  snprintf(text, sizeof(text), "%.1f", value);
  return text;
}

// Maps data to pixels. Both maxima are divisors and must not be zero. SVG's y grows downwards, so
// Y subtracts from the bottom edge: 0 lands on 370 and maxY on 40.
struct Scale {
  double maxX;
  double maxY;
  double X(double x) const { return kLeft + x / maxX * (kWidth - kLeft - kRight); }
  double Y(double y) const { return kHeight - kBottom - y / maxY * (kHeight - kTop - kBottom); }
};

// `value` picks the number to plot from each second. `colour`, `extra` and `width` go into the
// markup unescaped, and `extra` must be empty or hold complete attributes. With no seconds the
// point list stays empty and nothing is drawn.
template <typename Value>
std::string Polyline(const PushSimResult& result, const Scale& scale, Value value,
                     const char* colour, const char* extra, const char* width = "2") {
  std::ostringstream svg;
  svg << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << width
      << "\" " << extra << " points=\"";
  for (const PushSimSecond& second : result.seconds) {
    svg << Number(scale.X(second.second)) << ',' << Number(scale.Y(value(second))) << ' ';
  }
  svg << "\"/>\n";
  return svg.str();
}

}  // namespace

std::string RenderPushSimSvg(const PushSimResult& result, const std::string& title,
                             const PushSimResult* oracle) {
  // Starting at 1 keeps the scales from dividing by zero when the result is empty or all its
  // values are zero.
  double maxKbps = 1;
  double maxDelay = 1;
  double maxSecond = 1;
  for (const PushSimSecond& second : result.seconds) {
    // The braced std::max needs one common type, so both rate fields must be double; the other
    // fields are cast.
    maxKbps = std::max({maxKbps, second.bandwidthKbps, second.bitrateKbps});
    maxDelay = std::max(maxDelay, static_cast<double>(second.queueDelayMs));
    maxSecond = std::max(maxSecond, static_cast<double>(second.second));
  }
  // The extra 10% keeps the peak off the top edge: Y(maxKbps) is 370 - 330 / 1.1 = 70, while the
  // plot starts at 40. The peak's label is placed with the same call, so it sits level with the
  // curve's highest point.
  const Scale rate{maxSecond, maxKbps * 1.1};
  const Scale delay{maxSecond, maxDelay * 1.1};

  std::ostringstream svg;
  svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\""
      << kHeight << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      << "<text x=\"" << kLeft << "\" y=\"24\" font-size=\"15\">" << Escape(title) << "</text>\n";
  // Axes with their end labels.
  const double x0 = kLeft, x1 = kWidth - kRight, y0 = kHeight - kBottom, y1 = kTop;
  svg << "<g stroke=\"#444\"><line x1=\"" << x0 << "\" y1=\"" << y0 << "\" x2=\"" << x1
      << "\" y2=\"" << y0 << "\"/><line x1=\"" << x0 << "\" y1=\"" << y0 << "\" x2=\"" << x0
      << "\" y2=\"" << y1 << "\"/><line x1=\"" << x1 << "\" y1=\"" << y0 << "\" x2=\"" << x1
      << "\" y2=\"" << y1 << "\"/></g>\n"
      << "<text x=\"" << x0 - 6 << "\" y=\"" << rate.Y(maxKbps) << "\" text-anchor=\"end\">"
      << Number(maxKbps) << "</text>\n"
      << "<text x=\"" << x0 - 6 << "\" y=\"" << y0 << "\" text-anchor=\"end\">0</text>\n"
      << "<text x=\"" << x0 - 6 << "\" y=\"" << y1 - 8 << "\" text-anchor=\"end\">kbit/s</text>\n"
      << "<text x=\"" << x1 + 6 << "\" y=\"" << delay.Y(maxDelay) << "\" fill=\"#c0392b\">"
      << Number(maxDelay) << "</text>\n"
      << "<text x=\"" << x1 + 6 << "\" y=\"" << y1 - 8 << "\" fill=\"#c0392b\">delay ms</text>\n"
      << "<text x=\"" << x1 << "\" y=\"" << y0 + 20 << "\" text-anchor=\"end\">"
      << Number(maxSecond) << " s</text>\n"
      << "<text x=\"" << x0 << "\" y=\"" << y0 + 20 << "\">0 s</text>\n";

  svg << Polyline(result, rate, [](const PushSimSecond& s) { return s.bandwidthKbps; },
                  "#7f8c8d", "stroke-dasharray=\"6 3\"")
      << Polyline(result, rate, [](const PushSimSecond& s) { return s.bitrateKbps; },
                  "#2471a3", "")
      << Polyline(result, delay,
                  [](const PushSimSecond& s) { return static_cast<double>(s.queueDelayMs); },
                  "#c0392b", "stroke-opacity=\"0.7\"");
  // Drawn on the scale measured from `result`, so the two bit rates compare directly.
  if (oracle != nullptr) {
    svg << Polyline(*oracle, rate, [](const PushSimSecond& s) { return s.bitrateKbps; },
                    "#27ae60", "class=\"oracle\"", "1");
  }
  // Drops: a tick under the axis for every second that lost frames.
  svg << "<g fill=\"#e67e22\">";
  // Sums the second's drop counts into one tick. Subtracting 1.5 centres the 3-pixel mark on its
  // second, so second 0 spans 68.5 to 71.5.
  for (const PushSimSecond& second : result.seconds) {
    int dropped = 0;
    for (int count : second.dropped) dropped += count;
    if (dropped > 0) {
      svg << "<rect x=\"" << Number(rate.X(second.second) - 1.5) << "\" y=\"" << y0 + 3
          << "\" width=\"3\" height=\"8\"><title>" << second.second << " s: " << dropped
          << " frames dropped</title></rect>";
    }
  }
  svg << "</g>\n";
  // Legend.
  const double ly = kHeight - 12;
  // Colours and dashes are repeated by hand from the curves and ticks above, so change both
  // together.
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
  if (oracle != nullptr) {
    svg << "<g><line x1=\"" << kLeft + 490 << "\" y1=\"" << ly - 4 << "\" x2=\"" << kLeft + 514
        << "\" y2=\"" << ly - 4 << "\" stroke=\"#27ae60\" stroke-width=\"1\"/><text x=\""
        << kLeft + 520 << "\" y=\"" << ly << "\">oracle's bit rate</text></g>\n";
  }
  svg << "</svg>\n";
  return svg.str();
}

}  // namespace kelda_tool

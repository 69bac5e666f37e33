// SPDX-License-Identifier: BSD-3-Clause
#include "session/rate_controllers.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/option_range.h"

namespace kelda_tool {

// Turns the command-line choices into a controller, a drop policy and a RateOptions, and holds the
// rate that the controllers steer. The options are registered first; once they are parsed,
// ResolveControllerArguments must run before the rate options are used, since it derives the
// bounds and steps left unset. SteppedBitrate is the shared state: stepped decisions and directly
// set rates both pass through its mutex and are clamped to the range. AimdController works out its
// cuts and raises from the queue delay and writes them there.
bool ParseController(const std::string& name, Controller* controller) {
  if (name == "rate_control") {
    *controller = Controller::kRateControl;
  } else if (name == "fixed") {
    *controller = Controller::kFixed;
  } else if (name == "aimd") {
    *controller = Controller::kAimd;
  } else if (name == "adaptive") {
    *controller = Controller::kAdaptive;
  } else if (name == "oracle") {
    *controller = Controller::kOracle;
  } else {
    return false;
  }
  return true;
}

const char* ControllerName(Controller controller) {
  switch (controller) {
    case Controller::kRateControl:
      return "rate_control";
    case Controller::kFixed:
      return "fixed";
    case Controller::kAimd:
      return "aimd";
    case Controller::kAdaptive:
      return "adaptive";
    case Controller::kOracle:
      return "oracle";
  }
  return "?";
}

const char* DecisionName(int decision) {
  // Indexed by the decision's numeric value, so the order must follow the RC_ constants that
  // AdjustBitrate passes in.
  static const char* const kNames[] = {"keep", "raise", "lower", "lower-fast", "reset"};
  return decision >= 0 && decision <= 4 ? kNames[decision] : "?";
}

bool ParsePolicy(const std::string& text, int* policy) {
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (int value = 0; value < 12; ++value) {
    // A name matches in any case, a number only in its plain decimal form: "3" is accepted, "03"
    // is not. The output is written only on a match.
    if (upper == DropFrameTypeStr[value] || text == std::to_string(value)) {
      *policy = value;
      return true;
    }
  }
  return false;
}

namespace {

constexpr double kHighestKbps = 20000;

// "Drop policy of the queue: DROP_NONE (0), ..."
std::string PolicyHelp() {
  std::string help = "Drop policy of the queue when it fills, by name or number:";
  for (int value = 0; value < 12; ++value) {
    help += std::string(value == 0 ? " " : ", ") + DropFrameTypeStr[value] + " (" +
            std::to_string(value) + ")";
  }
  return help;
}

}  // namespace

void AddControllerOptions(CLI::App* command, ControllerArguments* args, RateOptions* rate) {
  const auto kbps = Between(1.0, kHighestKbps);
  command->add_option("--start-kbps", rate->startKbps, "Encoder's start bit rate, 1 to 20000")
      ->check(kbps)->capture_default_str();
  // No default is captured for the derived options, as their -1 is a marker and not a rate. The
  // check applies to values the user gives, so a given one cannot be taken for the marker.
  command->add_option("--min-kbps", args->minKbps, "Lowest bit rate, 1 to 20000 (default start/10)")
      ->check(kbps);
  command->add_option("--max-kbps", args->maxKbps,
                      "Highest bit rate, 1 to 20000 (default the start rate)")
      ->check(kbps);
  command->add_option("--step-up-kbps", args->stepUpKbps,
                      "What a raise adds, 0 to 20000 (default start/15)")
      ->check(Between(0.0, kHighestKbps));
  const auto share = Between(0.0, 99.0);
  command->add_option("--step-down-pct", args->stepDownPct,
                      "What a lowering takes off, in %, 0 to 99")
      ->check(share)->capture_default_str();
  command->add_option("--fast-down-pct", args->fastDownPct,
                      "What a fast lowering takes off, in %, 0 to 99")
      ->check(share)->capture_default_str();
  command->add_option("--policy", args->policy, PolicyHelp())->capture_default_str();
  command->add_option("--controller", args->controller,
                      "rate_control, fixed, aimd, adaptive, or (push-sim only) oracle")
      ->capture_default_str();
}

void AddReportOptions(CLI::App* command, bool* json, std::string* csvPath, std::string* svgPath) {
  command->add_flag("--json", *json, "Print only the summary, as one JSON object");
  command->add_option("--csv", *csvPath,
                      "Write the per-second lines to this CSV file (- for standard output, the "
                      "text then going to standard error)");
  command->add_option("--svg", *svgPath,
                      "Write a chart of the session to this SVG file (- as for --csv)");
}

std::string ResolveControllerArguments(const ControllerArguments& args, RateOptions* rate,
                                       Controller* controller, int* dropPolicy) {
  if (!ParseController(args.controller, controller)) {
    return "unknown controller '" + args.controller +
           "' (rate_control, fixed, aimd, adaptive or oracle)";
  }
  if (!ParsePolicy(args.policy, dropPolicy)) {
    return "unknown drop policy '" + args.policy + "' (DROP_NONE ... DROP_ONE_B_P_I_A or 0-11)";
  }
  // Negative means not given. With a start rate of 1500 and nothing else set, the three lines give
  // 150, 1500 and a step of 100. An explicit step of 0 is kept.
  rate->minKbps = args.minKbps >= 0 ? args.minKbps : rate->startKbps / 10;
  rate->maxKbps = args.maxKbps >= 0 ? args.maxKbps : rate->startKbps;
  rate->stepUpKbps = args.stepUpKbps >= 0 ? args.stepUpKbps : rate->startKbps / 15;
  rate->stepDownShare = args.stepDownPct / 100;
  rate->fastDownShare = args.fastDownPct / 100;
  // Checked after the defaults are derived, because a single option can upset the range: a start
  // of 1000 with only --min-kbps 2000 leaves the maximum at 1000 and is refused. The std::clamp
  // calls on this range need the minimum not to exceed the maximum.
  if (rate->minKbps > rate->maxKbps || rate->stepDownShare < 0 || rate->stepDownShare >= 1 ||
      rate->fastDownShare < 0 || rate->fastDownShare >= 1) {
    return "--min-kbps is above --max-kbps, or a step percentage is not below 100";
  }
  return "";
}

kelda::AdaptiveRateSettings AdaptiveSettings(const RateOptions& options) {
  kelda::AdaptiveRateSettings settings;
  settings.minKbps = static_cast<int>(std::lround(options.minKbps));
  settings.maxKbps = static_cast<int>(std::lround(options.maxKbps));
  // The start rate may lie outside the range: a start of 1500 with --max-kbps 1000 passes the
  // checks and becomes 1000 here.
  settings.startKbps = std::clamp(static_cast<int>(std::lround(options.startKbps)),
                                  settings.minKbps, settings.maxKbps);
  return settings;
}

SteppedBitrate::SteppedBitrate(const RateOptions& options)
    : mOptions(options), mKbps(options.startKbps) {}

bool SteppedBitrate::AdjustBitrate(int decision) {
  std::lock_guard<std::mutex> guard(mMutex);
  switch (decision) {
    case RC_RAISE:
      mKbps += mOptions.stepUpKbps;
      break;
    case RC_LOWER:
      // A share of the current rate, so repeated steps get smaller: with 0.1, 1500 becomes 1350
      // and then 1215. A raise adds a fixed amount instead.
      mKbps *= 1 - mOptions.stepDownShare;
      break;
    case RC_LOWER_FAST:
      mKbps *= 1 - mOptions.fastDownShare;
      break;
    case RC_RESET:
      mKbps = mOptions.startKbps;
      break;
    default:
      break;
  }
  // A raise of 100 from 1450 under a maximum of 1500 stops at 1500. An unknown decision takes no
  // step but is still recorded, as "?".
  mKbps = std::clamp(mKbps, mOptions.minKbps, mOptions.maxKbps);
  mLastDecision = DecisionName(decision);
  return true;
}

double SteppedBitrate::Kbps() {
  std::lock_guard<std::mutex> guard(mMutex);
  return mKbps;
}

void SteppedBitrate::SetKbps(double kbps, const std::string& decision) {
  std::lock_guard<std::mutex> guard(mMutex);
  mKbps = std::clamp(kbps, mOptions.minKbps, mOptions.maxKbps);
  mLastDecision = decision;
}

std::string SteppedBitrate::TakeDecision() {
  std::lock_guard<std::mutex> guard(mMutex);
  // Only the latest decision is held, so an earlier one since the last call is lost. RC_KEEP is
  // recorded as "keep", which sets it apart from "-", where nothing was decided.
  std::string decision = mLastDecision.empty() ? "-" : mLastDecision;
  mLastDecision.clear();
  return decision;
}

void AimdController::OnFrameQueued(uint64_t nowMs, int queueDelayMs,
                                   double sentKbpsLastSecond) {
  // The four tables share an index and run from the longest delay to the shortest, so the loop
  // stops at the most severe level reached.
  static constexpr int kDelayMs[] = {700, 400, 200};
  static constexpr double kCutShare[] = {0.10, 0.05, 0.02};
  static constexpr uint64_t kLevelIntervalMs[] = {1000, 600, 400};
  static const char* const kCutNames[] = {"cut-10%", "cut-5%", "cut-2%"};
  for (int level = 0; level < 3; ++level) {
    if (queueDelayMs < kDelayMs[level]) continue;
    // A level still within its interval ends the call instead of falling through to a milder cut:
    // at 750 ms of delay, 300 ms after a 10% cut, nothing changes. Each level has its own time, so
    // a recent mild cut does not hold back a harsher one. A time of 0 means the level has not cut
    // yet.
    if (mCutAtMs[level] != 0 && nowMs - mCutAtMs[level] < kLevelIntervalMs[level]) return;
    const double current = mBitrate->Kbps();
    // Taking the smaller of the two keeps a cut from raising the rate when more was sent than is
    // now set. With a start of 1500, a current rate of 1000 and 450 ms of delay, the cut is 75 and
    // gives 925; had 980 been sent, the result would be 980.
    const double floor = std::min(current, sentKbpsLastSecond);
    mBitrate->SetKbps(std::max(current - kCutShare[level] * mOptions.startKbps, floor),
                      kCutNames[level]);
    // Noted even when the floor left the rate unchanged, so such a cut also puts off the next
    // raise.
    mCutAtMs[level] = nowMs;
    mLastChangeMs = nowMs;
    return;
  }
  // Reached only with a delay below 200 ms. With a start of 1500, a rate of 1000 goes to 1300 and,
  // 4 s later, to 1500. The wait restarts even when the rate is already at the top.
  if (nowMs - mLastChangeMs >= 4000) {
    const double raised =
        std::min(mBitrate->Kbps() + 0.2 * mOptions.startKbps, mOptions.startKbps);
    mBitrate->SetKbps(raised, "raise");
    mLastChangeMs = nowMs;
  }
}

}  // namespace kelda_tool

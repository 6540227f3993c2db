#include "core/sessions/alert_rule.h"

#include <algorithm>

namespace quarsmith {

std::string_view to_string(AlertKind kind) {
  switch (kind) {
    case AlertKind::FIVE_HOUR:
      return "five_hour";
    case AlertKind::RUN_OUT:
      return "run_out";
    case AlertKind::SEVEN_DAY:
      return "seven_day";
    case AlertKind::DAILY_BUDGET:
      return "daily_budget";
    case AlertKind::WEEKLY_BUDGET:
      return "weekly_budget";
    case AlertKind::TEST:
      break;
  }
  return "test";
}

std::string_view to_string(AlertSource source) {
  return source == AlertSource::OFFICIAL ? "official" : "estimate";
}

namespace {

bool is_done(const AlertTrack& track, double threshold) {
  return std::find(track.done.begin(), track.done.end(), threshold) != track.done.end();
}

// One track's step: the threshold to raise, if any.
std::optional<double> step_track(AlertState& state, std::string_view name,
                                 const std::string& period, double share,
                                 const std::vector<double>& thresholds) {
  const auto found = state.tracks.find(name);
  const bool seen = found != state.tracks.end() && found->second.period == period;
  AlertTrack& track = found != state.tracks.end() ? found->second : state.tracks[std::string(name)];
  if (!seen) track = AlertTrack{period, {}};
  std::optional<double> raised;
  for (const double threshold : thresholds) {
    if (!(share >= threshold) || is_done(track, threshold)) continue;
    track.done.push_back(threshold);
    if (seen) raised = threshold;
  }
  return raised;
}

void step_share(AlertStep& step, AlertKind kind, const std::optional<AlertReading>& reading,
                const std::vector<double>& thresholds) {
  if (!reading) return;
  const std::optional<double> raised =
      step_track(step.state, to_string(kind), reading->period, reading->share, thresholds);
  if (raised) {
    step.alerts.push_back(
        Alert{kind, *raised, reading->share, reading->reset, reading->source, std::nullopt});
  }
}

}  // namespace

AlertStep next_alerts(const AlertState& before, const AlertFigures& figures,
                      const AlertSettings& settings) {
  AlertStep step{{}, before};
  step_share(step, AlertKind::FIVE_HOUR, figures.five_hour, settings.thresholds);
  if (figures.five_hour && figures.run_out_known) {
    // The run-out as a share that is 100 while it is predicted.
    const AlertReading& window = *figures.five_hour;
    const std::optional<double> raised =
        step_track(step.state, to_string(AlertKind::RUN_OUT), window.period,
                   figures.run_out ? 100.0 : 0.0, {100.0});
    if (raised) {
      step.alerts.push_back(Alert{AlertKind::RUN_OUT, 0.0, window.share, window.reset,
                                  window.source, figures.run_out});
    }
  }
  step_share(step, AlertKind::SEVEN_DAY, figures.seven_day, settings.thresholds);
  step_share(step, AlertKind::DAILY_BUDGET, figures.daily_budget, {100.0});
  step_share(step, AlertKind::WEEKLY_BUDGET, figures.weekly_budget, {100.0});
  return step;
}

}  // namespace quarsmith

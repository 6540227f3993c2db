#include "core/store/alert_state.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <chrono>

#include "utils/cache_files.h"

namespace quarsmith {

namespace {

constexpr std::string_view kHeader = "quarsmith-alerts 1\n";
// As long as the readings' writers wait: a status run must stay quick.
constexpr std::chrono::milliseconds kLockWait{500};

bool usable_period(std::string_view period) {
  return !period.empty() && period.find_first_of("\t\n") == std::string_view::npos;
}

std::optional<double> parse_number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string encode_alert_state(const AlertState& state) {
  std::string text(kHeader);
  for (const auto& [kind, track] : state.tracks) {
    if (!usable_period(kind) || !usable_period(track.period)) continue;
    text += fmt::format("{}\t{}\t{}\n", kind, track.period, fmt::join(track.done, ","));
  }
  return text;
}

std::optional<AlertState> decode_alert_state(std::string_view text) {
  if (!text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  AlertState state;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    if (feed == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed + 1);
    const std::size_t first = line.find('\t');
    const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view kind = line.substr(0, first);
    AlertTrack track{std::string(line.substr(first + 1, second - first - 1)), {}};
    if (!usable_period(kind) || !usable_period(track.period)) return std::nullopt;
    std::string_view done = line.substr(second + 1);
    while (!done.empty()) {
      const std::size_t comma = done.find(',');
      const std::optional<double> threshold = parse_number(done.substr(0, comma));
      if (!threshold) return std::nullopt;
      track.done.push_back(*threshold);
      done.remove_prefix(comma == std::string_view::npos ? done.size() : comma + 1);
    }
    if (!state.tracks.emplace(std::string(kind), std::move(track)).second) return std::nullopt;
  }
  return state;
}

std::vector<Alert> raise_shared_alerts(const std::filesystem::path& dir,
                                       const AlertFigures& figures, const AlertSettings& settings) {
  std::vector<Alert> alerts;
  const bool kept =
      update_private_file(dir, ALERT_STATE_FILE, ALERT_STATE_MAX_BYTES, kLockWait,
                          [&](const PrivateFileContent& content) {
                            PrivateFileChange change;
                            alerts.clear();
                            // A state that cannot be read now may be read later: left alone, and
                            // nothing raised.
                            if (content.unreadable) return change;
                            AlertState before;
                            if (content.present) {
                              std::optional<AlertState> decoded;
                              if (content.bytes) decoded = decode_alert_state(*content.bytes);
                              if (decoded) {
                                before = std::move(*decoded);
                              } else {
                                change.set_aside = true;
                              }
                            }
                            AlertStep step = next_alerts(before, figures, settings);
                            // A look that changes nothing writes nothing: most status runs.
                            if (step.state == before && content.present && !change.set_aside)
                              return change;
                            alerts = std::move(step.alerts);
                            change.bytes = encode_alert_state(step.state);
                            return change;
                          });
  if (!kept) alerts.clear();
  return alerts;
}

}  // namespace quarsmith

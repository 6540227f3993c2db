#include "core/store/official_readings.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <utility>

#include "utils/cache_files.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "quarsmith-monitor readings 2\n";
// Files of the first version lack the seven-day window's tokens; they are
// read as they are and written anew in the second.
constexpr std::string_view kFirstHeader = "quarsmith-monitor readings 1\n";
static_assert(kFirstHeader.size() == kHeader.size());
// A writer waits this long for another run's turn; the status line must not.
constexpr std::chrono::milliseconds kLockWait{500};

// What a run writes, and so all a decoder accepts: times within the years
// the program handles, shares 0 to 100, tokens no run could count past.
constexpr std::int64_t kEarliestMicros = -62'135'596'800'000'000;  // 0001-01-01
constexpr std::int64_t kLatestMicros = 253'402'300'800'000'000;    // 10000-01-01
constexpr double kMostTokens = 1e12;

std::optional<UtcTime> parse_time(std::string_view field);

// Parsing wraps this count in Microseconds again, so both directions must keep the same unit.
std::int64_t micros(UtcTime time) {
  return time.time_since_epoch().count();
}

void append_window(std::string& out, const std::optional<OfficialWindow>& window) {
  if (window) {
    fmt::format_to(std::back_inserter(out), " {} {}", window->used_percentage,
                   micros(window->resets_at));
  } else {
    // Two dashes keep the number of fields fixed at six per line: the time, two for each window,
    // and the tokens.
    out += " - -";
  }
}

// The next field of `line` up to a blank, taken off it.
std::string_view take_field(std::string_view& line) {
  // Without a blank, find gives npos: the field is then the whole rest and the line ends up empty.
  const std::size_t blank = line.find(' ');
  const std::string_view field = line.substr(0, blank);
  line.remove_prefix(blank == std::string_view::npos ? line.size() : blank + 1);
  return field;
}

template <typename Number>
std::optional<Number> parse_number(std::string_view field) {
  Number value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops at the first character it cannot use, so "12x" would pass as 12 without the
  // check on where it ended.
  if (field.empty() || error != std::errc{} || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

// One window's two fields: both "-" for none, else a share and a time.
bool parse_window(std::string_view& line, std::optional<OfficialWindow>& window) {
  const std::string_view share = take_field(line);
  const std::string_view reset = take_field(line);
  if (share == "-" && reset == "-") return true;
  const auto percentage = parse_number<double>(share);
  const std::optional<UtcTime> time = parse_time(reset);
  if (!percentage || !time || !(*percentage >= 0.0 && *percentage <= 100.0)) return false;
  window = OfficialWindow{*percentage, *time};
  return true;
}

std::optional<UtcTime> parse_time(std::string_view field) {
  const auto time = parse_number<std::int64_t>(field);
  if (!time || *time < kEarliestMicros || *time >= kLatestMicros) return std::nullopt;
  return UtcTime{Microseconds{*time}};
}

std::optional<double> parse_tokens(std::string_view field) {
  const auto tokens = parse_number<double>(field);
  if (!tokens || !(*tokens >= 0.0 && *tokens <= kMostTokens)) return std::nullopt;
  return tokens;
}

std::optional<OfficialReading> parse_line(std::string_view line, bool with_week) {
  OfficialReading reading;
  const std::optional<UtcTime> read_at = parse_time(take_field(line));
  if (!read_at) return std::nullopt;
  reading.read_at = *read_at;
  if (!parse_window(line, reading.figures.five_hour) ||
      !parse_window(line, reading.figures.seven_day)) {
    return std::nullopt;
  }
  const auto tokens = parse_tokens(take_field(line));
  if (!tokens) return std::nullopt;
  reading.window_tokens = *tokens;
  if (with_week) {
    const std::string_view week = take_field(line);
    if (week != "-") {
      reading.week_tokens = parse_tokens(week);
      if (!reading.week_tokens) return std::nullopt;
    }
  }
  if (!line.empty()) return std::nullopt;
  return reading;
}

bool same_window(const OfficialWindow& window, UtcTime reset) {
  // Takes the smaller time from the larger, so the slack holds in both directions; resets exactly
  // one minute apart still match.
  const Microseconds apart =
      window.resets_at > reset ? window.resets_at - reset : reset - window.resets_at;
  return apart <= SAME_WINDOW_SLACK;
}

}  // namespace

std::string encode_readings(const std::vector<OfficialReading>& readings) {
  std::string out(kHeader);
  out.reserve(kHeader.size() + readings.size() * 80);
  for (const OfficialReading& reading : readings) {
    fmt::format_to(std::back_inserter(out), "{}", micros(reading.read_at));
    append_window(out, reading.figures.five_hour);
    append_window(out, reading.figures.seven_day);
    fmt::format_to(std::back_inserter(out), " {}", reading.window_tokens);
    if (reading.week_tokens) {
      fmt::format_to(std::back_inserter(out), " {}\n", *reading.week_tokens);
    } else {
      out += " -\n";
    }
  }
  return out;
}

std::optional<std::vector<OfficialReading>> decode_readings(std::string_view text) {
  const bool with_week = text.starts_with(kHeader);
  if (!with_week && !text.starts_with(kFirstHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  std::vector<OfficialReading> readings;
  // A line takes some 70 bytes; a guess saves most of the regrowing.
  readings.reserve(text.size() / 64 + 1);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // A line without its line feed was cut short.
    if (end == std::string_view::npos) return std::nullopt;
    std::optional<OfficialReading> reading = parse_line(text.substr(0, end), with_week);
    if (!reading) return std::nullopt;
    readings.push_back(*reading);
    text.remove_prefix(end + 1);
  }
  if (readings.size() > READINGS_KEPT_MAX) return std::nullopt;
  // Two runs at once may take their turns in the other order than their
  // clocks.
  const auto earlier = [](const auto& a, const auto& b) { return a.read_at < b.read_at; };
  if (!std::is_sorted(readings.begin(), readings.end(), earlier)) {
    std::stable_sort(readings.begin(), readings.end(), earlier);
  }
  return readings;
}

void drop_future_readings(std::vector<OfficialReading>& readings, UtcTime now) {
  std::erase_if(readings, [latest = now + READING_CLOCK_SLACK](const OfficialReading& r) {
    return r.read_at > latest;
  });
}

namespace {

// decode_recent_readings, for `text` that may be the header and the end of
// a file only: `reached` tells whether the lines read went back far enough.
std::optional<std::vector<OfficialReading>> decode_from_end(std::string_view text, UtcTime now,
                                                            Microseconds span, bool& reached) {
  reached = false;
  const std::string_view whole = text;
  const bool with_week = text.starts_with(kHeader);
  if (!with_week && !text.starts_with(kFirstHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  if (!text.empty() && text.back() != '\n') return std::nullopt;
  std::vector<OfficialReading> newest_first;
  std::optional<UtcTime> cut;
  bool week_met = false;
  // `end` is just past the line feed of the line to read next.
  for (std::size_t end = text.size(); end > 0;) {
    if (end == 1) return std::nullopt;  // an empty first line
    const std::size_t feed = text.rfind('\n', end - 2);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    std::optional<OfficialReading> reading =
        parse_line(text.substr(start, end - 1 - start), with_week);
    if (!reading) return std::nullopt;
    end = start;
    // Dated ahead of the clock: left out until it reaches them.
    if (reading->read_at > now + READING_CLOCK_SLACK) continue;
    if (!cut) cut = reading->read_at - span;
    // The week's newest reading is wanted however old it is.
    if (reading->read_at < *cut && week_met) {
      reached = true;
      break;
    }
    week_met = week_met || reading->figures.seven_day.has_value();
    // Out of order only in a file no run wrote: read it whole then.
    if (!newest_first.empty() && reading->read_at > newest_first.back().read_at) {
      std::optional<std::vector<OfficialReading>> all = decode_readings(whole);
      if (all) {
        drop_future_readings(*all, now);
        std::erase_if(*all, [&](const auto& r) { return r.read_at < *cut; });
      }
      return all;
    }
    newest_first.push_back(*reading);
  }
  return std::vector<OfficialReading>(newest_first.rbegin(), newest_first.rend());
}

}  // namespace

std::optional<std::vector<OfficialReading>> decode_recent_readings(std::string_view text,
                                                                   UtcTime now, Microseconds span) {
  bool reached = false;
  return decode_from_end(text, now, span, reached);
}

void remember_reading(std::vector<OfficialReading>& readings, const OfficialReading& reading,
                      UtcTime now) {
  // A reading from a clock that ran ahead would otherwise stay the newest
  // for ever and never age out.
  drop_future_readings(readings, now);
  // Ages count from the newest reading kept when that is older than now, so
  // that one run with a clock far ahead cannot age every reading out at once.
  const UtcTime newest = readings.empty() ? now : std::min(now, readings.back().read_at);
  if (!readings.empty() && readings.back().figures == reading.figures &&
      readings.back().window_tokens == reading.window_tokens &&
      readings.back().week_tokens == reading.week_tokens) {
    readings.back().read_at = std::max(readings.back().read_at, reading.read_at);
  } else {
    const auto place =
        std::upper_bound(readings.begin(), readings.end(), reading.read_at,
                         [](UtcTime time, const OfficialReading& r) { return time < r.read_at; });
    readings.insert(place, reading);
  }
  std::erase_if(readings, [cut = newest - READINGS_KEPT_FOR](const OfficialReading& r) {
    return r.read_at < cut;
  });
  if (readings.size() > READINGS_KEPT_MAX) {
    readings.erase(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(
                                                            readings.size() - READINGS_KEPT_MAX));
  }
}

std::optional<fs::path> readings_dir(const Environment& env, OsFamily os) {
  return quarsmith_state_dir_for(env, os);
}

RecordedReadings record_reading(const fs::path& dir, const OfficialReading& reading, UtcTime now) {
  RecordedReadings recorded;
  const fs::path file = dir / READINGS_FILE;
  SetAsideCopies copies;
  bool unreadable = false;
  const bool written = update_private_file(
      dir, READINGS_FILE, READINGS_MAX_BYTES, kLockWait,
      [&](const PrivateFileContent& content) {
        PrivateFileChange change;
        recorded.readings.clear();
        unreadable = content.unreadable;
        // Readings that cannot be read now may be read again later: they are
        // no damage and stay as they are.
        if (unreadable) return change;
        if (content.present) {
          std::optional<std::vector<OfficialReading>> kept;
          if (content.bytes) kept = decode_readings(*content.bytes);
          if (kept) {
            recorded.readings = std::move(*kept);
          } else {
            change.set_aside = true;
          }
        }
        remember_reading(recorded.readings, reading, now);
        change.bytes = encode_readings(recorded.readings);
        return change;
      },
      &copies);
  if (!copies.kept.empty()) {
    recorded.warnings.push_back(
        fmt::format("⚠️  {} could not be read as readings; set aside as {}", file.string(),
                    (dir / copies.kept).string()));
  }
  for (const std::string& removed : copies.removed) {
    recorded.warnings.push_back(
        fmt::format("⚠️  Removed the oldest set-aside copy {}", (dir / removed).string()));
  }
  if (written && unreadable) {
    remember_reading(recorded.readings, reading, now);
    recorded.warnings.push_back(
        fmt::format("⚠️  Reading not kept in {}: it cannot be read", file.string()));
  }
  if (!written) {
    if (recorded.readings.empty()) remember_reading(recorded.readings, reading, now);
    const std::optional<std::string> refusal = cache_dir_refusal(dir);
    recorded.warnings.push_back(fmt::format("⚠️  Reading not kept in {}{}", file.string(),
                                            refusal ? ": " + *refusal : std::string()));
  }
  return recorded;
}

namespace {

std::vector<OfficialReading> load_all_readings(const fs::path& dir) {
  const std::optional<std::string> bytes =
      read_private_file(dir, READINGS_FILE, READINGS_MAX_BYTES);
  if (!bytes) return {};
  std::optional<std::vector<OfficialReading>> readings = decode_readings(*bytes);
  return readings ? std::move(*readings) : std::vector<OfficialReading>{};
}

// How many of `readings` (in time order) are not dated after `now`.
std::size_t readings_until(const std::vector<OfficialReading>& readings, UtcTime now) {
  const auto end =
      std::upper_bound(readings.begin(), readings.end(), now + READING_CLOCK_SLACK,
                       [](UtcTime time, const OfficialReading& r) { return time < r.read_at; });
  return static_cast<std::size_t>(end - readings.begin());
}

}  // namespace

std::vector<OfficialReading> load_readings(const fs::path& dir, UtcTime now) {
  std::vector<OfficialReading> readings = load_all_readings(dir);
  readings.resize(readings_until(readings, now));
  return readings;
}

std::vector<OfficialReading> load_recent_readings(const fs::path& dir, UtcTime now,
                                                  Microseconds span) {
  // A full file is some 700 kB, of which the last hours take a few: its head
  // and end are read first, and all of it only when the end falls short.
  constexpr std::uint64_t kEndBytes = 64u << 10;
  const std::optional<FileIdentity> identity = identity_of_path(dir / READINGS_FILE);
  if (identity && identity->size > 2 * kEndBytes) {
    const std::optional<std::string> head =
        read_private_file(dir, READINGS_FILE, 0, kHeader.size(), READINGS_MAX_BYTES);
    const std::optional<std::string> end = read_private_file(
        dir, READINGS_FILE, identity->size - kEndBytes, kEndBytes, READINGS_MAX_BYTES);
    const std::size_t first_feed = end ? end->find('\n') : std::string::npos;
    if (head && first_feed != std::string::npos) {
      std::string text = *head;
      text.append(*end, first_feed + 1);
      bool reached = false;
      std::optional<std::vector<OfficialReading>> readings =
          decode_from_end(text, now, span, reached);
      if (readings && reached) return std::move(*readings);
    }
  }
  const std::optional<std::string> bytes =
      read_private_file(dir, READINGS_FILE, READINGS_MAX_BYTES);
  if (!bytes) return {};
  std::optional<std::vector<OfficialReading>> readings = decode_recent_readings(*bytes, now, span);
  return readings ? std::move(*readings) : std::vector<OfficialReading>{};
}

const std::vector<OfficialReading>& ReadingsWatch::readings(UtcTime now) {
  // Every write replaces the file, so a new reading always brings a new
  // identity; one read between the look and the change is read again next
  // time.
  std::optional<FileIdentity> identity = identity_of_path(dir_ / READINGS_FILE);
  if (!read_once_ || identity != seen_) {
    read_once_ = true;
    seen_ = identity;
    all_ = identity ? load_all_readings(dir_) : std::vector<OfficialReading>{};
    shown_.clear();
  }
  // Readings dated ahead of the clock are left out until it reaches them.
  const std::size_t count = readings_until(all_, now);
  if (count == all_.size()) return all_;
  if (shown_.size() != count) shown_.assign(all_.begin(), all_.begin() + std::ptrdiff_t(count));
  return shown_;
}

namespace {

// The median of `limits` (the mean of the middle two for an even count).
std::optional<double> median(std::vector<double> limits) {
  if (limits.empty()) return std::nullopt;
  std::sort(limits.begin(), limits.end());
  const std::size_t middle = limits.size() / 2;
  if (limits.size() % 2 == 1) return limits[middle];
  return (limits[middle - 1] + limits[middle]) / 2.0;
}

// Below this share a whole-percent figure says too little about the allowance.
constexpr double kLeastShareForLimit = 5.0;

}  // namespace

std::optional<double> implied_limit(const std::vector<OfficialReading>& readings, UtcTime reset) {
  std::vector<double> limits;
  for (const OfficialReading& reading : readings) {
    const std::optional<OfficialWindow>& window = reading.figures.five_hour;
    if (!window || !same_window(*window, reset) || window->used_percentage < kLeastShareForLimit) {
      continue;
    }
    limits.push_back(reading.window_tokens / (window->used_percentage / 100.0));
  }
  return median(std::move(limits));
}

std::optional<double> implied_week_limit(const std::vector<OfficialReading>& readings,
                                         UtcTime reset, UtcTime from) {
  std::vector<double> limits;
  const auto first =
      std::lower_bound(readings.begin(), readings.end(), from,
                       [](const OfficialReading& r, UtcTime time) { return r.read_at < time; });
  for (auto it = first; it != readings.end(); ++it) {
    const OfficialReading& reading = *it;
    const std::optional<OfficialWindow>& window = reading.figures.seven_day;
    if (!window || !reading.week_tokens || !same_window(*window, reset) ||
        window->used_percentage < kLeastShareForLimit) {
      continue;
    }
    limits.push_back(*reading.week_tokens / (window->used_percentage / 100.0));
  }
  return median(std::move(limits));
}

std::optional<OfficialReading> current_reading(const std::vector<OfficialReading>& readings,
                                               UtcTime now, Microseconds max_age) {
  for (auto it = readings.rbegin(); it != readings.rend(); ++it) {
    const std::optional<OfficialWindow>& window = it->figures.five_hour;
    if (!window) continue;
    // The newest reading with a five-hour window decides alone: if it fails, older ones are not
    // tried. A window that resets exactly at now is over, while an age of exactly max_age still
    // passes.
    if (window->resets_at <= now || now - it->read_at > max_age) return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

}  // namespace quarsmith

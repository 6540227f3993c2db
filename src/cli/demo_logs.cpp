#include "cli/demo_logs.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/sessions/sessions.h"
#include "utils/clock.h"

namespace quarsmith {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::string_view kSonnet = "claude-sonnet-4-5-20250929";
constexpr std::string_view kOpus = "claude-opus-4-5-20251101";

// The demo's start, for the window arithmetic of the organizer.
class StartClock final : public Clock {
 public:
  explicit StartClock(UtcTime now) : now_(now) {}
  UtcTime now() const override { return now_; }

 private:
  UtcTime now_;
};

std::string iso(UtcTime time) {
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::milliseconds>(time - day)};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     clock.subseconds().count());
}

std::string usage_line(UtcTime time, std::string_view model, std::int64_t input,
                       std::int64_t output, std::string_view id) {
  return fmt::format(
      R"({{"parentUuid":null,"isSidechain":false,"userType":"external","cwd":"/home/demo/webshop","sessionId":"d3m0c0de-0000-4000-8000-000000000001","version":"2.0.55","gitBranch":"main","message":{{"model":"{}","id":"msg_{}","type":"message","role":"assistant","content":[{{"type":"text","text":"Done."}}],"stop_reason":null,"stop_sequence":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":1200,"cache_read_input_tokens":24000,"output_tokens":{},"service_tier":"standard"}}}},"requestId":"req_{}","type":"assistant","uuid":"{}","timestamp":"{}"}})",
      model, id, input, output, id, id, iso(time));
}

// Times from `from` to `to`, both included, three minutes apart at most, so
// that no gap between them counts as a pause.
std::vector<UtcTime> times_between(UtcTime from, UtcTime to) {
  const auto count = static_cast<int>((to - from) / minutes(3)) + 2;
  const auto step = (to - from) / (count - 1);
  std::vector<UtcTime> times;
  times.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) times.push_back(from + step * i);
  return times;
}

// Opus entries at `times`, together about `tokens` weighted tokens (Opus
// weighs five times).
void add_entries(std::vector<std::string>& lines, const std::vector<UtcTime>& times, double tokens,
                 std::string_view tag) {
  const auto per_entry = static_cast<std::int64_t>(tokens / 5 / static_cast<double>(times.size()));
  const std::int64_t input = per_entry / 10;
  for (std::size_t i = 0; i < times.size(); ++i) {
    lines.push_back(
        usage_line(times[i], kOpus, input, per_entry - input, fmt::format("{}{:03}", tag, i)));
  }
}

// When the current window's entries lie: work, a break of ten and a half
// minutes, then work up to now. Too early in the window for a break, the
// entries span under a minute instead, which the analyzer leaves to the
// longer look-backs (which reach the previous window and the gap before it).
std::vector<UtcTime> current_times(UtcTime window, UtcTime now) {
  const Microseconds elapsed = now - window;
  std::vector<UtcTime> times;
  if (elapsed >= minutes(12)) {
    const UtcTime first = window + seconds(15);
    const UtcTime before_break = first + (elapsed - minutes(12)) / 3;
    const UtcTime after_break = before_break + minutes(10) + seconds(30);
    times = times_between(first, before_break);
    for (const UtcTime time : times_between(after_break, now - seconds(20))) times.push_back(time);
  } else {
    times = times_between(std::max(window, now - seconds(40)), now - seconds(2));
  }
  times.push_back(now);
  return times;
}

}  // namespace

std::vector<std::string> demo_history(UtcTime now) {
  const StartClock clock(now);
  const SessionManager windows(5, clock);
  const auto window_of = [&windows](UtcTime time) {
    return windows.find_session_start(Instant::from_utc(time)).utc;
  };
  const UtcTime window = window_of(now);

  std::vector<std::string> lines;
  // Three earlier days, one morning session each, for the month and the trend.
  for (int day = 3; day >= 1; --day) {
    const UtcTime start = window - hours(24 * day) + minutes(20);
    add_entries(lines, times_between(start, start + hours(2)), 150'000 + 40'000 * day,
                fmt::format("d{}_", day));
  }
  // The previous window, ending twenty minutes before this one began.
  add_entries(lines, times_between(window - hours(3), window - minutes(20)), 240'000, "prev_");

  // On the October change day the repeated hour is filed under a window of
  // its own; only what lands in the current window counts for the demo.
  std::vector<UtcTime> current = current_times(window, now);
  std::erase_if(current, [&](UtcTime time) { return time < window || window_of(time) != window; });
  add_entries(lines, current, DEMO_START_TOKENS, "cur_");
  return lines;
}

std::string demo_live_line(UtcTime now, std::uint64_t serial) {
  // Between 80 and 240 output tokens: a few thousand a minute at one line
  // every three seconds, so the bar moves without filling up within the hour.
  const auto output = static_cast<std::int64_t>(80 + serial * 37 % 161);
  return usage_line(now, kSonnet, 6, output, fmt::format("live_{:06}", serial));
}

std::filesystem::path demo_log_file(const std::filesystem::path& projects_dir) {
  return projects_dir / "-home-demo-webshop" / "d3m0c0de-0000-4000-8000-000000000001.jsonl";
}

}  // namespace quarsmith

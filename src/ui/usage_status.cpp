#include "ui/usage_status.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "ui/panels.h"
#include "ui/screen.h"
#include "ui/screen_text.h"
#include "utils/numbers.h"

namespace quarsmith {

namespace {

// Whole hours and minutes, as the session timer counts them.
std::string hours_and_minutes(Microseconds span) {
  const auto minutes = std::chrono::floor<std::chrono::minutes>(span).count();
  return fmt::format("{}h {}m", minutes / 60, minutes % 60);
}

std::string paint(std::string_view colour, std::string_view text, bool color) {
  if (!color || colour.empty()) return std::string(text);
  return std::string(colour) + std::string(text) + RESET;
}

// The longest start of `text` (no colours in it) that fits `columns` with an
// ellipsis after it. Cuts only between code points.
std::string cut_to_columns(std::string_view text, int columns) {
  std::size_t end = 0;
  for (std::size_t next = 0; next < text.size();) {
    ++next;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (get_display_width(text.substr(0, next)) > columns - 1) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "…";
}

std::string active_line(const StatusFigures& f, const LocalZone& zone, bool color) {
  const TokenBand band = token_band(f.percent);
  const BurnLevel burn = burn_level(f.burn_rate);
  const std::string usage = fmt::format("{}% {}/{}", format_fixed(f.percent, 1),
                                        format_grouped_fixed(f.tokens, 0), format_grouped(f.limit));
  return fmt::format("🐺 {} {} · {} {}/min · Reset {} ({})", plan_display_name(f.plan),
                     paint(band.colour, usage, color), burn.icon,
                     paint(burn.colour, format_grouped_fixed(f.burn_rate, 0), color),
                     local_hh_mm(f.reset, zone),
                     paint(countdown_colour(f.time_left), hours_and_minutes(f.time_left), color));
}

// How much of our estimate follows the provider's figures, most first.
enum class EstimateDetail { FULL, NO_COUNTDOWN, NO_RESET, NO_TOKENS, SHARE_ONLY, NONE };

std::string estimate_part(const StatusFigures& f, const LocalZone& zone, bool color,
                          EstimateDetail detail) {
  const std::string plan(plan_display_name(f.plan));
  if (detail == EstimateDetail::NONE) return {};
  if (!f.active) {
    return detail <= EstimateDetail::NO_TOKENS ? plan + " · Keine aktive Session" : plan;
  }
  const TokenBand band = token_band(f.percent);
  std::string usage = format_fixed(f.percent, 1) + "%";
  if (detail <= EstimateDetail::NO_RESET) {
    usage += " " + format_grouped_fixed(f.tokens, 0) + "/" + format_grouped(f.limit);
  }
  std::string text = plan + " " + paint(band.colour, usage, color);
  if (detail <= EstimateDetail::NO_TOKENS) {
    const BurnLevel burn = burn_level(f.burn_rate);
    text += fmt::format(" · {} {}/min", burn.icon,
                        paint(burn.colour, format_grouped_fixed(f.burn_rate, 0), color));
  }
  if (detail <= EstimateDetail::NO_COUNTDOWN) text += " · Reset " + local_hh_mm(f.reset, zone);
  if (detail == EstimateDetail::FULL) {
    text +=
        " (" + paint(countdown_colour(f.time_left), hours_and_minutes(f.time_left), color) + ")";
  }
  return text;
}

std::string official_share(double percentage, bool color) {
  return paint(token_band(percentage).colour, format_fixed(percentage, 0) + "%", color);
}

std::string official_part(const OfficialFigures& figures, const LocalZone& zone, bool color,
                          bool with_seven_day) {
  std::vector<std::string> parts;
  if (figures.five_hour) {
    parts.push_back("5h " + official_share(figures.five_hour->used_percentage, color) + " Reset " +
                    local_hh_mm(figures.five_hour->resets_at, zone));
  }
  if (figures.seven_day && (with_seven_day || !figures.five_hour)) {
    parts.push_back("7d " + official_share(figures.seven_day->used_percentage, color));
  }
  return "🐺 Offiziell " + fmt::format("{}", fmt::join(parts, " · "));
}

std::string official_line(const StatusFigures& f, const LocalZone& zone, bool color,
                          int max_columns) {
  std::string fallback;
  for (const bool with_seven_day : {true, false}) {
    for (int detail = static_cast<int>(EstimateDetail::FULL);
         detail <= static_cast<int>(EstimateDetail::NONE); ++detail) {
      std::string line = official_part(f.official->figures, zone, color, with_seven_day);
      const std::string estimate =
          estimate_part(f, zone, color, static_cast<EstimateDetail>(detail));
      if (!estimate.empty()) line += " │ " + estimate;
      if (get_display_width(line) <= max_columns) return line;
      if (fallback.empty()) {
        fallback = official_part(f.official->figures, zone, false, true) + " │ " +
                   estimate_part(f, zone, false, EstimateDetail::FULL);
      }
    }
  }
  return cut_to_columns(fallback, max_columns);
}

// Appends `"name":` and the window, or null.
void append_window_json(std::string& out, std::string_view name,
                        const std::optional<OfficialWindow>& window, const LocalZone& zone) {
  fmt::format_to(std::back_inserter(out), "\"{}\":", name);
  if (!window) {
    out += "null";
    return;
  }
  const auto offset =
      std::chrono::duration_cast<std::chrono::minutes>(zone.offset_at(window->resets_at));
  fmt::format_to(std::back_inserter(out), R"({{"used_percentage":{},"resets_at":"{}"}})",
                 window->used_percentage, format_instant_iso(Instant{window->resets_at, offset}));
}

std::string official_json(const StatusFigures& figures, const LocalZone& zone) {
  if (!figures.official) return "null";
  const OfficialReading& reading = *figures.official;
  std::string out = "{";
  append_window_json(out, "five_hour", reading.figures.five_hour, zone);
  out += ",";
  append_window_json(out, "seven_day", reading.figures.seven_day, zone);
  const auto offset =
      std::chrono::duration_cast<std::chrono::minutes>(zone.offset_at(reading.read_at));
  const UtcTime read_at = std::chrono::floor<std::chrono::seconds>(reading.read_at);
  fmt::format_to(std::back_inserter(out), R"(,"read_at":"{}"}})",
                 format_instant_iso(Instant{read_at, offset}));
  return out;
}

}  // namespace

int status_columns(const std::optional<std::string>& columns) {
  if (!columns) return STATUS_MAX_COLUMNS;
  int value = 0;
  const std::string& text = *columns;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value <= 0) {
    return STATUS_MAX_COLUMNS;
  }
  return value;
}

std::string format_status_line(const StatusFigures& figures, const LocalZone& local_zone,
                               bool color, int max_columns) {
  if (figures.official && !figures.official->figures.empty()) {
    return official_line(figures, local_zone, color, max_columns);
  }
  if (!figures.active)
    return fmt::format("🐺 {} · Keine aktive Session", plan_display_name(figures.plan));
  std::string line = active_line(figures, local_zone, color);
  if (get_display_width(line) <= STATUS_MAX_COLUMNS) return line;
  return cut_to_columns(active_line(figures, local_zone, false), STATUS_MAX_COLUMNS);
}

std::string format_status_json(const StatusFigures& figures, const LocalZone& local_zone) {
  std::string reset = "null";
  std::string seconds_left = "null";
  if (figures.active) {
    const auto offset =
        std::chrono::duration_cast<std::chrono::minutes>(local_zone.offset_at(figures.reset));
    reset = "\"" + format_instant_iso(Instant{figures.reset, offset}) + "\"";
    seconds_left =
        std::to_string(std::chrono::floor<std::chrono::seconds>(figures.time_left).count());
  }
  // Plan keys are plain lower-case words, so they need no escaping.
  return fmt::format(R"({{"plan":{},"limit":{},"tokens":{},"percent":{},"burn_rate_per_minute":{},)"
                     R"("reset_at":{},"seconds_left":{},"active":{},"official":{},)"
                     R"("implied_limit":{}}})",
                     figures.plan ? "\"" + *figures.plan + "\"" : "null", figures.limit,
                     format_fixed(figures.tokens, 0), format_fixed(figures.percent, 1),
                     format_fixed(figures.burn_rate, 1), reset, seconds_left, figures.active,
                     official_json(figures, local_zone),
                     figures.implied_limit ? format_fixed(*figures.implied_limit, 0) : "null");
}

}  // namespace quarsmith

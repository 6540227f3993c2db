#include "ui/usage_status.h"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>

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

}  // namespace

std::string format_status_line(const StatusFigures& figures, const LocalZone& local_zone,
                               bool color) {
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
                     R"("reset_at":{},"seconds_left":{},"active":{}}})",
                     figures.plan ? "\"" + *figures.plan + "\"" : "null", figures.limit,
                     format_fixed(figures.tokens, 0), format_fixed(figures.percent, 1),
                     format_fixed(figures.burn_rate, 1), reset, seconds_left, figures.active);
}

}  // namespace quarsmith

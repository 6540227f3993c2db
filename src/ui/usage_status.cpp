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
  // Rounds down, so 59 seconds left reads "0h 0m" rather than a minute that is no longer there.
  const auto minutes = std::chrono::floor<std::chrono::minutes>(span).count();
  return fmt::format("{}h {}m", minutes / 60, minutes % 60);
}

// An empty colour means uncoloured, so the text then comes back without a stray RESET behind it.
std::string paint(std::string_view colour, std::string_view text, bool color) {
  if (!color || colour.empty()) return std::string(text);
  return std::string(colour) + std::string(text) + RESET;
}

std::string active_line(const StatusFigures& f, const LocalZone& zone, bool color) {
  const TokenBand band = token_band(f.percent);
  const BurnLevel burn = burn_level(f.burn_rate);
  const std::string usage = fmt::format("{}% {}/{}", format_share(f.percent, 1),
                                        format_grouped_fixed(f.tokens, 0), format_grouped(f.limit));
  return fmt::format("🐺 {} {} · {} {}/min · Reset {} ({})", plan_display_name(f.plan),
                     paint(band.colour, usage, color), burn.icon,
                     paint(burn.colour, format_grouped_fixed(f.burn_rate, 0), color),
                     local_hh_mm(f.reset, zone),
                     paint(countdown_colour(f.time_left), hours_and_minutes(f.time_left), color));
}

// How much of our estimate follows the provider's figures, most first.
enum class EstimateDetail { FULL, NO_COUNTDOWN, NO_RESET, NO_TOKENS, SHARE_ONLY, NONE };

// `reset` is the active session's reset as the line shows it.
std::string estimate_part(const StatusFigures& f, const std::string& reset, bool color,
                          EstimateDetail detail, const Texts& texts) {
  const std::string plan(plan_display_name(f.plan));
  if (detail == EstimateDetail::NONE) return {};
  if (!f.active) {
    return detail <= EstimateDetail::NO_TOKENS ? plan + " · " + std::string(texts.no_active_session)
                                               : plan;
  }
  const TokenBand band = token_band(f.percent);
  std::string usage = format_share(f.percent, 1) + "%";
  if (detail <= EstimateDetail::NO_RESET) {
    usage += " " + format_grouped_fixed(f.tokens, 0) + "/" + format_grouped(f.limit);
  }
  std::string text = plan + " " + paint(band.colour, usage, color);
  if (detail <= EstimateDetail::NO_TOKENS) {
    const BurnLevel burn = burn_level(f.burn_rate);
    text += fmt::format(" · {} {}/min", burn.icon,
                        paint(burn.colour, format_grouped_fixed(f.burn_rate, 0), color));
  }
  if (detail <= EstimateDetail::NO_COUNTDOWN) text += " · Reset " + reset;
  if (detail == EstimateDetail::FULL) {
    text +=
        " (" + paint(countdown_colour(f.time_left), hours_and_minutes(f.time_left), color) + ")";
  }
  return text;
}

// One of the provider's windows as the line shows it.
struct ShownWindow {
  double percentage = 0.0;
  UtcTime resets_at{};
  /// `resets_at` as the line shows it.
  std::string reset;
  /// Carried forward from an older reading rather than as read.
  bool carried = false;
};

struct ShownOfficial {
  std::optional<ShownWindow> five_hour;
  std::optional<ShownWindow> seven_day;
};

std::optional<ShownWindow> as_read(const std::optional<OfficialWindow>& window) {
  if (!window) return std::nullopt;
  return ShownWindow{window->used_percentage, window->resets_at, {}, false};
}

ShownWindow shown(const OfficialShareNow& share) {
  return ShownWindow{share.percentage, share.read.resets_at, {}, share.carried};
}

// The figures handed in lead; without them, those carried forward. Their
// resets are read in the zone once here: the process's zone is looked up
// afresh on every call.
ShownOfficial shown_official(const StatusFigures& f, const LocalZone& zone, Language language) {
  ShownOfficial out;
  if (f.official) {
    out = {as_read(f.official->figures.five_hour), as_read(f.official->figures.seven_day)};
  } else if (f.official_now) {
    out.five_hour = shown(f.official_now->five_hour);
    if (f.official_now->seven_day) out.seven_day = shown(*f.official_now->seven_day);
  }
  if (out.five_hour) out.five_hour->reset = local_hh_mm(out.five_hour->resets_at, zone);
  if (out.seven_day) {
    out.seven_day->reset =
        local_weekday_hh_mm(out.seven_day->resets_at, zone, ClockStyle::H24, language);
  }
  return out;
}

std::string official_share(const ShownWindow& window, bool color) {
  return std::string(window.carried ? CARRIED_MARK : std::string_view()) +
         paint(token_band(window.percentage).colour, format_share(window.percentage, 0) + "%",
               color);
}

// How much of the seven-day figure the line keeps, most first.
enum class WeekDetail { WITH_RESET, SHARE_ONLY, NONE };

std::string official_part(const ShownOfficial& figures, bool color, WeekDetail week,
                          const Texts& texts) {
  std::vector<std::string> parts;
  if (figures.five_hour) {
    parts.push_back("5h " + official_share(*figures.five_hour, color) + " Reset " +
                    figures.five_hour->reset);
  }
  if (figures.seven_day && (week != WeekDetail::NONE || !figures.five_hour)) {
    std::string text = "7d " + official_share(*figures.seven_day, color);
    if (week == WeekDetail::WITH_RESET) {
      text += " · " + figures.seven_day->reset;
    }
    parts.push_back(std::move(text));
  }
  return fmt::format("🐺 {} {}", texts.official, fmt::join(parts, " · "));
}

std::string official_line(const StatusFigures& f, const LocalZone& zone, bool color,
                          int max_columns, Language language) {
  using D = EstimateDetail;
  using W = WeekDetail;
  const Texts& texts = texts_for(language);
  // The estimate gives up its details before the week its reset, and the
  // week's figure goes last.
  static constexpr std::pair<W, D> kLevels[] = {
      {W::WITH_RESET, D::FULL},       {W::WITH_RESET, D::NO_COUNTDOWN},
      {W::WITH_RESET, D::NO_RESET},   {W::WITH_RESET, D::NO_TOKENS},
      {W::WITH_RESET, D::SHARE_ONLY}, {W::SHARE_ONLY, D::SHARE_ONLY},
      {W::SHARE_ONLY, D::NONE},       {W::NONE, D::NONE},
  };
  const ShownOfficial figures = shown_official(f, zone, language);
  const std::string reset = f.active ? local_hh_mm(f.reset, zone) : std::string();
  for (const auto& [week, detail] : kLevels) {
    std::string line = official_part(figures, color, week, texts);
    const std::string estimate = estimate_part(f, reset, color, detail, texts);
    if (!estimate.empty()) line += " │ " + estimate;
    if (get_display_width(line) <= max_columns) return line;
  }
  return cut_to_columns(official_part(figures, false, W::WITH_RESET, texts) + " │ " +
                            estimate_part(f, reset, false, D::FULL, texts),
                        max_columns);
}

// Appends `"name":` and the window with its share now, or null.
void append_window_json(std::string& out, std::string_view name,
                        const std::optional<OfficialWindow>& window, double now_percentage,
                        const LocalZone& zone) {
  fmt::format_to(std::back_inserter(out), "\"{}\":", name);
  if (!window) {
    out += "null";
    return;
  }
  const auto offset =
      std::chrono::duration_cast<std::chrono::minutes>(zone.offset_at(window->resets_at));
  fmt::format_to(std::back_inserter(out),
                 R"({{"used_percentage":{},"resets_at":"{}","now_percentage":{}}})",
                 window->used_percentage, format_instant_iso(Instant{window->resets_at, offset}),
                 format_fixed(now_percentage, 1));
}

void append_read_at_json(std::string& out, UtcTime read_at, Microseconds age,
                         const LocalZone& zone) {
  const auto offset = std::chrono::duration_cast<std::chrono::minutes>(zone.offset_at(read_at));
  fmt::format_to(
      std::back_inserter(out), R"(,"read_at":"{}","age_seconds":{}}})",
      format_instant_iso(Instant{std::chrono::floor<std::chrono::seconds>(read_at), offset}),
      std::chrono::floor<std::chrono::seconds>(age).count());
}

std::string official_json(const StatusFigures& figures, const LocalZone& zone) {
  std::string out = "{";
  if (figures.official) {
    // Read this very moment: the share now is the share read.
    const OfficialFigures& read = figures.official->figures;
    append_window_json(out, "five_hour", read.five_hour,
                       read.five_hour ? read.five_hour->used_percentage : 0.0, zone);
    out += ",";
    append_window_json(out, "seven_day", read.seven_day,
                       read.seven_day ? read.seven_day->used_percentage : 0.0, zone);
    append_read_at_json(out, figures.official->read_at, Microseconds{0}, zone);
    return out;
  }
  if (!figures.official_now) return "null";
  const OfficialNow& now = *figures.official_now;
  append_window_json(out, "five_hour", now.five_hour.read, now.five_hour.percentage, zone);
  out += ",";
  if (now.seven_day) {
    append_window_json(out, "seven_day", now.seven_day->read, now.seven_day->percentage, zone);
  } else {
    append_window_json(out, "seven_day", std::nullopt, 0.0, zone);
  }
  append_read_at_json(out, now.five_hour.read_at, now.age, zone);
  return out;
}

}  // namespace

// Takes the text as a whole or not at all: "12x" leaves characters over, "-5" parses but is not
// above 0, and a number too large for int reports an error. Each gives the default.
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
                               bool color, int max_columns, Language language) {
  if ((figures.official && !figures.official->figures.empty()) || figures.official_now) {
    return official_line(figures, local_zone, color, max_columns, language);
  }
  if (!figures.active) {
    return fmt::format("🐺 {} · {}", plan_display_name(figures.plan),
                       texts_for(language).no_active_session);
  }
  std::string line = active_line(figures, local_zone, color);
  if (get_display_width(line) <= STATUS_MAX_COLUMNS) return line;
  return cut_to_columns(active_line(figures, local_zone, false), STATUS_MAX_COLUMNS);
}

std::string format_status_json(const StatusFigures& figures, const LocalZone& local_zone) {
  // Both hold finished JSON text, so null stays unquoted and the quotes are added only around a
  // real time.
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

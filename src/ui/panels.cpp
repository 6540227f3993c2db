#include "ui/panels.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>

#include "core/sessions/plan.h"
#include "ui/ansi.h"
#include "ui/box_helper.h"
#include "ui/screen_text.h"
#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

using std::chrono::days;
using std::chrono::minutes;

// One cell stands for 2 % of the limit.
constexpr int kTokenBarCells = 50;
constexpr int kTimeBarCells = 50;
constexpr int kSessionBarCells = 30;
constexpr double kMaxDepletionMinutes = 10'080.0;  // one week

// The model and plan lines are drawn by hand: a 17-column label, a 30-column
// value and 19 blanks between the borders.
constexpr std::string_view kLineFiller = "                   ";

// A token figure with or without thousands separators.
std::string tokens_text(double value, bool grouped) {
  return grouped ? format_grouped_fixed(value, 0) : format_fixed(value, 0);
}

std::string tokens_text(std::int64_t value, bool grouped) {
  return grouped ? format_grouped(value) : std::to_string(value);
}

std::string official_share(double percentage) {
  return fmt::format("{}{}%{}", token_band(percentage).colour, format_share(percentage, 0), RESET);
}

}  // namespace

std::string official_reading_text(const OfficialReading& reading, std::optional<double> implied,
                                  UtcTime now, const LocalZone& zone,
                                  const std::optional<OfficialShareNow>& seven_day_now,
                                  const ScreenSettings& settings) {
  const Texts& texts = texts_for(settings.language);
  const OfficialWindow& five_hour = *reading.figures.five_hour;
  const auto age = std::chrono::floor<minutes>(std::max(now - reading.read_at, Microseconds{0}));
  const std::string reset =
      fmt::format("{}{}{}", CYAN, local_hh_mm(five_hour.resets_at, zone, settings.clock), RESET);
  std::string seven_day;
  std::string week_reset;
  if (seven_day_now) {
    seven_day = " · 7d " + std::string(seven_day_now->carried ? "≈" : "") +
                official_share(seven_day_now->percentage);
    week_reset = " · " + local_weekday_hh_mm(seven_day_now->read.resets_at, zone, settings.clock,
                                             settings.language);
  } else if (reading.figures.seven_day) {
    seven_day = " · 7d " + official_share(reading.figures.seven_day->used_percentage);
    week_reset = " · " + local_weekday_hh_mm(reading.figures.seven_day->resets_at, zone,
                                             settings.clock, settings.language);
  }
  const std::string week = seven_day + week_reset;
  const std::string limit =
      implied ? tokens_text(*implied, settings.grouped_numbers) : std::string();
  const std::string share = official_share(five_hour.used_percentage);
  const std::string ago = fmt::format(fmt::runtime(texts.read_ago), age.count());
  const std::string variants[] = {
      fmt::format("{} 5h {} Reset {}{} · {}{}", texts.official, share, reset, week, ago,
                  limit.empty() ? "" : " · Limit ≈" + limit),
      fmt::format("{} {} Reset {}{} · {}{}", texts.official, share, reset, week, ago,
                  limit.empty() ? "" : " · Limit ≈" + limit),
      fmt::format("{} {} Reset {}{} · {}{}", texts.official, share, reset, week, ago,
                  limit.empty() ? "" : " · ≈" + limit),
      // The week's reset outlasts the implied allowance.
      fmt::format("{} {} Reset {}{} · {}", texts.official, share, reset, week, ago),
      fmt::format("{} {} Reset {}{} · {}{}", texts.official, share, reset, seven_day, ago,
                  limit.empty() ? "" : " · ≈" + limit),
      fmt::format("{} {} Reset {} · {}{}", texts.official, share, reset, ago,
                  limit.empty() ? "" : " · ≈" + limit),
  };
  for (const std::string& text : variants) {
    if (get_display_width(text) <= BOX_WIDTH - 4) return text;
  }
  return variants[std::size(variants) - 1];
}

namespace {

// The gauge: the provider's share now when there is one, else our estimate
// against the plan.
void append_token_level(ScreenLines& lines, const DisplayState& state, const ScreenContext& context,
                        const PanelFigures& f) {
  const Language language = context.settings.language;
  const Texts& texts = texts_for(language);
  const bool grouped = context.settings.grouped_numbers;
  const std::optional<OfficialNow>& official = state.official_now;
  const double shown_pct = official ? official->five_hour.percentage : f.usage_pct;
  const TokenBand band = token_band(shown_pct, language);
  const int filled = bar_cells(kTokenBarCells * shown_pct / 100);

  const std::string bar = repeat(band.cell, filled) + repeat("░", kTokenBarCells - filled);
  const ScreenPart part = ScreenPart::KEPT;
  std::string title = fmt::format("TOKEN-LEVEL [{}{}{}{}]", band.colour, band.status, RESET, DIM);
  if (official) {
    title += fmt::format(" · {} · Reset {}", texts.official,
                         local_hh_mm(official->five_hour.read.resets_at, *context.local_zone,
                                     context.settings.clock));
  }
  lines.add(part, create_box_top(title));
  lines.add(part, create_box_middle(fmt::format(
                      "{} {}[{}]{} {}{}%{}", band.indicator, band.colour, bar, RESET, BRIGHT_GREEN,
                      align_right(format_share(shown_pct, 1), 5), RESET)));
  if (official) {
    // Our own figure, in its own units, so the two are never mistaken.
    lines.add(
        ScreenPart::ESTIMATE,
        create_box_middle(fmt::format(
            "{}: {} / {} {} ({}{}%{})", texts.estimate, tokens_text(state.current_tokens, grouped),
            tokens_text(state.max_tokens, grouped), texts.estimate_unit,
            token_band(f.usage_pct).colour, format_share(f.usage_pct, 1), RESET)));
  }
  if (state.official_reading) {
    lines.add(ScreenPart::OFFICIAL,
              create_box_middle(official_reading_text(
                  *state.official_reading, state.implied_limit, f.now, *context.local_zone,
                  official ? official->seven_day : std::nullopt, context.settings)));
  }
  lines.add(part, create_box_bottom());
}

void append_session_timer(ScreenLines& lines, const Session& active, const PanelFigures& f) {
  const double session_minutes = to_minutes(active.duration());
  // Elapsed time is derived from the time left, not from the start. For a session from 10:00 to
  // 15:00 seen at 12:30, 300 - 150 = 150 minutes have passed and half the bar is filled. Because
  // to_reset stops at zero, a session past its end shows a full bar.
  const double elapsed_minutes = session_minutes - to_minutes(f.to_reset);
  // A session of no length would divide by zero; it gets an empty bar.
  const int filled =
      session_minutes > 0 ? bar_cells(kTimeBarCells * (elapsed_minutes / session_minutes)) : 0;
  const std::string bar = repeat("█", filled) + repeat("░", kTimeBarCells - filled);

  // Whole hours and minutes taken from the microseconds themselves, so no
  // rounding of a fractional minute count can tip a reading over a boundary.
  const auto whole_minutes = std::chrono::floor<minutes>(f.to_reset).count();
  // Minutes are padded to two columns so the text does not jump: 150 minutes give "2h 30m", 65
  // give "1h  5m".
  const std::string remaining = fmt::format("{}h {}m", whole_minutes / 60,
                                            align_right(std::to_string(whole_minutes % 60), 2));

  const ScreenPart part = ScreenPart::KEPT;
  lines.add(part, create_box_top("SESSION-TIMER"));
  lines.add(part, create_box_middle(fmt::format("⏱  {}[{}]{} {}{}{}", CYAN, bar, RESET,
                                                BRIGHT_GREEN, align_right(remaining, 8), RESET)));
  lines.add(part, create_box_bottom());
}

void append_monthly_sessions(ScreenLines& lines, const DisplayState& state,
                             const ScreenContext& context, const Texts& texts) {
  const MonthlySessions monthly =
      context.session_manager.get_monthly_sessions(state.session_totals);
  const double pct =
      monthly.limit > 0 ? static_cast<double>(monthly.current) / monthly.limit * 100 : 0.0;
  const int filled = bar_cells(kSessionBarCells * pct / 100);
  const std::string_view colour = pct >= 90 ? RED : pct >= 70 ? YELLOW : GREEN;
  const std::string bar = repeat("█", filled) + repeat("░", kSessionBarCells - filled);

  const ScreenPart part = ScreenPart::MONTHLY_SESSIONS;
  lines.add(part, create_box_top(texts.monthly_sessions));
  lines.add(part, create_box_middle(fmt::format("🔄 {}[{}]{} {}/{}", colour, bar, RESET,
                                                monthly.current, monthly.limit)));
  lines.add(part, create_box_bottom());
}

void append_live_statistics(ScreenLines& lines, const DisplayState& state, const PanelFigures& f,
                            const Texts& texts, bool grouped) {
  const ScreenPart part = ScreenPart::LIVE_STATISTICS;
  lines.add(part, create_box_top("LIVE STATISTICS"));
  lines.add(part, create_box_middle(fmt::format(
                      "{:<17} {}{}{} / {} | RESERVE: {}{}{}", texts.tokens_weighted, BRIGHT_GREEN,
                      align_right(tokens_text(state.current_tokens, grouped), 8), RESET,
                      align_right(tokens_text(state.max_tokens, grouped), 7), GREEN,
                      align_right(tokens_text(f.tokens_left, grouped), 8), RESET)));
  lines.add(part, create_box_bottom());
}

void append_burn_rate_debug(DebugLog& log, const BurnRateChoice& choice, const Session& active,
                            UtcTime now) {
  // The entries are looked up separately from the burn rate choice, so their count can be zero
  // even when a rate was found over a longer lookback.
  const std::vector<const UsageEntry*> recent = recent_entries(active, now);
  std::string text = fmt::format(
      "\n=== BURN RATE FIX ===\n"
      "Used lookback: {} hours\n"
      "Final burn rate: {} tokens/min\n"
      "Recent entries (30min): {}\n",
      choice.lookback_hours, format_fixed(choice.tokens_per_minute, 1), recent.size());
  // back() needs at least one entry; without any, the block ends after the count.
  if (!recent.empty()) {
    text += fmt::format("Latest entry: {}\n", format_instant(recent.back()->timestamp));
  }
  log.append(text);
}

// A box line drawn by hand: label, cyan value in 30 columns, filler.
std::string labelled_line(std::string_view label, std::string_view value) {
  return fmt::format("{}│{}{}{}{}{}{}{}│{}", DIM, RESET, label, CYAN, align_left(value, 30), RESET,
                     kLineFiller, DIM, RESET);
}

// The model of the newest entry; among equal timestamps the first one.
ModelType newest_model(const Session& active) {
  // `entries` must not be empty, which append_system_metrics() checks before it calls. The list
  // need not be sorted, since each entry is compared.
  const UsageEntry* newest = &active.entries.front();
  for (const UsageEntry& entry : active.entries) {
    if (entry.timestamp > newest->timestamp) newest = &entry;
  }
  return newest->model;
}

void append_system_metrics(ScreenLines& lines, const DisplayState& state, const Session& active,
                           double burn_rate, const PauseInfo& pauses, const Texts& texts,
                           bool grouped) {
  const BurnLevel level = burn_level(burn_rate);
  const ScreenPart part = ScreenPart::BURN_RATE;
  lines.add(part, create_box_top("SYSTEM METRICS"));
  lines.add(part, create_box_middle(fmt::format(
                      "{} {} {}{}{} tokens/min", level.icon, texts.burn_rate, level.colour,
                      align_right(format_fixed(burn_rate, 1), 10), RESET)));
  if (pauses.pause_count > 0) {
    const auto pause_minutes = std::chrono::floor<minutes>(pauses.avg_pause_duration).count();
    lines.add(part, create_box_middle(fmt::format(
                        "⏸️  {} {}{}{} (⌀ {}m) | {} {}{}%{}", texts.pauses_found, CYAN,
                        pauses.pause_count, RESET, pause_minutes, texts.active_share, GREEN,
                        format_fixed(pauses.active_time_ratio * 100, 0), RESET)));
  }
  if (!active.entries.empty()) {
    lines.add(part, labelled_line(texts.model_label, newest_model(active).display_name()));
  }
  lines.add(part,
            labelled_line(texts.plan_label,
                          fmt::format("{} [{} {}]", plan_display_name(state.detected_plan),
                                      tokens_text(state.max_tokens, grouped), texts.token_limit)));
  lines.add(part, create_box_bottom());
}

std::string very_compact_burn_line(const DisplayState& state, double burn_rate, bool grouped) {
  return fmt::format("{}Burn: {}{}{}{} tok/min | Plan: {}{}{}{} [{}]{}", DIM,
                     burn_level(burn_rate).colour, align_right(format_fixed(burn_rate, 0), 6),
                     RESET, DIM, CYAN, plan_display_name(state.detected_plan), RESET, DIM,
                     tokens_text(state.max_tokens, grouped), RESET);
}

void append_prognosis(ScreenLines& lines, const DisplayState& state, const ScreenContext& context,
                      const Session& active, const PanelFigures& f, double burn_rate) {
  const LocalZone& zone = *context.local_zone;
  const Language language = context.settings.language;
  const Texts& texts = texts_for(language);
  const std::string predicted = predicted_end_text(burn_rate, f.tokens_left, f.token_limit, f.now,
                                                   active, zone, language, context.settings.clock);
  const ScreenPart part = ScreenPart::PROGNOSIS;
  lines.add(part, create_box_top(texts.prognosis));
  lines.add(
      part,
      create_box_middle(fmt::format(
          "{} {}{}{} | {} {}{}{}", texts.tokens_run_out, YELLOW, align_left(predicted, 10), RESET,
          texts.session_reset, CYAN,
          align_left(local_hh_mm(active.end_time.utc, zone, context.settings.clock), 10), RESET)));

  const UtcTime week_ago = context.clock.now() - days(7);
  const auto recent_sessions =
      std::count_if(state.session_totals.begin(), state.session_totals.end(),
                    [&](const SessionTotal& session) { return session.start >= week_ago; });
  if (recent_sessions > 0 && context.settings.show_projections) {
    const int projected = static_cast<int>(static_cast<double>(recent_sessions) / 7 * 30);
    const std::string_view colour = projected >= 50 ? RED : projected >= 40 ? YELLOW : GREEN;
    lines.add(ScreenPart::PROJECTION, create_box_middle(fmt::format(fmt::runtime(texts.projection),
                                                                    colour, projected, RESET)));
  }
  lines.add(part, create_box_bottom());
}

void append_cost(ScreenLines& lines, double shown_cost, const Texts& texts) {
  const ScreenPart part = ScreenPart::COST;
  lines.add(part, create_box_top(texts.cost_tracker));
  lines.add(part,
            create_box_middle(fmt::format("{} {}${} USD{}", texts.credits_used, YELLOW,
                                          align_right(format_fixed(shown_cost, 4), 8), RESET)));
  lines.add(part, create_box_bottom());
}

}  // namespace

TokenBand token_band(double usage_pct, Language language) {
  const Texts& texts = texts_for(language);
  if (usage_pct >= 90) return {"🔴", texts.band_critical, RED, "▓"};
  if (usage_pct >= 50) return {"🟡", texts.band_warning, YELLOW, "▓"};
  return {"🟢", texts.band_optimal, GREEN, "█"};
}

BurnLevel burn_level(double burn_rate) {
  // Both bounds are exclusive, unlike those of token_band(): exactly 1000 is still yellow and
  // exactly 500 still green.
  if (burn_rate > 1000) return {"🔥", RED};
  if (burn_rate > 500) return {"⚠️", YELLOW};
  return {"✓", GREEN};
}

std::string predicted_end_text(double burn_rate, double tokens_left, double token_limit,
                               UtcTime now, const Session& active, const LocalZone& zone,
                               Language language, ClockStyle clock) {
  const Texts& texts = texts_for(language);
  if (!(burn_rate > 0)) return std::string(texts.no_usage);
  if (!(tokens_left > 0)) {
    return "LIMIT +" + format_fixed(std::abs(tokens_left / token_limit * 100), 0) + "%";
  }
  const double to_depletion = std::min(tokens_left / burn_rate, kMaxDepletionMinutes);
  const UtcTime predicted_end =
      now +
      std::chrono::round<Microseconds>(std::chrono::duration<double, std::ratio<60>>(to_depletion));
  if (predicted_end <= active.end_time.utc) return local_hh_mm(predicted_end, zone, clock);
  const double hours = to_depletion / 60;
  if (hours > 24) return fmt::format(fmt::runtime(texts.days_beyond), format_fixed(hours / 24, 1));
  return ">" + format_fixed(hours, 1) + "h";
}

PanelFigures measure_panels(const DisplayState& state, const ScreenContext& context,
                            const Session& active) {
  PanelFigures f;
  // Read once and kept, so that the countdown, the age of the reading and the predicted end on one
  // screen agree with each other.
  f.now = context.clock.now();
  f.token_limit = static_cast<double>(state.max_tokens);
  f.usage_pct = usage_percent(state.current_tokens, f.token_limit);
  // May be negative. predicted_end_text() relies on that to tell how far the limit has been
  // passed.
  f.tokens_left = f.token_limit - state.current_tokens;
  f.to_reset = std::max(active.end_time.utc - f.now, Microseconds::zero());
  // Has to come before the pauses, which are looked for over the same lookback that the chosen
  // burn rate used.
  f.burn = choose_burn_rate(context.analyzer, active, context.clock);
  f.pauses = context.analyzer.detect_pauses(f.burn.lookback_hours);
  if (context.settings.debug_mode) {
    append_burn_rate_debug(context.debug_log, f.burn, active, context.clock.now());
  }
  const double new_cost = active.total_cost();
  // The cost may fall when a new session becomes active, but the figure shown does not: after
  // 1.20, a session at 0.90 still shows 1.20. The state is const here, so the new maximum is only
  // handed back.
  f.shown_cost = new_cost >= state.last_cost ? new_cost : state.last_cost;
  return f;
}

void append_session_panels(ScreenLines& lines, const DisplayState& state,
                           const ScreenContext& context, const Session& active,
                           const PanelFigures& figures, DisplayMode mode) {
  const bool normal = mode == DisplayMode::NORMAL;
  const bool very_compact = mode == DisplayMode::VERY_COMPACT;
  const double burn_rate = figures.burn.tokens_per_minute;
  const Texts& texts = texts_for(context.settings.language);
  const bool grouped = context.settings.grouped_numbers;

  append_token_level(lines, state, context, figures);
  lines.add_empty();
  append_session_timer(lines, active, figures);
  if (normal) lines.add_empty();
  append_monthly_sessions(lines, state, context, texts);
  if (normal) lines.add_empty();
  append_live_statistics(lines, state, figures, texts, grouped);
  if (very_compact) {
    lines.add(ScreenPart::BURN_RATE, very_compact_burn_line(state, burn_rate, grouped));
  } else {
    append_system_metrics(lines, state, active, burn_rate, figures.pauses, texts, grouped);
  }
  if (normal) lines.add_empty();
  append_prognosis(lines, state, context, active, figures, burn_rate);
  if (very_compact || !context.settings.show_cost) return;
  if (normal) lines.add_empty();
  append_cost(lines, figures.shown_cost, texts);
}

}  // namespace quarsmith

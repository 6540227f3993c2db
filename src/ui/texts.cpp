#include "ui/texts.h"

namespace quarsmith {

namespace {

// The program's own language: every screen as it has always been.
constexpr Texts kGerman{
    .status = "Status",
    .time = "Zeit",
    .debug_log_refused = "Debug-Log abgelehnt",
    .quit_hint = "[Ctrl+C] Beenden",
    .no_data = "KEINE DATEN",
    .tokens_active = "TOKENS AKTIV:",
    .no_active_session_banner = "KEINE AKTIVE SESSION",
    .widen_terminal = "Bitte Terminal verbreitern: mindestens {} Spalten, jetzt {}",
    .widen_terminal_short = "Breiter bitte: {} Spalten, jetzt {}",
    .terminal_too_short = "Terminal zu niedrig: mindestens {} Zeilen, jetzt {}",
    .band_critical = "KRITISCH",
    .band_warning = "WARNUNG ",
    .band_optimal = "OPTIMAL ",
    .monthly_sessions = "MONATS-SESSIONS",
    .tokens_weighted = "TOKENS GEWICHTET:",
    .burn_rate = "Verbrauchsrate:",
    .pauses_found = "Pausen erkannt:",
    .active_share = "Aktiv:",
    .model_label = " AI-Modell:      ",
    .plan_label = " Tarif-Plan:     ",
    .token_limit = "Token-Limit",
    .prognosis = "PROGNOSE & ZEITFENSTER",
    .tokens_run_out = "Token-Ende erwartet:",
    .session_reset = "Session-Reset:",
    .projection = "Hochrechnung: {}~{} Sessions/Monat{} (basierend auf 7 Tagen)",
    .cost_tracker = "KOSTEN-TRACKER",
    .credits_used = "Credits verbraucht:",
    .no_usage = "Keine Nutzung",
    .days_beyond = ">{} Tage",
    .official = "Offiziell",
    .read_ago = "vor {}m",
    .estimate = "Schätzung",
    .estimate_unit = "Token",
    .weekdays = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"},
    .no_active_session = "Keine aktive Session",
    .loading = "Lade Claude Verbrauchsdaten...",
    .thanks = "🐺 Danke für die Nutzung vom Quarsmith Monitor!",
    .visit = "Besuche {} für weitere Tools",
    .plan_not_configured = "⚠️  Claude-Tarif nicht konfiguriert!",
    .which_plan = "Welchen Claude-Tarif nutzt du?",
    .plan_tokens = "({} Tokens)",
    .choose_plan = "Wähle 1-{}:",
    .invalid_plan = "❌ Ungültige Auswahl. Nutze --set-plan {}",
    .plan_set = "✅ Tarif gesetzt:",
    .plan_set_long = "✅ Claude-Tarif gesetzt:",
    .settings_saved_in = "Konfiguration gespeichert in:",
    .plan_from_environment =
        "Tarif aus CLAUDE_PLAN: {} (dauerhaft setzen: quarsmith-monitor --set-plan {})",
    .alert_five_hour = "5h-Fenster {} ≥ {}% ({}) · Reset {}",
    .alert_run_out = "Token-Ende erwartet {} vor Reset {}",
    .alert_seven_day = "7-Tage {} ≥ {}% ({}) · Reset {}",
    .alert_daily_budget = "Tagesbudget erreicht: {} des Budgets",
    .alert_weekly_budget = "Wochenbudget erreicht: {} des Budgets",
    .alert_test = "Test-Alarm: so erscheint ein Alarm",
};

// Same columns as the German table wherever a layout counts them: the
// bands are 8 wide, the two labels 17.
constexpr Texts kEnglish{
    .status = "Status",
    .time = "Time",
    .debug_log_refused = "Debug log refused",
    .quit_hint = "[Ctrl+C] Quit",
    .no_data = "NO DATA",
    .tokens_active = "TOKENS ACTIVE:",
    .no_active_session_banner = "NO ACTIVE SESSION",
    .widen_terminal = "Please widen the terminal: at least {} columns, now {}",
    .widen_terminal_short = "Wider please: {} columns, now {}",
    .terminal_too_short = "Terminal too short: at least {} lines, now {}",
    .band_critical = "CRITICAL",
    .band_warning = "WARNING ",
    .band_optimal = "OPTIMAL ",
    .monthly_sessions = "MONTHLY SESSIONS",
    .tokens_weighted = "TOKENS WEIGHTED:",
    .burn_rate = "Burn rate:",
    .pauses_found = "Pauses found:",
    .active_share = "Active:",
    .model_label = " AI model:       ",
    .plan_label = " Plan:           ",
    .token_limit = "token limit",
    .prognosis = "FORECAST & TIME WINDOW",
    .tokens_run_out = "Tokens run out:",
    .session_reset = "Session reset:",
    .projection = "Projection: {}~{} sessions/month{} (based on 7 days)",
    .cost_tracker = "COST TRACKER",
    .credits_used = "Credits used:",
    .no_usage = "No usage",
    .days_beyond = ">{} days",
    .official = "Official",
    .read_ago = "{}m ago",
    .estimate = "Estimate",
    .estimate_unit = "tokens",
    .weekdays = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"},
    .no_active_session = "No active session",
    .loading = "Loading Claude usage data...",
    .thanks = "🐺 Thanks for using Quarsmith Monitor!",
    .visit = "Visit {} for more tools",
    .plan_not_configured = "⚠️  Claude plan not configured!",
    .which_plan = "Which Claude plan do you use?",
    .plan_tokens = "({} tokens)",
    .choose_plan = "Choose 1-{}:",
    .invalid_plan = "❌ Invalid choice. Use --set-plan {}",
    .plan_set = "✅ Plan set:",
    .plan_set_long = "✅ Claude plan set:",
    .settings_saved_in = "Settings saved in:",
    .plan_from_environment =
        "Plan from CLAUDE_PLAN: {} (to set it for good: quarsmith-monitor --set-plan {})",
    .alert_five_hour = "5h window {} ≥ {}% ({}) · reset {}",
    .alert_run_out = "Tokens run out {}, before the reset {}",
    .alert_seven_day = "7 days {} ≥ {}% ({}) · reset {}",
    .alert_daily_budget = "Daily budget reached: {} of it",
    .alert_weekly_budget = "Weekly budget reached: {} of it",
    .alert_test = "Test alert: this is how an alert looks",
};

}  // namespace

const Texts& texts_for(Language language) {
  return language == Language::ENGLISH ? kEnglish : kGerman;
}

std::string_view to_string(Language language) {
  return language == Language::ENGLISH ? "en" : "de";
}

std::optional<Language> language_named(std::string_view name) {
  if (name == "de") return Language::GERMAN;
  if (name == "en") return Language::ENGLISH;
  return std::nullopt;
}

Language locale_language(const Environment& env) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env.get(name);
    if (!value || value->empty()) continue;
    return value->starts_with("de") ? Language::GERMAN : Language::ENGLISH;
  }
  return Language::GERMAN;
}

std::optional<Language> language_setting(const ConfigValue& value, const Environment& env) {
  const std::optional<std::string> name = as_text(value);
  if (!name) return std::nullopt;
  if (*name == "auto") return locale_language(env);
  return language_named(*name);
}

}  // namespace quarsmith

#pragma once

// Every word the dashboard, its splash and goodbye, the first-start question
// and the status line say, in each language the program speaks. The views
// take their words from one of these tables, so a language is one more table,
// never a text changed inside a view. Texts with "{}" are format strings;
// each language keeps the same placeholders in the same order.

#include <array>
#include <optional>
#include <string_view>

#include "core/settings/config.h"
#include "utils/environment.h"

namespace quarsmith {

/// The languages `--lang` and the setting `language` choose from.
enum class Language { GERMAN, ENGLISH };

/// The words of one language.
struct Texts {
  // The banner's status line.
  std::string_view status;  ///< "Status"
  std::string_view time;    ///< "Zeit"
  std::string_view debug_log_refused;

  // The footer and the no-session screen.
  std::string_view quit_hint;  ///< "[Ctrl+C] Beenden"
  std::string_view no_data;    ///< in the TOKEN-LEVEL title without a session
  std::string_view tokens_active;
  std::string_view no_active_session_banner;  ///< "KEINE AKTIVE SESSION"

  // Requests for a larger terminal: width, the short width form, height.
  std::string_view widen_terminal;        ///< {} columns needed, {} now
  std::string_view widen_terminal_short;  ///< {} columns needed, {} now
  std::string_view terminal_too_short;    ///< {} lines needed, {} now

  // The TOKEN-LEVEL bands, each 8 columns wide.
  std::string_view band_critical;
  std::string_view band_warning;
  std::string_view band_optimal;

  // Panel titles and labels.
  std::string_view monthly_sessions;
  std::string_view tokens_weighted;  ///< "TOKENS GEWICHTET:"
  std::string_view burn_rate;        ///< "Verbrauchsrate:"
  std::string_view pauses_found;     ///< "Pausen erkannt:"
  std::string_view active_share;     ///< "Aktiv:"
  std::string_view model_label;      ///< 17 columns, a space in front
  std::string_view plan_label;       ///< 17 columns, a space in front
  std::string_view token_limit;      ///< after the plan's allowance
  std::string_view prognosis;        ///< the box title
  std::string_view tokens_run_out;   ///< "Token-Ende erwartet:"
  std::string_view session_reset;    ///< "Session-Reset:"
  std::string_view projection;       ///< {colour}, {sessions}, {reset}
  std::string_view cost_tracker;     ///< the box title
  std::string_view credits_used;     ///< "Credits verbraucht:"

  // The predicted end of the tokens.
  std::string_view no_usage;
  std::string_view days_beyond;  ///< ">{} Tage"

  // The provider's reading, on the dashboard and in the status line.
  std::string_view official;       ///< "Offiziell"
  std::string_view read_ago;       ///< "vor {}m"
  std::string_view estimate;       ///< our own figure under the provider's
  std::string_view estimate_unit;  ///< "Token"
  /// Short weekday names, Monday first, two letters each.
  std::array<std::string_view, 7> weekdays;
  std::string_view no_active_session;

  // Splash and goodbye.
  std::string_view loading;
  std::string_view thanks;
  std::string_view visit;  ///< {} is the project's address

  // The first start and --set-plan.
  std::string_view plan_not_configured;
  std::string_view which_plan;
  std::string_view plan_tokens;    ///< "({} Tokens)"
  std::string_view choose_plan;    ///< "Wähle 1-{}:"
  std::string_view invalid_plan;   ///< {} lists the plans
  std::string_view plan_set;       ///< after the first-start answer
  std::string_view plan_set_long;  ///< after --set-plan
  std::string_view settings_saved_in;
  std::string_view plan_from_environment;  ///< {} the plan, {} its key

  // Alerts: the banner line, the notification and the alert command's
  // message. The share crossings take the share, the threshold, the source
  // (`official` or `estimate`) and the reset.
  std::string_view alert_five_hour;
  std::string_view alert_run_out;  ///< {} the predicted end, {} the reset
  std::string_view alert_seven_day;
  std::string_view alert_daily_budget;   ///< {} the share of the budget
  std::string_view alert_weekly_budget;  ///< {} the share of the budget
  std::string_view alert_test;
};

/// The table of `language`.
const Texts& texts_for(Language language);

/// "de" or "en".
std::string_view to_string(Language language);

/// The language a name chooses: "de" or "en"; nothing for anything else.
std::optional<Language> language_named(std::string_view name);

/// The language the locale asks for: the first of LC_ALL, LC_MESSAGES and
/// LANG that is set and not empty; German when it starts with "de", English
/// for any other locale, German when none is set.
Language locale_language(const Environment& env);

/// The language of the setting `language`: "de", "en", or "auto" for
/// locale_language. Nothing for any other value, which the caller reports.
std::optional<Language> language_setting(const ConfigValue& value, const Environment& env);

}  // namespace quarsmith

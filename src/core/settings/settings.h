#pragma once

// The settings of a run read into their types, once per load: every key of
// the settings file with its kind, its default and the message a bad value
// earns. Callers name a field, never a key.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/settings/setting_value.h"

namespace quarsmith {

/// The length of a session window in hours: the export and the reports
/// always file by it, and the dashboard and the status line take it from
/// `session_hours`, whose default it is.
inline constexpr int STANDARD_SESSION_HOURS = 5;

/// The looks `--theme` and the setting `theme` choose from.
enum class Theme {
  /// Neon colours: the screen as it is composed.
  CYBERPUNK,
  /// Shades of green only; what differs by colour today differs by
  /// brightness (and blink) instead.
  MATRIX,
  /// No colour at all, only bold, dim and blink: for monochrome terminals and
  /// screen readers.
  MINIMAL,
};

/// "cyberpunk", "matrix" or "minimal".
std::string_view to_string(Theme theme);

/// The theme a setting names, spelt exactly as `--theme` takes it. Throws
/// for any other value, so a mistyped theme is reported, not ignored.
Theme theme_setting(const ConfigValue& value);
/// Reads a whole-number setting; throws when the file holds something else.
int integer_setting(const ConfigValue& value, std::string_view name);
/// Seconds to sleep between screens; throws for negative or non-number values.
double refresh_seconds(const ConfigValue& value);

/// What a key holds once read.
enum class SettingKind {
  FLAG,          ///< on unless empty (is_empty), whatever its type
  WHOLE_NUMBER,  ///< a TOML integer that fits an int
  NUMBER,        ///< a TOML integer or float
  TEXT,          ///< a TOML string
  THEME,         ///< one of the theme names
  PLAN,          ///< a plan key, or anything that says "configured"
  PATH,          ///< a file name
};

/// One key of the settings file. Its kind says what a bad value earns when
/// the key is used: "Setting {name} must be a whole number, not {value}",
/// "... must be a number, ...", "... must be a text, ..." or the theme's own
/// message; a flag, a plan and a path take any value. The load is stricter
/// (refused_settings): it warns about a flag that is not true or false, a
/// path that is not a text and a value outside the key's choices, and the
/// run takes the default instead.
struct SettingKey {
  std::string_view section;
  std::string_view name;
  SettingKind kind;
  /// What the key holds when the file does not say: absent, for a few.
  ConfigValue fallback;
  /// Whether anything reads it yet; the others are only kept and written
  /// back, so a bad value of theirs earns nothing where it is used.
  bool read = true;
  /// The only texts the load takes without a warning; empty for a key that
  /// takes any value of its kind.
  std::vector<std::string_view> choices = {};
  /// Whether the load warns about a bad value; the keys it does not check
  /// have a judge of their own, or no wrong value.
  bool checked = true;
};

/// Every key, in the order the settings file is written.
const std::vector<SettingKey>& setting_keys();

/// The message a bad value earns, in place of the value.
struct SettingError {
  std::string message;
};

/// A value read into `T`, or why it could not be.
template <typename T>
using SettingRead = std::variant<T, SettingError>;

/// A setting read into its type, or the message its value earns. A bad value
/// is refused where the setting is used, not where the file is loaded, so a
/// run that never needs it is not stopped by it.
template <typename T>
class Setting {
 public:
  Setting() = default;
  Setting(ConfigValue raw, SettingRead<T> read) : raw_(std::move(raw)), read_(std::move(read)) {}
  /// A setting of a section that the file made a plain value.
  static Setting of_broken_section(const std::string& message) {
    Setting setting;
    setting.broken_ = message;
    return setting;
  }

  /// Whether the section holding it is a table.
  bool in_a_section() const { return !broken_.has_value(); }
  /// The value as the file gave it (or the default); throws for a broken
  /// section.
  const ConfigValue& raw() const {
    if (broken_) throw std::runtime_error(*broken_);
    return raw_;
  }
  /// The value in its type; throws std::runtime_error with its message for a
  /// bad value.
  const T& value() const {
    raw();
    if (const auto* error = std::get_if<SettingError>(&read_)) {
      throw std::runtime_error(error->message);
    }
    return std::get<T>(read_);
  }

 private:
  ConfigValue raw_;
  SettingRead<T> read_;
  std::optional<std::string> broken_;
};

/// The plan setting: whether it says anything at all, and the plan key it
/// names when it is a text.
struct PlanSetting {
  /// Not empty (is_empty): the user chose, so nobody asks.
  bool given = false;
  std::optional<std::string> name;
};

/// The settings file merged over the defaults, read into types.
struct Settings {
  // [general]
  /// Seconds between screens; a negative number gives the default (the load
  /// warned about it).
  Setting<double> refresh_rate;
  Setting<Theme> theme;
  /// "de" or "en" as the file gives it (ui's language_setting reads it).
  Setting<std::string> language;
  Setting<bool> show_logo;
  Setting<bool> use_neon_effects;
  Setting<bool> auto_save_sessions;
  Setting<PlanSetting> claude_plan;
  /// Whether the history archive is kept: on unless set to an empty value.
  Setting<bool> history;
  // [limits]
  Setting<std::optional<double>> daily_budget;
  Setting<std::optional<double>> weekly_budget;
  Setting<std::optional<double>> monthly_budget;
  Setting<double> warning_threshold;
  // [display]
  Setting<bool> compact_mode;
  Setting<bool> show_cost;
  Setting<bool> show_projections;
  Setting<std::string> time_format;
  Setting<std::string> number_format;
  // [export]
  /// The text, or any other value as TOML writes it.
  Setting<std::string> export_format;
  Setting<bool> auto_export;
  /// A path when the setting holds a non-empty text (or any other value as
  /// TOML writes it), else nothing.
  Setting<std::optional<std::filesystem::path>> export_path;
  Setting<bool> include_raw_data;
  // [advanced]
  Setting<int> session_hours;
  Setting<int> lookback_hours;
  Setting<int> cache_timeout;
  Setting<bool> debug_mode;
  Setting<int> pause_threshold_minutes;
};

/// Reads every key of `table` (the settings file merged over the defaults).
Settings read_settings(const ConfigTable& table);

}  // namespace quarsmith

#pragma once

// Room core/settings: the user's settings file, read, checked and written.
// Uses models and utils only.

#include <toml++/toml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quarsmith {

/// A TOML value the program never reads itself (array, date, time, nested
/// table); kept only to be written back.
struct OtherTomlValue {
  std::shared_ptr<const toml::node> node;
  friend bool operator==(const OtherTomlValue& a, const OtherTomlValue& b);
};

/// One setting as the file gave it: absent, or a TOML value, unvalidated.
using ConfigValue =
    std::variant<std::monostate, std::int64_t, double, bool, std::string, OtherTomlValue>;

/// Keys of one section in their order.
using ConfigSection = std::vector<std::pair<std::string, ConfigValue>>;
/// A first-level entry: normally a section, but the file may give a plain value.
using ConfigTopLevel = std::variant<ConfigSection, ConfigValue>;
/// Sections in their order.
using ConfigTable = std::vector<std::pair<std::string, ConfigTopLevel>>;

/// Built-in settings, in the order they are written.
const ConfigTable& config_defaults();

/// Python-style truthiness used for "not configured": absent, false, 0, 0.0
/// and the empty text are empty.
bool is_empty(const ConfigValue& value);
/// The value when it is a whole number (booleans are not).
std::optional<std::int64_t> as_integer(const ConfigValue& value);
/// The value when it is a text.
std::optional<std::string> as_text(const ConfigValue& value);
/// The value as TOML would write it (texts quoted), for messages.
std::string to_toml_text(const ConfigValue& value);
/// Reads a whole-number setting; throws when the file holds something else.
int integer_setting(const ConfigValue& value, std::string_view name);

/// The largest settings file read (1 MiB); a settings file is a few hundred
/// bytes, and anything larger is refused like a file that does not parse.
inline constexpr std::uint64_t MAX_SETTINGS_FILE_SIZE = std::uint64_t{1} << 20;

/// The settings of one run: the settings file merged over the defaults.
class Config {
 public:
  /// Finds (and creates) the default settings directory; only called when no
  /// path is given. Nothing when there is none to be had (the provider has
  /// said why): then the run goes on with the defaults and saves nothing.
  using DirectoryProvider = std::function<std::optional<std::filesystem::path>()>;

  /// Loads `path`, or `<default_dir()>/config.toml` when no path is given. A
  /// missing file is created with the defaults at once; an unreadable or
  /// malformed one, or anything but a regular file of at most
  /// MAX_SETTINGS_FILE_SIZE bytes, gives a warning on `warnings` and the
  /// defaults. Each value its key refuses (refused_settings) gives a warning
  /// too, and the key's default serves in its place.
  Config(std::optional<std::filesystem::path> path, const DirectoryProvider& default_dir,
         std::ostream& warnings);

  /// Where the settings file lives.
  std::filesystem::path config_path;

  /// The key's value in the section, or its default (also for a value the
  /// key refuses, which loading warned about). Throws for keys that have no
  /// default and for sections the file made a plain value.
  const ConfigValue& get(std::string_view key, std::string_view section = "general") const;
  /// Stores a value in memory only; it is taken as given.
  void set(std::string_view key, ConfigValue value, std::string_view section = "general");
  /// Writes all settings to `config_path` and gives true; a failure becomes a
  /// warning and gives false. A file that exists but could not be loaded is
  /// never written over: it holds the user's settings, typo and all.
  bool save();

  /// Seconds between screens; a negative number gives the default instead
  /// (loading such a file warned about it).
  const ConfigValue& refresh_rate() const;
  const ConfigValue& theme() const { return get("theme"); }
  const ConfigValue& language() const { return get("language"); }
  const ConfigValue& show_logo() const { return get("show_logo"); }
  const ConfigValue& daily_budget() const { return get("daily_budget", "limits"); }
  const ConfigValue& weekly_budget() const { return get("weekly_budget", "limits"); }
  const ConfigValue& warning_threshold() const { return get("warning_threshold", "limits"); }
  const ConfigValue& compact_mode() const { return get("compact_mode", "display"); }
  const ConfigValue& show_cost() const { return get("show_cost", "display"); }
  const ConfigValue& show_projections() const { return get("show_projections", "display"); }
  const ConfigValue& time_format() const { return get("time_format", "display"); }
  const ConfigValue& number_format() const { return get("number_format", "display"); }
  const ConfigValue& export_format() const { return get("format", "export"); }
  /// A path when the setting holds a non-empty text, else nothing.
  std::optional<std::filesystem::path> export_path() const;
  const ConfigValue& session_hours() const { return get("session_hours", "advanced"); }
  const ConfigValue& debug_mode() const { return get("debug_mode", "advanced"); }
  const ConfigValue& claude_plan() const { return get("claude_plan"); }
  const ConfigValue& history() const { return get("history"); }
  /// Whether every record read is kept in the history archive and the
  /// reports read it: unless `history` is set to false (or 0, or "").
  bool history_enabled() const {
    return std::holds_alternative<std::monostate>(history()) || !is_empty(history());
  }
  const ConfigValue& pause_threshold_minutes() const {
    return get("pause_threshold_minutes", "advanced");
  }

  /// The settings as they would be saved.
  const ConfigTable& settings() const { return settings_; }

 private:
  void load();
  void warn_about_negative_refresh() const;

  std::ostream& warnings_;
  ConfigTable settings_;
  /// Section and key of each stored value its key refuses.
  std::vector<std::pair<std::string, std::string>> refused_;
  bool load_failed_ = false;
  /// No settings directory could be had: nothing is loaded or saved.
  bool no_directory_ = false;
};

/// The default settings directory, created when missing; when it cannot be
/// created (a read-only home), one warning on `warnings` and nothing, so the
/// run goes on with the defaults.
std::optional<std::filesystem::path> default_settings_dir(
    const std::function<std::filesystem::path()>& create_dir, std::ostream& warnings);

/// Merges a parsed TOML document over the defaults, keeping the file's order
/// for keys the defaults lack.
ConfigTable merge_with_defaults(std::string_view toml_text, const std::string& source_name);

/// The settings file's text: one header per section, "key = value" lines.
std::string format_config(const ConfigTable& settings);

}  // namespace quarsmith

#pragma once

// The user's settings file: loaded over the defaults, changed in memory,
// saved whole; its values in their types come from settings.h.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/setting_value.h"
#include "core/settings/settings.h"

namespace quarsmith {

/// Built-in settings, in the order they are written.
const ConfigTable& config_defaults();

/// The largest settings file read (1 MiB); a settings file is a few hundred
/// bytes, and anything larger is refused like a file that does not parse.
inline constexpr std::uint64_t MAX_SETTINGS_FILE_SIZE = std::uint64_t{1} << 20;

/// The settings of one run: the settings file merged over the defaults, kept
/// as the file gave it (to be written back) and read into types (values()).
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
  /// Every setting in its type, read when the file was loaded and again
  /// after every set().
  const Settings& values() const { return values_; }
  /// Stores a value in memory only; it is taken as given.
  void set(std::string_view key, ConfigValue value, std::string_view section = "general");
  /// Writes all settings to `config_path` and gives true; a failure becomes a
  /// warning and gives false. A file that exists but could not be loaded is
  /// never written over: it holds the user's settings, typo and all.
  bool save();

  /// Seconds between screens; a negative number gives the default instead
  /// (loading such a file warned about it).
  const ConfigValue& refresh_rate() const { return values_.refresh_rate.raw(); }
  const ConfigValue& theme() const { return values_.theme.raw(); }
  const ConfigValue& language() const { return values_.language.raw(); }
  const ConfigValue& show_logo() const { return values_.show_logo.raw(); }
  const ConfigValue& daily_budget() const { return values_.daily_budget.raw(); }
  const ConfigValue& weekly_budget() const { return values_.weekly_budget.raw(); }
  const ConfigValue& warning_threshold() const { return values_.warning_threshold.raw(); }
  const ConfigValue& compact_mode() const { return values_.compact_mode.raw(); }
  const ConfigValue& show_cost() const { return values_.show_cost.raw(); }
  const ConfigValue& show_projections() const { return values_.show_projections.raw(); }
  const ConfigValue& time_format() const { return values_.time_format.raw(); }
  const ConfigValue& number_format() const { return values_.number_format.raw(); }
  const ConfigValue& export_format() const { return values_.export_format.raw(); }
  /// A path when the setting holds a non-empty text, else nothing.
  std::optional<std::filesystem::path> export_path() const { return values_.export_path.value(); }
  const ConfigValue& session_hours() const { return values_.session_hours.raw(); }
  const ConfigValue& debug_mode() const { return values_.debug_mode.raw(); }
  const ConfigValue& claude_plan() const { return values_.claude_plan.raw(); }
  const ConfigValue& history() const { return values_.history.raw(); }
  /// Whether every record read is kept in the history archive and the
  /// reports read it: unless `history` is set to false (or 0, or "").
  bool history_enabled() const { return values_.history.value(); }
  const ConfigValue& pause_threshold_minutes() const {
    return values_.pause_threshold_minutes.raw();
  }

  /// The settings as they would be saved.
  const ConfigTable& settings() const { return settings_; }

 private:
  void load();
  void warn_about_negative_refresh() const;
  /// Takes `settings` as the settings, none refused, and reads them into types.
  void adopt(ConfigTable settings);
  /// Reads the settings into types, a refused value as its key's default.
  void read_values();

  std::ostream& warnings_;
  ConfigTable settings_;
  /// Section and key of each stored value its key refuses.
  std::vector<std::pair<std::string, std::string>> refused_;
  Settings values_;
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

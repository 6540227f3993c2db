#include "core/settings/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "core/settings/setting_checks.h"
#include "utils/atomic_file.h"
#include "utils/files.h"
#include "utils/numbers.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

ConfigTable build_defaults() {
  using std::string;
  const ConfigValue absent;
  return {
      {"general", ConfigSection{{"refresh_rate", std::int64_t{3}},
                                {"theme", string("cyberpunk")},
                                {"language", string("de")},
                                {"show_logo", true},
                                {"use_neon_effects", true},
                                {"auto_save_sessions", false},
                                {"claude_plan", absent},
                                {"history", absent}}},
      {"limits", ConfigSection{{"daily_budget", absent},
                               {"weekly_budget", absent},
                               {"monthly_budget", absent},
                               {"warning_threshold", 0.8}}},
      {"display", ConfigSection{{"compact_mode", false},
                                {"show_cost", true},
                                {"show_projections", true},
                                {"time_format", string("24h")},
                                {"number_format", string("comma")}}},
      {"export", ConfigSection{{"format", string("json")},
                               {"auto_export", false},
                               {"export_path", absent},
                               {"include_raw_data", false}}},
      {"advanced", ConfigSection{{"session_hours", std::int64_t{5}},
                                 {"lookback_hours", std::int64_t{1}},
                                 {"cache_timeout", std::int64_t{60}},
                                 {"debug_mode", false},
                                 {"pause_threshold_minutes", std::int64_t{10}}}},
  };
}

// Gives a pointer into the vector, or null when the key is missing. An append can move the items
// and leave the pointer dangling, so it has to be fetched anew after one.
template <typename Value>
Value* find_key(std::vector<std::pair<std::string, Value>>& items, std::string_view key) {
  const auto it = std::find_if(items.begin(), items.end(),
                               [key](const auto& item) { return item.first == key; });
  return it == items.end() ? nullptr : &it->second;
}

template <typename Value>
const Value* find_key(const std::vector<std::pair<std::string, Value>>& items,
                      std::string_view key) {
  // The shared search only reads, so the cast leads to no write, and the pointer becomes const
  // again on return.
  return find_key(const_cast<std::vector<std::pair<std::string, Value>>&>(items), key);
}

// Replaces the value at the key's place, or appends the key.
template <typename Value>
void put(std::vector<std::pair<std::string, Value>>& items, std::string_view key, Value value) {
  // Replacing in place keeps the key's position: refresh_rate = 7 in the file stays first under
  // general, while a key the defaults lack lands at the end.
  if (Value* existing = find_key(items, key)) {
    *existing = std::move(value);
  } else {
    items.emplace_back(std::string(key), std::move(value));
  }
}

// The table's entries in the order they stand in the file (toml++ sorts them).
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(
    const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> items;
  for (const auto& [key, node] : table) items.emplace_back(&key, &node);
  // The column decides between keys on one line, as in an inline table. The pointers borrow from
  // the table, which must outlive the list.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return std::tie(pa.line, pa.column) < std::tie(pb.line, pb.column);
  });
  return items;
}

// For the four plain kinds only the value is kept, not its spelling: 0x10 is stored as 16 and
// written back as 16.
ConfigValue to_value(const toml::node& node) {
  if (const auto* v = node.as_integer()) return v->get();
  if (const auto* v = node.as_floating_point()) return v->get();
  if (const auto* v = node.as_boolean()) return v->get();
  if (const auto* v = node.as_string()) return v->get();
  // visit hands over the concrete type, so the whole node is copied, nested content included. A
  // pointer to the original would dangle once merge_with_defaults returns and its parsed document
  // is gone.
  return OtherTomlValue{node.visit([](const auto& concrete) -> std::shared_ptr<const toml::node> {
    return std::make_shared<std::decay_t<decltype(concrete)>>(concrete);
  })};
}

ConfigSection to_section(const toml::table& table) {
  ConfigSection section;
  for (const auto& [key, node] : in_file_order(table))
    section.emplace_back(key->str(), to_value(*node));
  return section;
}

bool is_bare_key(std::string_view key) {
  // all_of accepts an empty text, but TOML needs quotes around an empty key, hence the separate
  // check.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

// The short escapes are JSON's too; the rest is TOML's own: a basic string
// may not hold DEL either, and the settings file has always written these
// escapes in upper-case hex, so they are not shared with the export.
std::string quote_basic(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string format_key(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : quote_basic(key);
}

std::string format_other(const toml::node& node) {
  std::ostringstream out;
  if (const auto* table = node.as_table()) {
    // The table has to stand as a value after "key = ", so it is printed in braces instead of
    // under a header. The flag is set on a copy because the stored node is const.
    toml::table inline_copy = *table;
    inline_copy.is_inline(true);
    out << toml::toml_formatter{inline_copy};
  } else if (const auto* array = node.as_array()) {
    out << toml::toml_formatter{*array};
  } else {
    node.visit([&out](const auto& concrete) { out << concrete; });
  }
  return out.str();
}

// A key's value in DEFAULTS; keys without one are refused.
const ConfigValue& default_setting(std::string_view key, std::string_view section) {
  // The result refers into the static defaults, so it stays valid after the call. An unknown
  // section and an unknown key end in the same exception.
  const ConfigTopLevel* default_section = find_key(config_defaults(), section);
  const ConfigValue* value =
      default_section ? find_key(std::get<ConfigSection>(*default_section), key) : nullptr;
  if (!value) {
    throw std::out_of_range(fmt::format("Unknown setting '{}' in section '{}'", key, section));
  }
  return *value;
}

// A number below zero (or not a number at all): no length to sleep.
bool is_negative_number(const ConfigValue& value) {
  if (const auto* whole = std::get_if<std::int64_t>(&value)) return *whole < 0;
  // Written as "not >= 0" because NaN fails that comparison: nan counts as negative here, while
  // 0.0 and -0.0 do not.
  if (const auto* real = std::get_if<double>(&value)) return !(*real >= 0);
  return false;
}

}  // namespace

bool operator==(const OtherTomlValue& a, const OtherTomlValue& b) {
  // The pointer test settles a shared node, and two null ones, without formatting. Otherwise the
  // printed text decides, so where the values stood in their files plays no part.
  return a.node == b.node || (a.node && b.node && format_other(*a.node) == format_other(*b.node));
}

const ConfigTable& config_defaults() {
  // Built on the first call and then shared, so references into it can be handed out freely.
  static const ConfigTable defaults = build_defaults();
  return defaults;
}

bool is_empty(const ConfigValue& value) {
  // nan is not empty, since it does not equal zero. An empty array or table counts as empty, a
  // date or time does not. An OtherTomlValue must hold a node, as it is read without a null check.
  return std::visit(
      [](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return true;
        if constexpr (std::is_same_v<T, std::string>) return v.empty();
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) return v == 0;
        if constexpr (std::is_same_v<T, bool>) return !v;
        if constexpr (std::is_same_v<T, OtherTomlValue>) {
          const auto* array = v.node->as_array();
          const auto* table = v.node->as_table();
          return (array && array->empty()) || (table && table->empty());
        }
        return false;
      },
      value);
}

std::optional<std::int64_t> as_integer(const ConfigValue& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value)) return *v;
  return std::nullopt;
}

std::optional<std::string> as_text(const ConfigValue& value) {
  if (const auto* v = std::get_if<std::string>(&value)) return *v;
  return std::nullopt;
}

std::string to_toml_text(const ConfigValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // An absent value has no TOML form, so format_config filters it out before calling here.
        if constexpr (std::is_same_v<T, std::monostate>) return "";
        if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(v);
        if constexpr (std::is_same_v<T, double>) return format_shortest(v);
        if constexpr (std::is_same_v<T, bool>) return v ? "true" : "false";
        if constexpr (std::is_same_v<T, std::string>) return quote_basic(v);
        if constexpr (std::is_same_v<T, OtherTomlValue>) return format_other(*v.node);
      },
      value);
}

int integer_setting(const ConfigValue& value, std::string_view name) {
  const auto number = as_integer(value);
  // 5 passes, but 5.0 is held as a double and is refused, and so is 3000000000 where int has 32
  // bits. The range test keeps the cast below from changing the number.
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max()) {
    throw std::runtime_error(
        fmt::format("Setting {} must be a whole number, not {}", name, to_toml_text(value)));
  }
  return static_cast<int>(*number);
}

ConfigTable merge_with_defaults(std::string_view toml_text, const std::string& source_name) {
  const toml::table document = toml::parse(toml_text, source_name);
  // Starting from a copy of the defaults means that a key the file leaves out keeps its default.
  ConfigTable merged = config_defaults();
  for (const auto& [key, node] : in_file_order(document)) {
    // Looked up anew in each round, since put may append to merged and move its entries.
    ConfigTopLevel* existing = find_key(merged, key->str());
    const toml::table* table = node->as_table();
    ConfigSection* section = existing ? std::get_if<ConfigSection>(existing) : nullptr;
    // A [limits] table with only daily_budget = 10 changes that one key and leaves
    // warning_threshold at 0.8.
    if (table && section) {
      // Defaults hold no tables below the first level, so one level down
      // every file value simply takes the key's place.
      for (const auto& [sub_key, sub_node] : in_file_order(*table)) {
        put(*section, sub_key->str(), to_value(*sub_node));
      }
    } else if (table) {
      put(merged, key->str(), ConfigTopLevel{to_section(*table)});
    } else {
      // A plain value such as general = 1 replaces the whole default section, and get throws for
      // that section from then on.
      put(merged, key->str(), ConfigTopLevel{to_value(*node)});
    }
  }
  return merged;
}

std::string format_config(const ConfigTable& settings) {
  std::string out;
  // TOML only allows plain values before the first table header.
  for (const auto& [name, entry] : settings) {
    const auto* value = std::get_if<ConfigValue>(&entry);
    if (value && !std::holds_alternative<std::monostate>(*value)) {
      out += format_key(name) + " = " + to_toml_text(*value) + "\n";
    }
  }
  // With plain values above it, the first header gets a blank line before it as well; otherwise
  // the text begins with the header.
  bool first = out.empty();
  for (const auto& [name, entry] : settings) {
    const auto* section = std::get_if<ConfigSection>(&entry);
    if (!section) continue;
    if (!first) out += "\n";
    first = false;
    out += "[" + format_key(name) + "]\n";
    for (const auto& [key, value] : *section) {
      // The key leaves no line, so the next load takes its default again.
      if (std::holds_alternative<std::monostate>(value)) continue;
      out += format_key(key) + " = " + to_toml_text(value) + "\n";
    }
  }
  return out;
}

std::optional<std::filesystem::path> default_settings_dir(
    const std::function<std::filesystem::path()>& create_dir, std::ostream& warnings) {
  // Only filesystem errors become a warning; other exceptions pass on to the caller.
  try {
    return create_dir();
  } catch (const std::filesystem::filesystem_error& error) {
    warnings << "⚠️  Error creating config directory: " << error.code().message() << ": '"
             << show_control_characters(error.path1().string(), LineBreaks::SHOW)
             << "'; using the defaults\n"
             << std::flush;
    return std::nullopt;
  }
}

Config::Config(std::optional<std::filesystem::path> path, const DirectoryProvider& default_dir,
               std::ostream& warnings)
    : warnings_(warnings) {
  if (!path) {
    const std::optional<std::filesystem::path> dir = default_dir();
    if (!dir) {
      // load is skipped and config_path stays empty, so this flag is what keeps save from trying
      // to write there.
      no_directory_ = true;
      settings_ = config_defaults();
      return;
    }
    path = *dir / "config.toml";
  }
  config_path = std::move(*path);
  load();
}

void Config::load() {
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(config_path, ignored))) {
    settings_ = config_defaults();
    save();
    return;
  }
  try {
    settings_ = merge_with_defaults(read_whole_file(config_path, MAX_SETTINGS_FILE_SIZE),
                                    config_path.string());
    warn_about_negative_refresh();
    for (const RefusedSetting& refused : refused_settings(settings_)) {
      warnings_ << refused.warning << "\n";
      refused_.emplace_back(refused.section, refused.key);
    }
  } catch (const toml::parse_error& error) {
    warnings_ << "⚠️  Error loading config: " << show_control_characters(error.description())
              << " (line " << error.source().begin.line << ", column "
              << error.source().begin.column << ")\n";
    settings_ = config_defaults();
    load_failed_ = true;
  } catch (const std::exception& error) {
    warnings_ << "⚠️  Error loading config: " << show_control_characters(error.what()) << "\n";
    settings_ = config_defaults();
    load_failed_ = true;
  }
  warnings_.flush();
}

const ConfigValue& Config::get(std::string_view key, std::string_view section) const {
  const ConfigValue& default_value = default_setting(key, section);
  const ConfigTopLevel* stored = find_key(settings_, section);
  if (!stored) return default_value;
  const auto* stored_section = std::get_if<ConfigSection>(stored);
  if (!stored_section) {
    throw std::runtime_error(fmt::format("Settings section '{}' is not a table", section));
  }
  const ConfigValue* value = find_key(*stored_section, key);
  if (!value) return default_value;
  const bool refused = std::any_of(refused_.begin(), refused_.end(), [&](const auto& entry) {
    return entry.first == section && entry.second == key;
  });
  return refused ? default_value : *value;
}

// Reads the stored value itself: a "general" that the file made a plain value
// is an error for the readers to meet, not for loading.
void Config::warn_about_negative_refresh() const {
  const ConfigTopLevel* general = find_key(settings_, "general");
  const auto* section = general ? std::get_if<ConfigSection>(general) : nullptr;
  const ConfigValue* refresh = section ? find_key(*section, "refresh_rate") : nullptr;
  // Only reports: settings_ keeps the negative number, and a save writes it back as given.
  if (refresh && is_negative_number(*refresh)) {
    warnings_ << "⚠️  Error loading config: refresh_rate " << to_toml_text(*refresh)
              << " is negative; using " << to_toml_text(default_setting("refresh_rate", "general"))
              << "\n";
  }
}

const ConfigValue& Config::refresh_rate() const {
  const ConfigValue& value = get("refresh_rate");
  // With -5 stored this gives the default 3. Checking on each read also covers a negative number
  // that came through set.
  return is_negative_number(value) ? default_setting("refresh_rate", "general") : value;
}

void Config::set(std::string_view key, ConfigValue value, std::string_view section) {
  ConfigTopLevel* stored = find_key(settings_, section);
  if (!stored) {
    settings_.emplace_back(std::string(section), ConfigSection{});
    stored = &settings_.back().second;
  }
  auto* stored_section = std::get_if<ConfigSection>(stored);
  if (!stored_section) {
    throw std::runtime_error(fmt::format("Settings section '{}' is not a table", section));
  }
  put(*stored_section, key, std::move(value));
  std::erase_if(refused_,
                [&](const auto& entry) { return entry.first == section && entry.second == key; });
}

bool Config::save() {
  bool saved = false;
  // The refusals are thrown inside the try, so they end in the same warning as a failed write,
  // with saved still false.
  try {
    // Saving the defaults over a file we failed to read would wipe every key
    // the user wrote in it.
    if (load_failed_) {
      throw std::runtime_error(
          fmt::format("{} could not be read and was left unchanged",
                      show_control_characters(config_path.string(), LineBreaks::SHOW)));
    }
    if (no_directory_) throw std::runtime_error("there is no settings directory to save in");
    // A bare file name has no parent directory to create.
    if (config_path.has_parent_path())
      std::filesystem::create_directories(config_path.parent_path());
    // The text is complete before the write starts, so a failure while formatting leaves the file
    // untouched.
    const std::string text = format_config(settings_);
    write_file_atomically(config_path, [&text](std::ostream& out) { out << text; });
    saved = true;
  } catch (const std::filesystem::filesystem_error& error) {
    // Caught ahead of its base std::exception so that the message can be built from the error code
    // and the path.
    warnings_ << "⚠️  Error saving config: " << error.code().message() << ": '"
              << show_control_characters(error.path1().string(), LineBreaks::SHOW) << "'\n";
  } catch (const std::exception& error) {
    warnings_ << "⚠️  Error saving config: " << show_control_characters(error.what()) << "\n";
  }
  warnings_.flush();
  return saved;
}

std::optional<std::filesystem::path> Config::export_path() const {
  const ConfigValue& value = get("export_path", "export");
  if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
  if (const auto text = as_text(value)) {
    if (text->empty()) return std::nullopt;
    return std::filesystem::path(*text);
  }
  // A value that is neither absent nor a text becomes a path from its TOML form: the number 2024
  // gives the path 2024.
  return std::filesystem::path(to_toml_text(value));
}

}  // namespace quarsmith

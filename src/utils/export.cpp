/*
 * Turns sessions and their usage entries into a JSON document or a CSV table and saves it.
 * export_sessions starts from a format name: it refuses an empty list, makes the target's
 * directory and picks export_json or export_csv, which run write_json or write_csv inside
 * write_file_atomically. JSON nests entries under their session through JsonWriter, whose begin
 * and end calls must pair up; CSV flattens the same data to one row per entry. Both formats take
 * an entry's cost from entry_export_cost, so their figures agree.
 */
#include "utils/export.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "utils/atomic_file.h"
#include "utils/numbers.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr std::string_view kJsonLineEnd = "\r\n";
#else
constexpr std::string_view kJsonLineEnd = "\n";
#endif
// CSV rows end in CRLF on every platform, unlike the JSON lines.
constexpr std::string_view kCsvLineEnd = "\r\n";

// The export layout has its own version, independent of the program's.
constexpr std::string_view kExporter = "Quarsmith Monitor";
constexpr std::string_view kFormatVersion = "1.0.0";

// Six session columns, then eight entry columns. The order must match the two format strings in
// write_csv, since nothing ties a value to its column name. The session_total_tokens column
// carries the active token total.
constexpr std::string_view kCsvHeader =
    "session_start,session_end,session_status,session_duration_hours,session_total_tokens,"
    "session_total_cost,entry_timestamp,entry_model,entry_input_tokens,entry_output_tokens,"
    "entry_cache_read_tokens,entry_cache_write_tokens,entry_cost_usd,entry_weighted_tokens";

// Indented JSON with one member or element per line; it keeps track of the
// commas and the nesting so the callers only name what they write.
class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void begin_object() { open(std::nullopt, '{'); }
  void begin_object(std::string_view key) { open(key, '{'); }
  void begin_array(std::string_view key) { open(key, '['); }
  void end_object() { close('}'); }
  void end_array() { close(']'); }

  void text(std::string_view key, std::string_view value) { raw(key, json_quote(value)); }
  void integer(std::string_view key, std::int64_t value) { raw(key, std::to_string(value)); }
  void real(std::string_view key, double value) { raw(key, format_shortest(value)); }
  void boolean(std::string_view key, bool value) { raw(key, value ? "true" : "false"); }

 private:
  // Takes `json` as already encoded text and writes it unescaped, so strings must pass through
  // json_quote first.
  void raw(std::string_view key, std::string_view json) {
    start_item(key);
    out_ << json;
  }
  // Ends the previous item and begins a new one. The first item of a level finds its flag true and
  // writes no comma; later ones do. The root has no open level, so it gets neither comma nor line
  // break. Array elements pass no key.
  void start_item(std::optional<std::string_view> key) {
    if (!empty_.empty()) {
      if (!empty_.back()) out_ << ',';
      empty_.back() = false;
      out_ << kJsonLineEnd;
      indent();
    }
    if (key) out_ << json_quote(*key) << ": ";
  }
  void open(std::optional<std::string_view> key, char bracket) {
    start_item(key);
    out_ << bracket;
    // Pushed only after start_item, which must still see the parent's flag and indent at the
    // parent's depth.
    empty_.push_back(true);
  }
  // An empty object or array stays on one line: {} and [].
  void close(char bracket) {
    const bool was_empty = empty_.back();
    // Popped before indenting, so the closing bracket lines up with the line that opened it:
    // closing the third level leaves two open and indents four spaces.
    empty_.pop_back();
    if (!was_empty) {
      out_ << kJsonLineEnd;
      indent();
    }
    out_ << bracket;
  }
  void indent() {
    for (std::size_t level = 0; level < empty_.size(); ++level) out_ << "  ";
  }

  std::ostream& out_;
  std::vector<bool> empty_;  // per open level: nothing written into it yet
};

// Fractional hours: a session of 90 minutes is 5400 s / 3600 = 1.5.
double duration_hours(const Session& session) {
  return std::chrono::duration<double>(session.duration()).count() / 3600.0;
}

// Local wall-clock time without offset; the fraction only when there is one.
std::string format_local_iso(date::local_time<Microseconds> local) {
  // %T prints as many decimals as its argument's precision has, so a time on a whole second is
  // passed in seconds to print 12:00:05 without a row of zeros.
  const auto whole = date::floor<std::chrono::seconds>(local);
  return whole == local ? date::format("%FT%T", whole) : date::format("%FT%T", local);
}

// Writes into whatever object the caller has open; entries and sessions share it so that their
// counter names stay the same.
void write_token_counters(JsonWriter& json, const TokenCount& tokens) {
  json.integer("input", tokens.input_tokens);
  json.integer("output", tokens.output_tokens);
  json.integer("cache_read", tokens.cache_read_tokens);
  json.integer("cache_write", tokens.cache_write_tokens);
}

void write_json_entry(JsonWriter& json, const UsageEntry& entry) {
  json.begin_object();
  json.text("timestamp", format_instant_iso(entry.timestamp));
  json.text("model", entry.model.value());
  json.begin_object("tokens");
  write_token_counters(json, entry.tokens);
  json.end_object();
  json.real("cost_usd", entry_export_cost(entry));
  json.real("weighted_tokens", entry.weighted_tokens());
  // An absent or empty id leaves its key out altogether, so readers must treat both ids as
  // optional.
  if (entry.request_id && !entry.request_id->empty()) json.text("request_id", *entry.request_id);
  if (entry.message_id && !entry.message_id->empty()) json.text("message_id", *entry.message_id);
  json.end_object();
}

// `now` only decides is_active. It is the same instant that exported_at is made from, so the two
// fields cannot disagree within one file.
void write_json_session(JsonWriter& json, const Session& session, UtcTime now) {
  const TokenCount tokens = session.total_tokens();
  const std::int64_t active = tokens.total_active_tokens();
  const double total_cost = session.total_cost();

  json.begin_object();
  json.text("start_time", format_instant_iso(session.start_time));
  json.text("end_time", format_instant_iso(session.end_time));
  json.text("status", to_string(session.status));
  json.boolean("is_active", session.is_active(now));
  json.real("duration_hours", duration_hours(session));

  json.begin_object("tokens");
  write_token_counters(json, tokens);
  json.integer("total_active", active);
  json.real("weighted", session.weighted_tokens());
  json.end_object();

  json.begin_object("cost");
  json.real("total_usd", total_cost);
  // Without active tokens there is no rate; the file then carries a plain 0.
  if (active > 0) {
    // A cost of 0.5 over 2000 active tokens gives 0.5 / 2.0 = 0.25 per thousand.
    json.real("per_1k_tokens", total_cost / (static_cast<double>(active) / 1000.0));
  } else {
    json.integer("per_1k_tokens", 0);
  }
  json.end_object();

  json.begin_object("models");
  for (const auto& [model, counts] : session.tokens_by_model()) {
    json.begin_object(model.value());
    json.integer("input_tokens", counts.input_tokens);
    json.integer("output_tokens", counts.output_tokens);
    json.integer("total_active", counts.total_active_tokens());
    json.end_object();
  }
  json.end_object();

  json.begin_array("entries");
  for (const UsageEntry& entry : session.entries) write_json_entry(json, entry);
  json.end_array();
  json.end_object();
}

void create_parent_directories(const fs::path& output_path) {
  const fs::path parent = output_path.parent_path();
  // A bare file name has an empty parent and goes to the current directory, so there is nothing to
  // create.
  if (parent.empty()) return;
  std::error_code error;
  // Directories that already exist are no error here. The error_code overload keeps the failure
  // from throwing by itself, so the message below can name the directory.
  fs::create_directories(parent, error);
  if (error) {
    throw std::runtime_error(
        fmt::format("Cannot create directory {}: {}", parent.string(), error.message()));
  }
}

// Changes only A to Z, whatever the locale, so "JSON" and "Json" both match "json".
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

// A recorded cost wins; one that is missing or exactly zero is replaced by the calculated cost.
double entry_export_cost(const UsageEntry& entry) {
  return entry.cost_usd && *entry.cost_usd != 0.0 ? *entry.cost_usd : entry.calculate_cost();
}

std::string json_quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: say "hi" becomes "say ""hi""", while plain text comes back as it is.
std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

void write_json(std::ostream& out, std::span<const Session> sessions,
                const ExportContext& context) {
  // Checked before anything is written, as the zone is dereferenced for exported_at. The session
  // and entry times do not use it.
  if (context.local_zone == nullptr) throw std::invalid_argument("export needs a local time zone");
  JsonWriter json(out);
  json.begin_object();
  json.begin_object("metadata");
  json.text("exported_at", format_local_iso(context.local_zone->to_local(context.now)));
  json.integer("total_sessions", static_cast<std::int64_t>(sessions.size()));
  json.text("exporter", kExporter);
  json.text("version", kFormatVersion);
  json.text("website", context.website);
  json.end_object();
  json.begin_array("sessions");
  for (const Session& session : sessions) write_json_session(json, session, context.now);
  json.end_array();
  json.end_object();
}

// A session without entries yields no row here, whereas the JSON still lists it with an empty
// entries array. An empty span gives the header alone.
void write_csv(std::ostream& out, std::span<const Session> sessions) {
  out << kCsvHeader << kCsvLineEnd;
  for (const Session& session : sessions) {
    // The session columns repeat on every row, so they are made once.
    const std::string session_columns = fmt::format(
        "{},{},{},{},{},{},", csv_field(format_instant_iso(session.start_time)),
        csv_field(format_instant_iso(session.end_time)), csv_field(to_string(session.status)),
        format_shortest(duration_hours(session)), session.total_tokens().total_active_tokens(),
        format_shortest(session.total_cost()));
    for (const UsageEntry& entry : session.entries) {
      out << session_columns
          << fmt::format("{},{},{},{},{},{},{},{}", csv_field(format_instant_iso(entry.timestamp)),
                         csv_field(entry.model.value()), entry.tokens.input_tokens,
                         entry.tokens.output_tokens, entry.tokens.cache_read_tokens,
                         entry.tokens.cache_write_tokens, format_shortest(entry_export_cost(entry)),
                         format_shortest(entry.weighted_tokens()))
          << kCsvLineEnd;
    }
  }
}

void export_json(std::span<const Session> sessions, const fs::path& output_path,
                 const ExportContext& context) {
  // The callback runs during this call, so capturing the arguments by reference is enough.
  write_file_atomically(output_path,
                        [&](std::ostream& out) { write_json(out, sessions, context); });
}

void export_csv(std::span<const Session> sessions, const fs::path& output_path) {
  write_file_atomically(output_path, [&](std::ostream& out) { write_csv(out, sessions); });
}

// Returns `output_path` unchanged once the file is written; every failure leaves by exception. The
// zone matters only for JSON, and the format name is matched without regard to case.
fs::path export_sessions(std::span<const Session> sessions, std::string_view format,
                         const fs::path& output_path, const Clock& clock,
                         const date::time_zone* local_zone) {
  if (sessions.empty()) throw std::runtime_error("No sessions to export");
  create_parent_directories(output_path);
  const std::string kind = ascii_lower(format);
  if (kind == "json") {
    export_json(sessions, output_path, ExportContext{.now = clock.now(), .local_zone = local_zone});
  } else if (kind == "csv") {
    export_csv(sessions, output_path);
  } else {
    throw std::runtime_error(fmt::format("Unsupported export format: {}", format));
  }
  return output_path;
}

}  // namespace quarsmith

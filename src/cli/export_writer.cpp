#include "cli/export_writer.h"

#include <date/date.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "ui/document_text.h"
#include "utils/atomic_file.h"
#include "utils/numbers.h"
#include "utils/output_buffer.h"
#include "utils/parallel.h"
#include "utils/text.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr std::string_view kJsonLineEnd = "\r\n";
#else
constexpr std::string_view kJsonLineEnd = "\n";
#endif
constexpr std::string_view kCsvLineEnd = "\r\n";

// The export layout has its own version, independent of the program's.
constexpr std::string_view kExporter = "Quarsmith Monitor";
constexpr std::string_view kFormatVersion = "1.0.0";

constexpr std::string_view kCsvHeader =
    "session_start,session_end,session_status,session_duration_hours,session_total_tokens,"
    "session_total_cost,entry_timestamp,entry_model,entry_input_tokens,entry_output_tokens,"
    "entry_cache_read_tokens,entry_cache_write_tokens,entry_cost_usd,entry_weighted_tokens";

// A member name spelled out in this file, written as it stands: the check
// that it needs no escape runs when the program is compiled.
class Name {
 public:
  consteval Name(const char* text) : text_(text) {  // NOLINT: literals convert implicitly
    for (const char c : text_) {
      if (needs_json_escape(c)) throw std::logic_error("member name needs an escape");
    }
  }
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// Indented JSON with one member or element per line; it keeps track of the
// commas and the nesting so the callers only name what they write.
class JsonWriter {
 public:
  explicit JsonWriter(OutputBuffer& out) : out_(out) {}
  /// Goes on inside `depth` open containers, the innermost of which holds
  /// nothing yet when `first`: for a piece of a document written apart.
  JsonWriter(OutputBuffer& out, std::size_t depth, bool first)
      : out_(out), depth_(depth), first_(first) {
    breaks_.resize(1 + line_break_size(), ' ');
  }

  void begin_object() {
    start_item();
    open('{');
  }
  void begin_object(Name key) {
    start_member(key);
    open('{');
  }
  /// A member name made at run time, escaped where it needs it.
  void begin_object_named(std::string_view key) {
    start_item();
    append_json_quoted(out_, key);
    out_.append(": ");
    open('{');
  }
  void begin_array(Name key) {
    start_member(key);
    open('[');
  }
  void end_object() { close('}'); }
  void end_array() { close(']'); }

  void text(Name key, std::string_view value) {
    start_member(key);
    append_json_quoted(out_, value);
  }
  void instant(Name key, const Instant& value) {
    start_member(key);
    // The instant form holds only digits and "-T:.+", nothing to escape.
    out_.append('"');
    out_.append_instant_iso(value);
    out_.append('"');
  }
  void integer(Name key, std::int64_t value) {
    start_member(key);
    out_.append_integer(value);
  }
  void real(Name key, double value) {
    start_member(key);
    out_.append_shortest(value);
  }
  void boolean(Name key, bool value) {
    start_member(key);
    out_.append(value ? "true" : "false");
  }

 private:
  // The comma after the item before (unless this is the first of its
  // container), then the line end and the indentation.
  void start_item() {
    if (depth_ == 0) return;
    const std::size_t skip = first_ ? 1 : 0;
    out_.append(std::string_view(breaks_.data() + skip, 1 - skip + line_break_size()));
    first_ = false;
  }
  void start_member(Name key) {
    start_item();
    out_.append('"');
    out_.append(key.text());
    out_.append("\": ");
  }
  void open(char bracket) {
    out_.append(bracket);
    ++depth_;
    first_ = true;
    const std::size_t needed = 1 + line_break_size();
    if (breaks_.size() < needed) breaks_.resize(needed, ' ');
  }
  // An empty object or array stays on one line: {} and []. The container
  // around a closed one is never empty, for it holds the closed one.
  void close(char bracket) {
    const bool was_empty = first_;
    --depth_;
    first_ = false;
    if (!was_empty) out_.append(std::string_view(breaks_.data() + 1, line_break_size()));
    out_.append(bracket);
  }
  // A line end and two blanks per open level.
  std::size_t line_break_size() const { return kJsonLineEnd.size() + 2 * depth_; }

  OutputBuffer& out_;
  std::size_t depth_ = 0;  // open objects and arrays
  bool first_ = false;     // nothing written yet into the innermost one
  // A comma, a line end and the indentation of the deepest level so far; each
  // item's break is a piece of it.
  std::string breaks_ = std::string(",").append(kJsonLineEnd);
};

double duration_hours(const Session& session) {
  return std::chrono::duration<double>(session.duration()).count() / 3600.0;
}

// Local wall-clock time without offset; the fraction only when there is one.
std::string format_local_iso(LocalTime wall_clock) {
  const date::local_time<Microseconds> local{wall_clock.time_since_epoch()};
  const auto whole = date::floor<std::chrono::seconds>(local);
  return whole == local ? date::format("%FT%T", whole) : date::format("%FT%T", local);
}

void write_token_counters(JsonWriter& json, const TokenCount& tokens) {
  json.integer("input", tokens.input_tokens);
  json.integer("output", tokens.output_tokens);
  json.integer("cache_read", tokens.cache_read_tokens);
  json.integer("cache_write", tokens.cache_write_tokens);
}

void write_json_entry(JsonWriter& json, const UsageEntry& entry) {
  json.begin_object();
  json.instant("timestamp", entry.timestamp);
  json.text("model", entry.model.value());
  json.begin_object("tokens");
  write_token_counters(json, entry.tokens);
  json.end_object();
  json.real("cost_usd", entry_export_cost(entry));
  json.real("weighted_tokens", entry.weighted_tokens());
  if (!entry.request_id.value_or("").empty()) json.text("request_id", *entry.request_id);
  if (!entry.message_id.value_or("").empty()) json.text("message_id", *entry.message_id);
  json.end_object();
}

// A session's members up to the opening of its entries.
void write_json_session_head(JsonWriter& json, const Session& session, UtcTime now) {
  const TokenCount tokens = session.total_tokens();
  const std::int64_t active = tokens.total_active_tokens();
  const double total_cost = session.total_cost();

  json.begin_object();
  json.instant("start_time", session.start_time);
  json.instant("end_time", session.end_time);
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
    json.real("per_1k_tokens", total_cost / (static_cast<double>(active) / 1000.0));
  } else {
    json.integer("per_1k_tokens", 0);
  }
  json.end_object();

  json.begin_object("models");
  for (const auto& [model, counts] : session.tokens_by_model()) {
    json.begin_object_named(model.value());
    json.integer("input_tokens", counts.input_tokens);
    json.integer("output_tokens", counts.output_tokens);
    json.integer("total_active", counts.total_active_tokens());
    json.end_object();
  }
  json.end_object();

  json.begin_array("entries");
}

// A stretch of one session's entries: the pieces a document is made of, each
// written on its own and all joined in order.
struct Piece {
  std::size_t session = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// About 400 KB of JSON, a fraction of that of CSV.
constexpr std::size_t kEntriesPerPiece = 1024;
// Below this many entries one thread writes the whole document.
constexpr std::size_t kEntriesPerThread = 4 * kEntriesPerPiece;
constexpr std::size_t kPieceBuffer = std::size_t{64} << 10;
// A little more than an entry usually takes in each format, so that a piece's
// text is sized once rather than grown by doubling.
constexpr std::size_t kJsonEntryBytes = 448;
constexpr std::size_t kCsvEntryBytes = 224;

std::vector<Piece> pieces_of(std::span<const Session> sessions) {
  std::vector<Piece> pieces;
  for (std::size_t session = 0; session < sessions.size(); ++session) {
    const std::size_t entries = sessions[session].entries.size();
    std::size_t begin = 0;
    do {
      const std::size_t end = std::min(entries, begin + kEntriesPerPiece);
      pieces.push_back({session, begin, end});
      begin = end;
    } while (begin < entries);
  }
  return pieces;
}

// Appends what a stream receives to a text.
class TextSink : public std::streambuf {
 public:
  explicit TextSink(std::string& text) : text_(text) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      text_.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    text_.append(data, static_cast<std::size_t>(size));
    return size;
  }

 private:
  std::string& text_;
};

// How many threads write a document of these sessions: one for a small one.
std::size_t writing_threads(std::span<const Session> sessions, std::size_t threads) {
  std::size_t entries = 0;
  for (const Session& session : sessions) entries += session.entries.size();
  return pass_threads(threads, entries, kEntriesPerThread);
}

// Writes the pieces of `sessions` with `write_piece(piece, buffer)` on
// `threads` threads and hands them to `out` in order, after what `buffer`
// holds so far; `entry_bytes` is about what one entry takes.
void write_pieces(OutputBuffer& buffer, std::ostream& out, std::span<const Session> sessions,
                  std::size_t threads, std::size_t entry_bytes,
                  const std::function<void(const Piece&, OutputBuffer&)>& write_piece) {
  const std::vector<Piece> pieces = pieces_of(sessions);
  buffer.flush();
  const std::size_t writers = writing_threads(sessions, threads);
  // Handing a piece over takes a fraction of the time making one does, so a
  // piece per thread keeps every thread busy; more would only be held in
  // memory.
  parallel_in_order(
      pieces.size(), writers, writers,
      [&](std::size_t piece, std::string& text) {
        // The session's own head takes about an entry's room.
        text.reserve((pieces[piece].end - pieces[piece].begin + 1) * entry_bytes);
        TextSink sink(text);
        std::ostream stream(&sink);
        OutputBuffer piece_buffer(stream, kPieceBuffer);
        write_piece(pieces[piece], piece_buffer);
        piece_buffer.flush();
      },
      [&](std::string& text) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
      });
}

// The six columns that repeat on every row of a session.
std::string csv_session_columns(const Session& session) {
  std::string columns;
  append_csv_field(columns, format_instant_iso(session.start_time));
  columns += ',';
  append_csv_field(columns, format_instant_iso(session.end_time));
  columns += ',';
  append_csv_field(columns, to_string(session.status));
  columns += fmt::format(",{},{},{},", format_shortest(duration_hours(session)),
                         session.total_tokens().total_active_tokens(),
                         format_shortest(session.total_cost()));
  return columns;
}

void write_csv_row(OutputBuffer& out, std::string_view session_columns, const UsageEntry& entry) {
  out.append(session_columns);
  // The instant form holds no character that asks for quotes.
  out.append_instant_iso(entry.timestamp);
  out.append(',');
  append_csv_field(out, entry.model.value());
  for (const std::int64_t count :
       {entry.tokens.input_tokens, entry.tokens.output_tokens, entry.tokens.cache_read_tokens,
        entry.tokens.cache_write_tokens}) {
    out.append(',');
    out.append_integer(count);
  }
  out.append(',');
  out.append_shortest(entry_export_cost(entry));
  out.append(',');
  out.append_shortest(entry.weighted_tokens());
  out.append(kCsvLineEnd);
}

void create_parent_directories(const fs::path& output_path) {
  const fs::path parent = output_path.parent_path();
  if (parent.empty()) return;
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) {
    throw std::runtime_error(
        fmt::format("Cannot create directory {}: {}", parent.string(), error.message()));
  }
}

// "json" or "csv" for `format` in any letter case; anything else is refused.
std::string checked_format(std::string_view format) {
  std::string kind = ascii_lower(format);
  if (kind != "json" && kind != "csv") {
    throw std::runtime_error(fmt::format("Unsupported export format: {}", format));
  }
  return kind;
}

}  // namespace

double entry_export_cost(const UsageEntry& entry) {
  return entry.cost();
}

void write_json(std::ostream& out, std::span<const Session> sessions, const ExportContext& context,
                std::size_t threads) {
  if (context.local_zone == nullptr) throw std::invalid_argument("export needs a local time zone");
  OutputBuffer buffer(out);
  JsonWriter json(buffer);
  json.begin_object();
  json.begin_object("metadata");
  json.text("exported_at", format_local_iso(context.local_zone->to_local(context.now)));
  json.integer("total_sessions", static_cast<std::int64_t>(sessions.size()));
  json.text("exporter", kExporter);
  json.text("version", kFormatVersion);
  json.text("website", context.website);
  json.end_object();
  json.begin_array("sessions");
  // Inside the document and its sessions; inside a session and its entries.
  constexpr std::size_t kSessionDepth = 2;
  constexpr std::size_t kEntryDepth = 4;
  write_pieces(
      buffer, out, sessions, threads, kJsonEntryBytes, [&](const Piece& piece, OutputBuffer& to) {
        const Session& session = sessions[piece.session];
        JsonWriter part = piece.begin == 0 ? JsonWriter(to, kSessionDepth, piece.session == 0)
                                           : JsonWriter(to, kEntryDepth, false);
        if (piece.begin == 0) write_json_session_head(part, session, context.now);
        for (std::size_t i = piece.begin; i < piece.end; ++i)
          write_json_entry(part, session.entries[i]);
        if (piece.end == session.entries.size()) {
          part.end_array();
          part.end_object();
        }
      });
  JsonWriter tail(buffer, kSessionDepth, sessions.empty());
  tail.end_array();
  tail.end_object();
  buffer.flush();
}

void write_csv(std::ostream& out, std::span<const Session> sessions, std::size_t threads) {
  OutputBuffer buffer(out);
  buffer.append(kCsvHeader);
  buffer.append(kCsvLineEnd);
  write_pieces(buffer, out, sessions, threads, kCsvEntryBytes,
               [&](const Piece& piece, OutputBuffer& to) {
                 const Session& session = sessions[piece.session];
                 const std::string session_columns = csv_session_columns(session);
                 for (std::size_t i = piece.begin; i < piece.end; ++i) {
                   write_csv_row(to, session_columns, session.entries[i]);
                 }
               });
  buffer.flush();
}

void export_json(std::span<const Session> sessions, const fs::path& output_path,
                 const ExportContext& context) {
  write_file_atomically(output_path,
                        [&](std::ostream& out) { write_json(out, sessions, context); });
}

void export_csv(std::span<const Session> sessions, const fs::path& output_path) {
  write_file_atomically(output_path, [&](std::ostream& out) { write_csv(out, sessions); });
}

std::optional<std::string_view> export_format_from_name(const fs::path& target) {
  const std::string name = ascii_lower(target.filename().string());
  if (name.ends_with(".csv")) return "csv";
  if (name.ends_with(".json")) return "json";
  return std::nullopt;
}

fs::path export_sessions(std::span<const Session> sessions, std::string_view format,
                         const fs::path& output_path, const Clock& clock,
                         const LocalZone* local_zone) {
  if (sessions.empty()) throw std::runtime_error("No sessions to export");
  create_parent_directories(output_path);
  if (checked_format(format) == "json") {
    export_json(sessions, output_path, ExportContext{.now = clock.now(), .local_zone = local_zone});
  } else {
    export_csv(sessions, output_path);
  }
  return output_path;
}

void export_sessions_to(std::ostream& out, std::span<const Session> sessions,
                        std::string_view format, const Clock& clock, const LocalZone* local_zone) {
  if (sessions.empty()) throw std::runtime_error("No sessions to export");
  if (checked_format(format) == "json") {
    write_json(out, sessions, ExportContext{.now = clock.now(), .local_zone = local_zone});
  } else {
    write_csv(out, sessions);
  }
  if (!out.flush()) throw std::runtime_error("Cannot write to standard output");
}

}  // namespace quarsmith

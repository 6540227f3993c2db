#pragma once

// The export writer: the sessions of a run as JSON or CSV, written whole or
// not at all; the output of the --export run mode.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "models/session.h"
#include "models/usage.h"
#include "ui/document_text.h"
#include "utils/clock.h"
#include "utils/local_zone.h"

namespace quarsmith {

/// What a JSON export records beside the sessions themselves.
struct ExportContext {
  /// The moment of writing: gives `exported_at` and every session's `is_active`.
  UtcTime now;
  /// The machine's time zone, in which `exported_at` is written; never null.
  const LocalZone* local_zone = nullptr;
  /// The project web address, written as `website`.
  std::string website = QUARSMITH_WEBSITE;
};

/// "csv" or "json" when the name of `target` ends in ".csv" or ".json", in any
/// letter case; nothing for other names, which keep the settings' format.
std::optional<std::string_view> export_format_from_name(const std::filesystem::path& target);

/// Writes `sessions` to `output_path` as "json" or "csv" (`format` in any letter
/// case, as the caller settled it) and returns `output_path`.
///
/// Missing parent directories are created first, even when the format then
/// turns out to be unsupported. Throws std::runtime_error with "No sessions to
/// export", "Unsupported export format: {format}", or a file-system message. An
/// existing file is replaced only once the new content is complete (see
/// write_file_atomically). `clock` is read once, for the moment of writing;
/// production passes SystemClock and ProcessLocalZone.
std::filesystem::path export_sessions(std::span<const Session> sessions, std::string_view format,
                                      const std::filesystem::path& output_path, const Clock& clock,
                                      const LocalZone* local_zone);

/// Writes `sessions` to `out` (standard output for `--export -`) as "json" or
/// "csv", refusing what export_sessions refuses, and flushes it. Throws
/// std::runtime_error when the stream cannot take the document.
void export_sessions_to(std::ostream& out, std::span<const Session> sessions,
                        std::string_view format, const Clock& clock, const LocalZone* local_zone);

/// Writes the JSON export file, replacing any earlier file only when complete.
void export_json(std::span<const Session> sessions, const std::filesystem::path& output_path,
                 const ExportContext& context);

/// Writes the CSV export file, replacing any earlier file only when complete.
void export_csv(std::span<const Session> sessions, const std::filesystem::path& output_path);

/// The JSON export text: metadata, then every session with its entries.
/// Written in pieces on `threads` threads at most (1: on the calling one
/// alone; by default on the usable cores when the sessions hold entries
/// enough to pay for it) and handed to `out` in order: the same text either
/// way.
void write_json(std::ostream& out, std::span<const Session> sessions, const ExportContext& context,
                std::size_t threads = 0);

/// The CSV export text: a header row, then one row per entry; rows end in CR
/// LF. Threads as for write_json.
void write_csv(std::ostream& out, std::span<const Session> sessions, std::size_t threads = 0);

/// The cost shown for one entry: by the rule of Session::total_cost (a
/// logged cost wherever the line states one, zero included, else the list
/// price), so that a session's entries add up to its total.
double entry_export_cost(const UsageEntry& entry);

}  // namespace quarsmith

#pragma once

// The provider's figures as the status line received them, kept in the
// user's state folder: unlike the caches they cannot be read again from the
// logs, so the dashboard and later status runs learn them only from here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/instant.h"
#include "models/official_reading.h"
#include "utils/environment.h"
#include "utils/paths.h"

namespace quarsmith {

/// Name of the readings file in the state folder.
inline constexpr std::string_view READINGS_FILE = "readings";
/// How far back readings are kept.
inline constexpr std::chrono::hours READINGS_KEPT_FOR{24 * 30};
/// How many readings are kept at most, the newest.
inline constexpr std::size_t READINGS_KEPT_MAX = 10'000;
/// A readings file larger than this was not written by a run.
inline constexpr std::uint64_t READINGS_MAX_BYTES = 2u << 20;

/// The file's text: a header line, then one line per reading.
std::string encode_readings(const std::vector<OfficialReading>& readings);

/// The readings of `text` in time order; nothing when it is not a whole
/// readings file of this version, so a damaged file is never half read.
std::optional<std::vector<OfficialReading>> decode_readings(std::string_view text);

/// How far ahead of the clock a reading may be dated and still count: two
/// runs' clocks may differ a little.
inline constexpr std::chrono::minutes READING_CLOCK_SLACK{1};

/// Drops the readings dated later than `now` plus READING_CLOCK_SLACK.
void drop_future_readings(std::vector<OfficialReading>& readings, UtcTime now);

/// How far back from the newest reading the share now needs readings: its
/// five-hour window and the week's recent readings, with room for a reading
/// of neither window and for clocks a little apart.
inline constexpr std::chrono::hours READINGS_FOR_NOW{6};

/// The readings of `text` within `span` of the newest, in time order, read
/// from its end so that a full file costs what its last hours hold. Nothing
/// when the header or a line read is not as decode_readings wants it (the
/// lines before are left to a writer's check); a file out of time order is
/// read whole. Readings dated ahead of `now` are left out
/// (drop_future_readings).
std::optional<std::vector<OfficialReading>> decode_recent_readings(std::string_view text,
                                                                   UtcTime now, Microseconds span);

/// Adds `reading` to `readings` (in time order) after dropping those dated
/// ahead of `now` (drop_future_readings): a reading that repeats the latest
/// one's figures only moves its time on, so the file follows how often the
/// figures change rather than how often they are asked for. Then drops
/// readings older than READINGS_KEPT_FOR before `now`, or before the newest
/// reading already kept when that is older (so a clock far ahead for one
/// run ages nothing out), and the oldest beyond READINGS_KEPT_MAX.
void remember_reading(std::vector<OfficialReading>& readings, const OfficialReading& reading,
                      UtcTime now);

/// The state folder readings live in; nothing when the environment names no
/// home for it.
std::optional<std::filesystem::path> readings_dir(const Environment& env,
                                                  OsFamily os = current_os_family());

/// What recording a reading left.
struct RecordedReadings {
  /// Every reading kept, the new one included (even when it could not be
  /// written), in time order.
  std::vector<OfficialReading> readings;
  /// Lines for standard error: a damaged file set aside, a file not written.
  std::vector<std::string> warnings;
};

/// Adds `reading` to the readings file in `dir` under its lock (two runs at
/// once both land). A file that cannot be read as readings is renamed to
/// "readings.damaged.N" (the newest few such copies kept) with a warning, and
/// the readings start afresh; a readings file of the user's that cannot be
/// read (no read permission) is left as it is, with a warning.
RecordedReadings record_reading(const std::filesystem::path& dir, const OfficialReading& reading,
                                UtcTime now);

/// The readings kept in `dir`, in time order, leaving out those dated ahead
/// of `now` (see drop_future_readings); none when there is no file or it
/// cannot be trusted or read (it is left for a writer to set aside).
std::vector<OfficialReading> load_readings(const std::filesystem::path& dir, UtcTime now);

/// The readings kept in `dir` within `span` of the newest
/// (decode_recent_readings); none as for load_readings.
std::vector<OfficialReading> load_recent_readings(const std::filesystem::path& dir, UtcTime now,
                                                  Microseconds span = READINGS_FOR_NOW);

/// The readings file as a long-running reader sees it: read again only when
/// a run has replaced it since, so that a refresh with no new reading costs
/// one status call.
class ReadingsWatch {
 public:
  explicit ReadingsWatch(std::filesystem::path dir) : dir_(std::move(dir)) {}
  /// The readings kept, as load_readings gives them at `now`.
  const std::vector<OfficialReading>& readings(UtcTime now);
  /// The folder watched.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  /// The file as last read; nothing when there was none.
  std::optional<FileIdentity> seen_;
  bool read_once_ = false;
  /// Every reading of the file as last read.
  std::vector<OfficialReading> all_;
  /// Those not dated ahead of the clock, when some are.
  std::vector<OfficialReading> shown_;
};

/// How far apart two reports' five-hour resets may be and still name the
/// same window.
inline constexpr std::chrono::minutes SAME_WINDOW_SLACK{1};

/// The allowance the provider's figures imply for the five-hour window that
/// resets at `reset`: per reading of that window with an official share of
/// at least 5 %, our tokens in the window divided by that share; the median
/// of those (the mean of the middle two for an even count). Nothing without
/// such a reading.
std::optional<double> implied_limit(const std::vector<OfficialReading>& readings, UtcTime reset);

/// The same for the seven-day window that resets at `reset`, from the
/// readings (in time order) taken at `from` or later that carry our tokens in
/// it: the week's recent readings say as much as all of them, and a reader
/// need not decode a full file for them.
std::optional<double> implied_week_limit(const std::vector<OfficialReading>& readings,
                                         UtcTime reset, UtcTime from);

/// How long the dashboard shows a reading: the status line is run after each
/// of the assistant's answers, so an older one means the assistant is idle
/// or elsewhere and its figure may have moved.
inline constexpr std::chrono::minutes READING_SHOWN_FOR{30};

/// The newest reading whose five-hour window still runs at `now` and that is
/// at most `max_age` old; nothing otherwise.
std::optional<OfficialReading> current_reading(const std::vector<OfficialReading>& readings,
                                               UtcTime now, Microseconds max_age);

}  // namespace quarsmith

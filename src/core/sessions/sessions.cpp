#include "core/sessions/sessions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "utils/parallel.h"

namespace quarsmith {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;

const SystemClock kSystemClock;

// Below this many entries a thread more costs more than it saves in filing
// them into sessions.
constexpr std::uint64_t kEntriesPerFilingThread = 32 << 10;
// The same for putting them in time order.
constexpr std::uint64_t kEntriesPerSortThread = 32 << 10;

// Wall-clock start hour of the window that holds each local hour. The 12:00
// window is one hour shorter than the others.
constexpr std::array<int, 24> kWindowStartHour = {21, 21, 2,  2,  2,  2,  2,  7,  7,  7,  7,  7,
                                                  12, 12, 12, 12, 16, 16, 16, 16, 16, 21, 21, 21};

// A window start lies at most six hours before its entries and offset changes
// lie months apart, so only a start this close after a change can have
// occurred twice.
constexpr hours kChangeReach{24};

using OffsetPeriod = ZonePeriod;

// Walks the zone's offset periods. Entries are filed in time order, so one
// lookup usually serves a whole run of entries.
class ZoneCursor {
 public:
  explicit ZoneCursor(const ZoneRules& zone) : zone_(&zone) {}

  const OffsetPeriod& period_at(UtcTime time) {
    if (!has_period_ || time < period_.begin || !(time < period_.end)) {
      period_ = lookup(time);
      has_period_ = true;
      has_previous_ = false;
    }
    return period_;
  }

  // Offset in force just before the current period began.
  Microseconds offset_before() {
    if (!has_previous_) {
      previous_offset_ = lookup(period_.begin - Microseconds{1}).offset;
      has_previous_ = true;
    }
    return previous_offset_;
  }

 private:
  OffsetPeriod lookup(UtcTime time) const { return zone_->period_at(time); }

  const ZoneRules* zone_;
  OffsetPeriod period_;
  bool has_period_ = false;
  Microseconds previous_offset_{0};
  bool has_previous_ = false;
};

LocalTime local_window_start(LocalTime local) {
  const auto day = floor<days>(local);
  const auto hour = static_cast<std::size_t>(floor<hours>(local - day).count());
  LocalTime start = day + hours{kWindowStartHour[hour]};
  if (hour < 2) start -= days{1};
  return start;
}

UtcTime read_with_offset(LocalTime local, Microseconds offset) {
  return UtcTime{local.time_since_epoch() - offset};
}

// The wall-clock start is read with the offset of the timestamp's own period
// unless an offset change lies between the two:
// - a start before the change (also March's missing 02:00) takes the offset
//   in force before the change, so 02:00 becomes the instant of 03:00 summer
//   time;
// - a start that occurred twice (October's 02:00) takes the first occurrence,
//   unless the timestamp itself lies in the repeated hour.
// Whatever the zone's history, the result is a whole UTC hour whose five-hour
// span holds `time`: when the rule above yields a start too early (October's
// 06:00 to 06:59 local, after the first 02:00 session has ended), the latest
// whole hour that still reaches `time` is taken, which on that day is the
// second 02:00.
UtcTime window_start(UtcTime time, ZoneCursor& cursor) {
  const OffsetPeriod& period = cursor.period_at(time);
  const LocalTime local{time.time_since_epoch() + period.offset};
  const LocalTime local_start = local_window_start(local);
  UtcTime start = read_with_offset(local_start, period.offset);
  if (start < period.begin) {
    start = read_with_offset(local_start, cursor.offset_before());
  } else if (start - period.begin < kChangeReach) {
    const Microseconds before = cursor.offset_before();
    const UtcTime first = read_with_offset(local_start, before);
    const bool start_repeated = before > period.offset && first < period.begin;
    const bool time_repeated = read_with_offset(local, before) < period.begin;
    if (start_repeated && !time_repeated) start = first;
  }
  start = floor<hours>(start);
  if (time < start || !(time < start + Session::WINDOW)) {
    start = floor<hours>(time) - (Session::WINDOW - hours{1});
  }
  return start;
}

// One entry's place in time order: its time and where it stands in the
// input (its chunk, and its place there).
struct TimeKey {
  UtcTime time;
  std::uint32_t chunk;
  std::uint32_t index;
};

// Stable radix sort on the microseconds after the earliest time; every refresh
// files a month of entries, so this stays linear.
void radix_sort(std::vector<TimeKey>& keys, UtcTime earliest, UtcTime latest) {
  const auto offset = [&](const TimeKey& key) {
    return static_cast<std::uint64_t>(key.time.time_since_epoch().count()) -
           static_cast<std::uint64_t>(earliest.time_since_epoch().count());
  };
  const std::uint64_t range = offset(TimeKey{latest, 0, 0});
  constexpr int kDigitBits = 11;
  constexpr std::uint64_t kDigitMask = (1u << kDigitBits) - 1;
  std::vector<TimeKey> sorted(keys.size());
  std::vector<std::size_t> slots(kDigitMask + 1);
  for (int shift = 0; shift < 64 && (range >> shift) != 0; shift += kDigitBits) {
    std::fill(slots.begin(), slots.end(), 0);
    for (const TimeKey& key : keys) ++slots[(offset(key) >> shift) & kDigitMask];
    std::size_t total = 0;
    for (std::size_t& slot : slots) total += std::exchange(slot, total);
    for (const TimeKey& key : keys) sorted[slots[(offset(key) >> shift) & kDigitMask]++] = key;
    keys.swap(sorted);
  }
}

// The entries' keys in time order, equal times in input order. On one
// thread a radix sort; split over several, a merge sort of parts: both keep
// equal times in input order, so the order is the same either way.
std::vector<TimeKey> time_order(const EntryChunks& chunks, std::size_t threads) {
  std::vector<std::size_t> firsts;
  firsts.reserve(chunks.size());
  std::size_t count = 0;
  for (const std::vector<UsageEntry>& chunk : chunks) {
    firsts.push_back(count);
    count += chunk.size();
  }
  if (chunks.size() > UINT32_MAX) throw std::length_error("too many pieces of entries");
  for (const std::vector<UsageEntry>& chunk : chunks) {
    if (chunk.size() > UINT32_MAX) throw std::length_error("too many entries in one piece");
  }
  const std::size_t workers = pass_threads(threads, count, kEntriesPerSortThread);
  std::vector<TimeKey> keys(count);
  parallel_ranges(chunks.size(), 1, workers, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      TimeKey* key = keys.data() + firsts[c];
      for (std::size_t i = 0; i < chunks[c].size(); ++i) {
        *key++ = {chunks[c][i].timestamp.utc, static_cast<std::uint32_t>(c),
                  static_cast<std::uint32_t>(i)};
      }
    }
  });
  const auto earlier = [](const TimeKey& a, const TimeKey& b) { return a.time < b.time; };
  if (std::is_sorted(keys.begin(), keys.end(), earlier)) return keys;
  if (workers > 1) {
    parallel_stable_sort(keys, earlier, workers, kEntriesPerSortThread);
  } else {
    const auto [earliest, latest] = std::minmax_element(keys.begin(), keys.end(), earlier);
    radix_sort(keys, earliest->time, latest->time);
  }
  return keys;
}

// A stretch of time-ordered keys (positions [begin, end)) that share one
// window start.
struct StartRun {
  UtcTime start;
  std::size_t begin;
  std::size_t end;
};

// Runs in start order; runs with the same start stay in time order. Starts
// follow time order except on the October change day, where the repeated hour
// starts later than the hours after it.
std::vector<StartRun> start_runs(const std::vector<TimeKey>& keys, const ZoneRules& zone) {
  ZoneCursor cursor(zone);
  std::vector<StartRun> runs;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const UtcTime start = window_start(keys[i].time, cursor);
    if (runs.empty() || runs.back().start != start) {
      runs.push_back({start, i, i + 1});
    } else {
      runs.back().end = i + 1;
    }
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const StartRun& a, const StartRun& b) { return a.start < b.start; });
  return runs;
}

}  // namespace

ZoneRules locate_time_zone(std::string_view name) {
  try {
    return ZoneRules::load(name);
  } catch (const std::exception& error) {
    throw std::runtime_error(
        fmt::format("Time zone {} is missing from the time-zone database: {}", name, error.what()));
  }
}

SessionManager::SessionManager(int session_hours) : SessionManager(session_hours, kSystemClock) {}

SessionManager::SessionManager(int session_hours, const Clock& clock)
    : session_duration_(session_hours), clock_(&clock) {}

const ZoneRules& SessionManager::zone() const {
  if (zone_ == nullptr) zone_ = std::make_shared<const ZoneRules>(locate_time_zone(SESSION_ZONE));
  return *zone_;
}

Instant SessionManager::find_session_start(const Instant& timestamp) const {
  ZoneCursor cursor(zone());
  return Instant::from_utc(window_start(timestamp.utc, cursor));
}

const std::vector<Session>& SessionManager::organize_sessions(std::vector<UsageEntry> entries) {
  EntryChunks chunks;
  if (!entries.empty()) chunks.push_back(std::move(entries));
  return organize_chunks(std::move(chunks));
}

const std::vector<Session>& SessionManager::organize_chunks(EntryChunks chunks,
                                                            std::size_t threads) {
  static const std::vector<Session> kNoSessions;
  const std::vector<TimeKey> order = time_order(chunks, threads);
  if (order.empty()) return kNoSessions;
  const std::vector<StartRun> runs = start_runs(order, zone());
  // Each session's runs (those sharing its start) and its entry count.
  struct Filing {
    std::size_t first_run;
    std::size_t end_run;
    std::size_t count;
  };
  std::vector<Filing> filings;
  for (std::size_t run = 0; run < runs.size();) {
    Filing filing{run, run, 0};
    for (; filing.end_run < runs.size() && runs[filing.end_run].start == runs[run].start;
         ++filing.end_run) {
      filing.count += runs[filing.end_run].end - runs[filing.end_run].begin;
    }
    run = filing.end_run;
    filings.push_back(filing);
  }
  // Entries each chunk still holds that are not filed yet: whichever thread
  // files a chunk's last one lets the chunk go.
  std::vector<std::atomic<std::size_t>> unfiled(chunks.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) unfiled[c] = chunks[c].size();

  sessions_.clear();
  sessions_.reserve(filings.size());
  for (const Filing& filing : filings) {
    const UtcTime start = runs[filing.first_run].start;
    sessions_.emplace_back(Instant::from_utc(start), Instant::from_utc(start + session_duration_));
  }
  const UtcTime now = clock_->now();
  // Sessions are filled apart, each from its own runs, so the result is the
  // same on any number of threads. They are taken in time order, and files
  // mostly cover a stretch of time, so chunks are let go as the filing
  // moves on, about as soon as one thread would.
  const auto fill = [&](std::size_t index) {
    const Filing& filing = filings[index];
    Session& session = sessions_[index];
    session.entries.reserve(filing.count);
    for (std::size_t run = filing.first_run; run < filing.end_run; ++run) {
      for (std::size_t i = runs[run].begin; i < runs[run].end; ++i) {
        const TimeKey& key = order[i];
        session.add_entry(std::move(chunks[key.chunk][key.index]), now);
        if (unfiled[key.chunk].fetch_sub(1, std::memory_order_acq_rel) == 1) {
          std::vector<UsageEntry>().swap(chunks[key.chunk]);
        }
      }
    }
    if (now < session.end_time.utc) session.status = SessionStatus::ACTIVE;
  };
  const std::size_t workers =
      std::min(pass_threads(threads, order.size(), kEntriesPerFilingThread), filings.size());
  std::atomic<std::size_t> next{0};
  parallel_ranges(workers, 1, workers, [&](std::size_t, std::size_t) {
    for (std::size_t index = next++; index < filings.size(); index = next++) fill(index);
  });
  return sessions_;
}

void SessionManager::drop_entries_before(UtcTime cut) {
  std::vector<Session>& sessions = sessions_;
  // A session holds only entries at or after its start, so only the leading
  // sessions (ascending by start) can lose any; a session's entries are in
  // time order, so they lose a prefix. Starts do not move: they depend on
  // each entry's own time alone.
  for (Session& session : sessions) {
    if (!(session.start_time.utc < cut)) break;
    const auto kept =
        std::find_if(session.entries.begin(), session.entries.end(),
                     [&](const UsageEntry& entry) { return !(entry.timestamp.utc < cut); });
    session.entries.erase(session.entries.begin(), kept);
  }
  std::erase_if(sessions, [](const Session& session) { return session.entries.empty(); });
  settle_statuses();
}

bool SessionManager::file_later_entries(const std::vector<UsageEntry>& later, bool ties) {
  std::vector<Session>& sessions = sessions_;
  std::optional<UtcTime> latest;
  for (const Session& session : sessions) {
    const UtcTime last = session.entries.back().timestamp.utc;
    if (!latest || *latest < last) latest = last;
  }
  // Entries strictly later than every filed one follow them in time order
  // whatever their input order; among themselves, the stable sort keeps
  // equal times in input order. Starts that never go back keep it from
  // moving them before an existing session.
  ZoneCursor cursor(zone());
  std::vector<UtcTime> starts;
  starts.reserve(later.size());
  std::optional<UtcTime> last_start;
  if (!sessions.empty()) last_start = sessions.back().start_time.utc;
  std::optional<UtcTime> previous;
  for (const UsageEntry& entry : later) {
    const UtcTime time = entry.timestamp.utc;
    if (latest && (ties ? time < *latest : !(*latest < time))) return false;
    if (previous && time < *previous) return false;
    previous = time;
    const UtcTime start = window_start(time, cursor);
    if (last_start && start < *last_start) return false;
    last_start = start;
    starts.push_back(start);
  }
  const UtcTime now = clock_->now();
  for (std::size_t i = 0; i < later.size(); ++i) {
    if (sessions.empty() || sessions.back().start_time.utc != starts[i]) {
      sessions.emplace_back(Instant::from_utc(starts[i]),
                            Instant::from_utc(starts[i] + session_duration_));
    }
    sessions.back().add_entry(later[i], now);
  }
  settle_statuses();
  return true;
}

void SessionManager::settle_statuses() {
  // Every listed session holds an entry, so organizing now marks exactly
  // those whose window is still open as active.
  const UtcTime now = clock_->now();
  for (Session& session : sessions_) {
    session.status = now < session.end_time.utc ? SessionStatus::ACTIVE : SessionStatus::COMPLETED;
  }
}

SessionManager SessionManager::with_sessions(std::vector<Session> sessions) const {
  // Not a copy of this one: that would copy its list too.
  SessionManager manager(static_cast<int>(session_duration_.count()), *clock_);
  manager.zone_ = zone_;
  manager.sessions_ = std::move(sessions);
  return manager;
}

const Session* SessionManager::get_active_session() const {
  return active_session_in(sessions_);
}

const Session* SessionManager::active_session_in(const std::vector<Session>& sessions) const {
  const UtcTime now = clock_->now();
  const UtcTime start = find_session_start(Instant::from_utc(now)).utc;
  const auto it = std::lower_bound(
      sessions.begin(), sessions.end(), start,
      [](const Session& session, UtcTime value) { return session.start_time.utc < value; });
  if (it == sessions.end() || it->start_time.utc != start || !it->is_active(now)) return nullptr;
  return &*it;
}

MonthlySessions SessionManager::get_monthly_sessions() const {
  return get_monthly_sessions(sessions_);
}

MonthlySessions SessionManager::get_monthly_sessions(const std::vector<Session>& sessions) const {
  std::vector<SessionTotal> with_entries;
  for (const Session& session : sessions) {
    if (!session.entries.empty()) with_entries.push_back({session.start_time.utc});
  }
  return get_monthly_sessions(with_entries);
}

MonthlySessions SessionManager::get_monthly_sessions(
    const std::vector<SessionTotal>& sessions) const {
  const auto month_of = [](UtcTime time) {
    const std::chrono::year_month_day day{floor<days>(time)};
    return day.year() / day.month();
  };
  const auto this_month = month_of(clock_->now());
  MonthlySessions result;
  for (const SessionTotal& session : sessions) {
    if (month_of(session.start) == this_month) ++result.current;
  }
  return result;
}

}  // namespace quarsmith

#include "core/usage/usage_refresh.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "core/read/log_places.h"
#include "core/read/log_scan.h"
#include "core/sessions/recent_entries.h"
#include "core/store/run_notices.h"
#include "core/usage/status_figures.h"
#include "utils/files.h"
#include "utils/numbers.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

// The screen never shows a record's ids: leaving them out spares copying two
// texts per entry into the sessions, the screen state and the analyzer.
UsageEntry screen_copy(const UsageEntry& entry) {
  return {entry.timestamp, entry.model, entry.tokens, entry.cost_usd, {}, {}};
}

std::vector<UsageEntry> entries_for_screen(const std::vector<const UsageEntry*>& delivered) {
  std::vector<UsageEntry> entries;
  entries.reserve(delivered.size());
  for (const UsageEntry* entry : delivered) entries.push_back(screen_copy(*entry));
  return entries;
}

// The same in pieces of a few thousand, in delivery order: the organizer
// lets each go once its entries are filed, so that a cycle that organizes
// anew never holds the copies twice. Delivery goes file by file, and a file
// mostly covers one stretch of time, so the pieces go early.
EntryChunks chunks_for_screen(const std::vector<const UsageEntry*>& delivered) {
  constexpr std::size_t kPiece = 4096;
  EntryChunks chunks;
  chunks.reserve(delivered.size() / kPiece + 1);
  for (std::size_t begin = 0; begin < delivered.size(); begin += kPiece) {
    const std::size_t end = std::min(begin + kPiece, delivered.size());
    std::vector<UsageEntry>& chunk = chunks.emplace_back();
    chunk.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) chunk.push_back(screen_copy(*delivered[i]));
  }
  return chunks;
}

UtcTime analyzer_reach(UtcTime now) {
  // The look-backs only reach sessions that start after now minus the
  // longest of them, and now moves on; an hour more allows for the clock
  // stepping back before the screen is drawn.
  return now - std::chrono::hours(LONGEST_LOOKBACK_HOURS + 1);
}

// A sum that stayed the whole number 0 because nothing was added is written
// "0"; once anything was added it is a real and keeps its decimal.
std::string format_real_sum(double sum, bool anything_added) {
  return anything_added ? format_grouped_shortest(sum) : "0";
}

// A window at 42 percent reads "42% until" followed by its reset time.
std::string debug_window(const std::optional<OfficialWindow>& window) {
  if (!window) return "none";
  return fmt::format("{}% until {}", window->used_percentage,
                     format_instant(Instant::from_utc(window->resets_at)));
}

}  // namespace

AnalyzerSettings analyzer_settings(const Config& config) {
  return AnalyzerSettings{config.values().debug_mode.value(),
                          config.values().pause_threshold_minutes.value()};
}

UsageRefresh::UsageRefresh(const Config& config, const Environment& env, const Clock& clock,
                           DebugLog& debug_log)
    : config_(config),
      env_(env),
      clock_(clock),
      debug_log_(debug_log),
      reader_(std::make_unique<IncrementalReader>(find_claude_home(env))),
      session_manager_(config.values().session_hours.value(), clock),
      analyzer_(analyzer_settings(config), clock, debug_log) {
  if (std::optional<std::filesystem::path> dir = readings_dir(env)) readings_.emplace(*dir);
}

bool UsageRefresh::debug_mode() const {
  return config_.values().debug_mode.value();
}

void UsageRefresh::run(UsageData& data, const PlanSettled& plan_settled) {
  if (state_ == CycleState::FIRST) {
    state_ = CycleState::UNREAD;
    if (!debug_mode() && run_from_summary(data, plan_settled)) return;
  }
  read_cycle(data, plan_settled);
}

void UsageRefresh::read_cycle(UsageData& data, const PlanSettled& plan_settled) {
  const UtcTime now = clock_.now();
  const bool reuse = state_ == CycleState::COMPLETE && !clock_went_back(now);
  if (state_ == CycleState::COMPLETE) state_ = CycleState::BROKEN;
  const Instant since = Instant::from_utc(now - RECENT_LOOK_BACK);
  // The folders are looked up anew every cycle; a different list starts
  // the memory afresh.
  std::vector<std::filesystem::path> folders = find_claude_home(env_);
  if (folders != reader_->folders()) {
    reader_ = std::make_unique<IncrementalReader>(std::move(folders));
    scan_.reset();
    store_.reset();
    state_ = CycleState::UNREAD;
  }
  if (state_ == CycleState::UNREAD) restore_cache();
  // One scan for the reader's whole life: it trusts the scan's generations.
  if (!scan_) scan_ = std::make_unique<WatchedLogScan>(reader_->folders());
  bool changed = true;
  try {
    changed = reader_->read(since, scan_->scan(now)) || !reuse;
  } catch (...) {
    // A reading that failed leaves no session to show.
    hold_sessions_aside(data);
    throw;
  }
  save_cache(now);
  data.debug_entry_count = static_cast<std::int64_t>(reader_->entry_count());
  data.debug_file_count = jsonl_name_count();

  bool organized = false;
  if (changed) {
    if (!(reuse && refile(since))) {
      organize(data, chunks_for_screen(reader_->delivered()));
      organized = true;
    }
    data.session_totals = all_totals();
  } else {
    // Same entries, same sessions: only the time-dependent parts below and
    // on the screen are worked out again.
    if (debug_mode()) debug_log_.write(token_debug_block_);
    session_manager_.settle_statuses();
    if (now < analyzer_fed_at_) {
      feed_analyzer();
    } else {
      tally_unreachable(now);
      analyzer_.drop_cached_burn_rate();
    }
  }
  show_sessions(data);
  if (!data.plan_detection_done) detect_plan_once(data, plan_settled);
  count_active(data);
  const bool summary_due = state_ == CycleState::BROKEN_SUMMARY_DUE;
  state_ = CycleState::COMPLETE;
  if (summary_due) save_summary(now);
  // Organizing copied a month of entries in and let most of them go again,
  // and the caches were coded in passing blocks, on as many heaps as the
  // reading had threads: what the dashboard keeps from here on is far less,
  // and the pages freed should not stay resident for the whole run.
  if (organized || summary_due) ::malloc_trim(0);
}

bool UsageRefresh::run_from_summary(UsageData& data, const PlanSettled& plan_settled) {
  std::optional<UsageSummary> summary = store().remembered_usage(session_manager_, clock_.now());
  if (!summary) return false;
  data.debug_entry_count = static_cast<std::int64_t>(summary->entry_count());
  data.debug_file_count = jsonl_name_count();
  data.session_totals = summary->totals();
  session_manager_.adopt_sessions(std::move(summary->recent));
  show_sessions(data);
  feed_analyzer();
  if (!data.plan_detection_done) detect_plan_once(data, plan_settled);
  count_active(data);
  // The reader has read nothing yet: the next cycle reads and organizes.
  return true;
}

std::int64_t UsageRefresh::jsonl_name_count() {
  return name_counter_.count(reader_->folders(), current_os_family() == OsFamily::WINDOWS);
}

void UsageRefresh::count_active(UsageData& data) {
  const Session* active = session_manager_.get_active_session();
  const double count = active ? active->weighted_tokens() : 0.0;
  if (debug_mode()) {
    debug_log_.append(format_weighted_debug_block(active, count));
    // Once in every cycle's log, as the log is written anew each cycle.
    std::vector<std::string> notices = run_notices(env_, reader_->unreadable_dirs());
    if (store_) {
      for (std::string& notice : store_->take_notices())
        history_notices_.push_back(std::move(notice));
    }
    notices.insert(notices.end(), history_notices_.begin(), history_notices_.end());
    if (!notices.empty()) debug_log_.append(format_notices_debug_block(notices));
  }
  data.current_tokens = count;
  read_official(data);
}

void UsageRefresh::read_official(UsageData& data) {
  data.official_reading.reset();
  data.implied_limit.reset();
  data.official_now.reset();
  if (!readings_) return;
  const std::vector<OfficialReading>& readings = readings_->readings(clock_.now());
  if (readings.empty()) return;
  data.official_reading = current_reading(readings, clock_.now(), READING_SHOWN_FOR);
  if (!data.official_reading) return;
  data.implied_limit = implied_limit(readings, data.official_reading->figures.five_hour->resets_at);
  data.official_now = official_now(readings, clock_.now(), [&data](UtcTime from) {
    static const std::vector<SessionTally> kNone;
    return add_weighted_since(0.0, data.older_sessions ? *data.older_sessions : kNone,
                              data.current_sessions.list(), from);
  });
  if (debug_mode()) {
    debug_log_.append(format_official_debug_block(*data.official_reading, data.implied_limit,
                                                  readings_->dir() / READINGS_FILE,
                                                  data.official_now));
  }
}

void UsageRefresh::save_cache() {
  if (state_ == CycleState::FIRST || state_ == CycleState::UNREAD) return;
  store_->remember(*reader_);
  if (state_ == CycleState::COMPLETE) save_summary(clock_.now());
}

void UsageRefresh::save_summary(UtcTime now) {
  // A tally the look-back from `now` still reaches cannot be made a session
  // again: better no summary than one the status line would misread.
  if (clock_went_back(now)) return;
  // Only a completed cycle leaves the sessions organized from the reader's
  // last pass.
  store_->remember_sessions(*reader_, older_, session_manager_.sessions(), now);
}

UsageStore& UsageRefresh::store() {
  if (!store_) {
    store_ = std::make_unique<UsageStore>(env_, reader_->folders(),
                                          history_place(env_, config_.history_enabled()));
  }
  return *store_;
}

void UsageRefresh::restore_cache() {
  store().restore(*reader_);
  state_ = CycleState::BROKEN;
  cache_saved_at_.reset();
}

void UsageRefresh::save_cache(UtcTime now) {
  // Writing costs about what reading the cache does; every ten minutes keeps
  // it near the logs without a write per cycle.
  constexpr std::chrono::minutes kSaveEvery{10};
  if (cache_saved_at_ && now >= *cache_saved_at_ && now - *cache_saved_at_ < kSaveEvery) return;
  store_->remember(*reader_);
  cache_saved_at_ = now;
  state_ = CycleState::BROKEN_SUMMARY_DUE;
}

void UsageRefresh::show_sessions(UsageData& data) {
  data.current_sessions = session_manager_.sessions();
  data.older_sessions = &older_;
  held_ = {};
  held_older_ = {};
}

void UsageRefresh::hold_sessions_aside(UsageData& data) {
  if (&data.current_sessions.list() != &session_manager_.sessions()) {
    // Already held aside by a cycle before: the screen's data keeps them.
    session_manager_.adopt_sessions({});
    older_ = {};
    return;
  }
  held_ = session_manager_.release_sessions();
  held_older_ = std::exchange(older_, {});
  data.current_sessions = held_;
  data.older_sessions = &held_older_;
}

void UsageRefresh::organize(UsageData& data, EntryChunks entries) {
  if (debug_mode()) {
    token_debug_block_ = format_token_debug_block(entries_for_screen(reader_->delivered()));
    debug_log_.write(token_debug_block_);
  }
  // Organizing replaces the list, and no entries leave none; the screen's
  // data keeps the last good one until this one is done.
  hold_sessions_aside(data);
  // On the calling thread alone: sessions filled on other threads would
  // leave each thread's heap holding their pages once they are tallied, as
  // freed memory that glibc's trim cannot hand back (it returns only the
  // main heap's end), and the dashboard keeps its memory for the whole run.
  session_manager_.organize_chunks(std::move(entries), 1);
  feed_analyzer();
}

bool UsageRefresh::refile(const Instant& since) {
  const std::optional<EntryDelta>& delta = reader_->delta();
  if (!delta) return false;
  if (delta->dropped) {
    if (!drop_tally_entries_before(older_, since.utc)) return false;
    session_manager_.drop_entries_before(since.utc);
  }
  if (!delta->added.empty()) {
    // Filing at the end is sound only after every tallied entry and window,
    // which the organizer cannot see once it holds no session of its own.
    if (session_manager_.sessions().empty() && !older_.empty()) {
      const Instant first = delta->added.front()->timestamp;
      if (!(older_.back().last < first.utc) ||
          !(older_.back().start < session_manager_.find_session_start(first).utc)) {
        return false;
      }
    }
    if (!session_manager_.file_later_entries(entries_for_screen(delta->added))) return false;
  }
  // New lines that gave no entry still leave a moved clock to follow.
  session_manager_.settle_statuses();
  if (debug_mode()) {
    token_debug_block_ = format_token_debug_block(entries_for_screen(reader_->delivered()));
    debug_log_.write(token_debug_block_);
  }
  feed_analyzer();
  return true;
}

std::vector<SessionTotal> UsageRefresh::all_totals() const {
  const std::vector<Session>& sessions = session_manager_.sessions();
  std::vector<SessionTotal> totals;
  totals.reserve(older_.size() + sessions.size());
  for (const SessionTally& tally : older_) totals.push_back({tally.start, tally.weighted_tokens});
  for (const Session& session : sessions) {
    totals.push_back({session.start_time.utc, session.weighted_tokens()});
  }
  return totals;
}

bool UsageRefresh::clock_went_back(UtcTime now) const {
  return !older_.empty() && !(older_.back().start < analyzer_reach(now));
}

void UsageRefresh::tally_unreachable(UtcTime now) {
  // Of the entries of a session no look-back reaches, only the totals, the
  // budgets and the cut at the 30-day edge read anything again.
  const UtcTime cutoff = analyzer_reach(now);
  const std::vector<Session>& sessions = session_manager_.sessions();
  const auto first = std::lower_bound(
      sessions.begin(), sessions.end(), cutoff,
      [](const Session& session, UtcTime value) { return session.start_time.utc < value; });
  if (first != sessions.begin()) {
    const std::ptrdiff_t tallied = first - sessions.begin();
    std::vector<Session> list = session_manager_.release_sessions();
    const auto kept = list.begin() + tallied;
    for (auto it = list.begin(); it != kept; ++it) older_.push_back(tally_of(*it));
    list.erase(list.begin(), kept);
    session_manager_.adopt_sessions(std::move(list));
  }
}

void UsageRefresh::feed_analyzer() {
  // A clock that stepped back further than the hour is fed anew.
  const UtcTime now = clock_.now();
  tally_unreachable(now);
  analyzer_.analyze_sessions(session_manager_.sessions());
  analyzer_fed_at_ = now;
}

void UsageRefresh::detect_plan_once(UsageData& data, const PlanSettled& plan_settled) {
  const PlanChoice choice = detect_plan(config_.values().claude_plan.value().name,
                                        env_.get("CLAUDE_PLAN"), data.session_totals, clock_.now());
  if (choice.plan) {
    data.detected_plan = choice.plan;
    data.max_tokens = plan_allowance(choice);
  }
  data.plan_detection_done = true;
  if (plan_settled) plan_settled(data);
}

// Sums raw and weighted tokens per model, in the order the models first appear in the entries. The
// linear search is what keeps that order.
std::string format_token_debug_block(const std::vector<UsageEntry>& entries) {
  struct ModelSums {
    ModelType model;
    std::int64_t raw = 0;
    double weighted = 0.0;
  };
  std::vector<ModelSums> sums;
  double total = 0.0;
  for (const UsageEntry& entry : entries) {
    auto it = std::find_if(sums.begin(), sums.end(),
                           [&](const ModelSums& s) { return s.model == entry.model; });
    // insert returns the position of the new element, so `it` stays usable even when the vector
    // has to move its contents.
    if (it == sums.end()) it = sums.insert(sums.end(), ModelSums{entry.model});
    it->raw += entry.tokens.total_active_tokens();
    it->weighted += entry.weighted_tokens();
    total += entry.weighted_tokens();
  }
  std::string text = fmt::format("=== TOKEN DEBUG INFO ===\nTotal entries: {}\n", entries.size());
  for (const ModelSums& s : sums) {
    text += fmt::format("{}: {} raw -> {} weighted (weight: {}x)\n", s.model.display_name(),
                        format_grouped(s.raw), format_grouped_shortest(s.weighted),
                        format_shortest(s.model.weight()));
  }
  text += fmt::format("Total weighted: {}\n", format_real_sum(total, !entries.empty()));
  return text;
}

std::string format_notices_debug_block(const std::vector<std::string>& notices) {
  std::string text = "\n=== NOTICES ===\n";
  for (const std::string& notice : notices) text += notice + "\n";
  return text;
}

std::string format_weighted_debug_block(const Session* active, double count) {
  std::string text = "\n=== WEIGHTED TOKEN CALCULATION ===\n";
  if (active) {
    text += fmt::format("Current session raw tokens: {}\n",
                        format_grouped(active->total_tokens().total_active_tokens()));
    text += fmt::format("Current session weighted tokens: {}\n",
                        format_grouped_shortest(active->weighted_tokens()));
    text += fmt::format("Session started: {}\n",
                        format_instant(Instant::from_utc(active->start_time.utc)));
  }
  // The session pointer serves as the flag of format_real_sum: without a session the count is
  // written as a bare 0, with one it is formatted as a real even if its sum is zero.
  text += fmt::format("Using WEIGHTED tokens for display: {}\n", format_real_sum(count, active));
  text += "MAX20 limit per session: 800,000 weighted tokens\n";
  text += "50% switch threshold: 400,000 weighted tokens\n";
  return text;
}

namespace {

// How a share now came about, so a figure on the screen can be followed by
// hand.
std::string debug_share_now(const OfficialShareNow& share) {
  if (!share.carried) {
    return fmt::format("{}% as read", share.read.used_percentage);
  }
  return fmt::format("{}% + ({} - {}) / {} x 100 = {}%", share.read.used_percentage,
                     format_grouped_shortest(share.tokens_now),
                     format_grouped_shortest(share.tokens_at_reading),
                     format_grouped_fixed(*share.allowance, 0), format_fixed(share.percentage, 1));
}

}  // namespace

std::string format_official_debug_block(const OfficialReading& reading,
                                        std::optional<double> implied,
                                        const std::filesystem::path& file,
                                        const std::optional<OfficialNow>& now) {
  std::string text = fmt::format(
      "\n=== OFFICIAL READING ===\nFile: {}\nRead at: {}\nFive hours: {}\nSeven days: {}\n"
      "Weighted tokens in the window: {}\nImplied limit: {}\n",
      file.string(), format_instant(Instant::from_utc(reading.read_at)),
      debug_window(reading.figures.five_hour), debug_window(reading.figures.seven_day),
      format_grouped_shortest(reading.window_tokens),
      implied ? format_grouped_fixed(*implied, 0) : "none");
  if (!now) return text + "Five hours now: none (no implied limit)\n";
  text += fmt::format("Five hours now: {}\n", debug_share_now(now->five_hour));
  if (now->seven_day) {
    text += fmt::format("Seven days now (read at {}): {}\n",
                        format_instant(Instant::from_utc(now->seven_day->read_at)),
                        debug_share_now(*now->seven_day));
  }
  return text;
}

}  // namespace quarsmith

#include "ui/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <utility>

#include "core/recent_entries.h"
#include "ui/ansi.h"
#include "ui/panels.h"
#include "ui/refresh_cycle.h"
#include "ui/screen.h"
#include "ui/styles.h"
#include "utils/interrupt.h"
#include "utils/paths.h"

namespace quarsmith {

namespace {

// The screen never shows a record's ids: leaving them out spares copying two
// strings per entry into the sessions, the screen state and the analyzer.
std::vector<UsageEntry> entries_for_screen(const std::vector<const UsageEntry*>& delivered) {
  std::vector<UsageEntry> entries;
  entries.reserve(delivered.size());
  for (const UsageEntry* entry : delivered) {
    entries.push_back({entry->timestamp, entry->model, entry->tokens, entry->cost_usd, {}, {}});
  }
  return entries;
}

}  // namespace

int integer_setting(const ConfigValue& value, std::string_view name) {
  const auto number = as_integer(value);
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max()) {
    throw std::runtime_error(
        fmt::format("Setting {} must be a whole number, not {}", name, to_toml_text(value)));
  }
  return static_cast<int>(*number);
}

AnalyzerSettings analyzer_settings(const Config& config) {
  return AnalyzerSettings{
      !is_empty(config.debug_mode()),
      integer_setting(config.pause_threshold_minutes(), "pause_threshold_minutes")};
}

double refresh_seconds(const ConfigValue& value) {
  double seconds = 0;
  if (const auto* whole = std::get_if<std::int64_t>(&value)) {
    seconds = static_cast<double>(*whole);
  } else if (const auto* real = std::get_if<double>(&value)) {
    seconds = *real;
  } else {
    throw std::runtime_error(
        fmt::format("refresh_rate must be a number, not {}", to_toml_text(value)));
  }
  if (!(seconds >= 0)) throw std::runtime_error("sleep length must be non-negative");
  return seconds;
}

std::string goodbye_text(const Console& console) {
  return console.render(
             "\n[bright_green]🐺 Danke für die Nutzung vom Quarsmith Monitor![/bright_green]") +
         "\n" +
         console.render(fmt::format("[dim]Besuche {} für weitere Tools[/dim]\n",
                                    project_link_label(QUARSMITH_WEBSITE))) +
         "\n";
}

QuarsmithDisplay::QuarsmithDisplay(Config& config, const DisplayContext& context)
    : config_(config),
      context_(context),
      reader_(std::make_unique<IncrementalReader>(find_claude_home(context.env))),
      session_manager_(std::make_unique<SessionManager>(
          integer_setting(config.session_hours(), "session_hours"), context.clock)),
      analyzer_(analyzer_settings(config), context.clock, context.debug_log),
      theme_(screen_theme(theme_setting(config.theme()), context.env)) {}

bool QuarsmithDisplay::debug_mode() const {
  return !is_empty(config_.debug_mode());
}

void QuarsmithDisplay::start() {
  running = true;
  if (!is_empty(config_.show_logo())) show_splash_screen();
  enter_screen();
  try {
    while (running) {
      update_data();
      context_.out << CURSOR_HOME << std::flush;
      context_.console.clear();
      context_.out << create_layout_simple() << '\n' << std::flush;
      sleep_refresh_rate();
    }
  } catch (...) {
    cleanup();
    throw;
  }
  if (cache_) cache_->save(*reader_);
  cleanup();
}

void QuarsmithDisplay::show_splash_screen() {
  Console& console = context_.console;
  console.clear();
  const int width = context_.terminal_size().columns;
  console.print_centered(QUAR_LOGO, width);
  console.print_centered("\n[dim]Lade Claude Verbrauchsdaten...[/dim]", width);
  context_.sleep(1.5);
}

void QuarsmithDisplay::enter_screen() {
  // From here on any way out, Ctrl+C included, must give the terminal back.
  const std::string screen_on =
      std::string(ALT_SCREEN_ON) + CLEAR_SCREEN + CURSOR_HOME + CURSOR_HIDE;
  restore_terminal_on_signals(std::string(CURSOR_SHOW) + ALT_SCREEN_OFF,
                              goodbye_text(context_.console), screen_on);
  context_.out << screen_on << std::flush;
}

void QuarsmithDisplay::cleanup() {
  context_.out << CURSOR_SHOW << ALT_SCREEN_OFF << std::flush;
  context_.out << goodbye_text(context_.console) << std::flush;
}

void QuarsmithDisplay::sleep_refresh_rate() {
  context_.sleep(refresh_seconds(config_.refresh_rate()));
}

void QuarsmithDisplay::update_data() {
  const bool reuse = std::exchange(last_cycle_complete_, false);
  try {
    const UtcTime now = context_.clock.now();
    const Instant since = Instant::from_utc(now - RECENT_LOOK_BACK);
    // The directory is looked up anew every cycle; a different one starts
    // the memory afresh.
    std::filesystem::path claude_path = find_claude_home(context_.env);
    if (claude_path != reader_->claude_path()) {
      reader_ = std::make_unique<IncrementalReader>(std::move(claude_path));
      cache_.reset();
    }
    if (!cache_) restore_cache();
    auto session_manager = std::make_unique<SessionManager>(
        integer_setting(config_.session_hours(), "session_hours"), context_.clock);
    bool changed = true;
    try {
      changed = reader_->read(since) || !reuse;
    } catch (...) {
      session_manager_ = std::move(session_manager);
      throw;
    }
    save_cache(now);
    state.debug_entry_count = static_cast<std::int64_t>(reader_->entry_count());
    state.debug_file_count =
        count_jsonl_names(reader_->claude_path(), current_os_family() == OsFamily::WINDOWS);

    if (changed) {
      if (!reuse || !refile(since, session_manager->session_duration())) {
        session_manager_ = std::move(session_manager);
        organize(entries_for_screen(reader_->delivered()));
      }
    } else {
      // Same entries, same sessions: only the time-dependent parts below and
      // on the screen are worked out again.
      if (debug_mode()) context_.debug_log.write(token_debug_block_);
      session_manager_->settle_statuses();
      session_manager_->settle_statuses(state.current_sessions);
      if (now < analyzer_fed_at_) {
        feed_analyzer();
      } else {
        analyzer_.drop_cached_burn_rate();
      }
    }
    if (!state.plan_detection_done) detect_plan_once(state.current_sessions);

    const Session* active = session_manager_->get_active_session();
    const double count = active ? active->weighted_tokens() : 0.0;
    if (debug_mode()) context_.debug_log.append(format_weighted_debug_block(active, count));
    state.current_tokens = count;
    state.error_message.reset();
    last_cycle_complete_ = true;
  } catch (const std::exception& error) {
    state.error_message = error.what();
    if (debug_mode()) context_.console.print_exception(error);
  }
}

void QuarsmithDisplay::restore_cache() {
  cache_ = std::make_unique<ParseCache>(context_.env, reader_->claude_path());
  cache_->restore(*reader_);
  cache_saved_at_.reset();
}

void QuarsmithDisplay::save_cache(UtcTime now) {
  // Writing costs about what reading the cache does; every ten minutes keeps
  // it near the logs without a write per cycle.
  constexpr std::chrono::minutes kSaveEvery{10};
  if (cache_saved_at_ && now >= *cache_saved_at_ && now - *cache_saved_at_ < kSaveEvery) return;
  cache_->save(*reader_);
  cache_saved_at_ = now;
}

void QuarsmithDisplay::organize(std::vector<UsageEntry> entries) {
  if (debug_mode()) {
    token_debug_block_ = format_token_debug_block(entries);
    context_.debug_log.write(token_debug_block_);
  }
  state.current_sessions = session_manager_->organize_sessions(std::move(entries));
  feed_analyzer();
}

bool QuarsmithDisplay::refile(const Instant& since, std::chrono::hours session_duration) {
  const std::optional<EntryDelta>& delta = reader_->delta();
  if (!delta || session_duration != session_manager_->session_duration()) return false;
  // The screen's copy of the sessions takes the same steps as the manager's.
  if (delta->dropped) {
    session_manager_->drop_entries_before(since.utc);
    session_manager_->drop_entries_before(state.current_sessions, since.utc);
  }
  if (!delta->added.empty()) {
    const std::vector<UsageEntry> added = entries_for_screen(delta->added);
    if (!session_manager_->file_later_entries(added) ||
        !session_manager_->file_later_entries(state.current_sessions, added)) {
      return false;
    }
  }
  // New lines that gave no entry still leave a moved clock to follow.
  session_manager_->settle_statuses();
  session_manager_->settle_statuses(state.current_sessions);
  if (debug_mode()) {
    token_debug_block_ = format_token_debug_block(entries_for_screen(reader_->delivered()));
    context_.debug_log.write(token_debug_block_);
  }
  feed_analyzer();
  return true;
}

void QuarsmithDisplay::feed_analyzer() {
  // The look-backs only reach sessions that start after now minus the
  // longest of them, and now moves on; an hour more allows for the clock
  // stepping back before the screen is drawn. A clock that stepped back
  // further is fed anew.
  const UtcTime now = context_.clock.now();
  const UtcTime cutoff = now - std::chrono::hours(LONGEST_LOOKBACK_HOURS + 1);
  const std::vector<Session>& sessions = session_manager_->sessions();
  const auto first = std::lower_bound(
      sessions.begin(), sessions.end(), cutoff,
      [](const Session& session, UtcTime value) { return session.start_time.utc < value; });
  analyzer_.analyze_sessions(std::vector<Session>(first, sessions.end()));
  analyzer_fed_at_ = now;
}

void QuarsmithDisplay::detect_plan_once(const std::vector<Session>& sessions) {
  const PlanChoice choice = detect_plan(config_.claude_plan(), context_.env.get("CLAUDE_PLAN"),
                                        sessions, context_.clock.now());
  if (choice.plan) {
    state.detected_plan = choice.plan;
    state.max_tokens = *plan_limit(*choice.plan);
  }
  state.plan_detection_done = true;
  if (debug_mode()) context_.console.print(format_plan_line(state.detected_plan, state.max_tokens));
}

std::string QuarsmithDisplay::create_layout_simple() {
  const ScreenContext screen{.clock = context_.clock,
                             .terminal = context_.terminal_size(),
                             .local_zone = context_.local_zone,
                             .analyzer = analyzer_,
                             .session_manager = *session_manager_,
                             .debug_log = context_.debug_log,
                             .settings = {.debug_mode = debug_mode(),
                                          .compact = !is_empty(config_.compact_mode()),
                                          .theme = theme_}};
  return quarsmith::create_layout_simple(state, screen);
}

}  // namespace quarsmith

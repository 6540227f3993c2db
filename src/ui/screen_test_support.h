#pragma once

// Shared by the screen and panel tests: a dashboard fed like the refresh
// cycle feeds it, with a fixed clock, the Berlin zone as the local zone (unless
// a test swaps it) and an in-memory debug log; and golden screen files with
// ESC written as "⎋".

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sessions/analyzer.h"
#include "core/sessions/plan.h"
#include "core/sessions/sessions.h"
#include "doubles/fixed_clock.h"
#include "doubles/memory_debug_log.h"
#include "test_support.h"
#include "ui/box_helper.h"
#include "ui/display_state.h"
#include "ui/screen.h"

namespace quarsmith::testing {

/// A web address whose label ("quarsmith.io") is 12 columns wide.
inline constexpr std::string_view kTestWebsite = "https://quarsmith.io";

inline UsageEntry usage(UtcTime when, std::int64_t input, std::int64_t output,
                        ModelType model = ModelType::SONNET_4,
                        std::optional<double> cost = std::nullopt) {
  return UsageEntry{
      Instant::from_utc(when), model, TokenCount{input, output}, cost, std::nullopt, std::nullopt};
}

inline std::int64_t plan_limit(const std::optional<std::string>& plan) {
  if (!plan) return DEFAULT_MAX_TOKENS;
  return quarsmith::plan_limit(*plan).value_or(DEFAULT_MAX_TOKENS);
}

/// One dashboard: organizer, analyzer and state as one refresh cycle leaves them.
struct Dashboard {
  FixedClock clock;
  MemoryDebugLog log;
  SessionManager manager{5, clock};
  UsageAnalyzer analyzer;
  DisplayState state;
  TerminalSize terminal{80, 50};
  ScreenSettings settings;
  std::string_view website = kTestWebsite;
  /// Fixed, so that the golden screens survive a version bump.
  std::string_view version = "2.3";
  const LocalZone* local_zone = &berlin_zone();

  explicit Dashboard(UtcTime now, AnalyzerSettings analyzer_settings = {})
      : clock(now), analyzer(analyzer_settings, clock, log) {}

  /// Organizes `entries`, re-feeds the analyzer and takes the active
  /// session's weighted tokens, with `plan` as the detected plan. Claims two
  /// log files.
  void load(std::vector<UsageEntry> entries, std::optional<std::string> plan = "pro") {
    state.debug_entry_count = static_cast<std::int64_t>(entries.size());
    state.debug_file_count = 2;
    state.current_sessions = manager.organize_sessions(std::move(entries));
    state.session_totals = session_totals(state.current_sessions.list());
    analyzer.analyze_sessions(state.current_sessions.list());
    const Session* active = manager.get_active_session();
    state.current_tokens = active != nullptr ? active->weighted_tokens() : 0.0;
    state.max_tokens = plan_limit(plan);
    state.detected_plan = std::move(plan);
    state.plan_detection_done = true;
  }

  ScreenContext context() {
    return ScreenContext{clock, terminal, local_zone, analyzer, manager,
                         log,   settings, website,    version};
  }

  std::string screen() { return create_layout_simple(state, context()); }

  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string text = screen();
    std::size_t begin = 0;
    while (true) {
      const std::size_t end = text.find('\n', begin);
      out.push_back(text.substr(begin, end - begin));
      if (end == std::string::npos) return out;
      begin = end + 1;
    }
  }
};

/// ESC shown as "⎋", so golden files and failure messages stay readable.
inline std::string visible(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\x1b') {
      out += "⎋";
    } else {
      out += c;
    }
  }
  return out;
}

/// Terminal columns of a screen line: OSC 8 link markers take no room on the
/// terminal, everything else is measured as the box lines measure it.
inline int terminal_columns(std::string_view line) {
  std::string text;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 3, "\x1b]8") == 0) {
      const std::size_t end = line.find("\x1b\\", i);
      i = end == std::string_view::npos ? line.size() : end + 1;
      continue;
    }
    text += line[i];
  }
  return get_display_width(text);
}

/// Compares `screen` with src/ui/testdata/{name}.txt. With UPDATE_GOLDEN=1 in
/// the environment the file is rewritten instead.
inline void expect_golden(std::string_view name, std::string_view screen) {
  const std::filesystem::path path = std::filesystem::path(QUARSMITH_SOURCE_DIR) /
                                     "src/ui/testdata" / (std::string(name) + ".txt");
  const std::string shown = visible(screen) + "\n";
  const char* update = std::getenv("UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    write_file(path, shown);
    return;
  }
  EXPECT_EQ(shown, read_file(path)) << "golden file " << path;
}

}  // namespace quarsmith::testing

#pragma once

// Shared by the tests that run the built program as a user would: the
// entry's fixed texts and a fixture with temporary HOME, settings and data
// directories.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"

namespace quarsmith::testing {

inline const std::string kBanner = "\n🐺 QUARSMITH Quarsmith Claude Monitor v" +
                                   std::string(QUARSMITH_VERSION) + "\nTOKEN USAGE TRACKER\n\n";
inline constexpr std::string_view kMenu =
    "\n⚠️  Claude-Tarif nicht konfiguriert!\n"
    "\nWelchen Claude-Tarif nutzt du?\n\n"
    "  1) Pro    (44,000 Tokens)\n"
    "  2) Max5   (220,000 Tokens)\n"
    "  3) Max20  (800,000 Tokens)\n\n"
    "Wähle 1-3: ";
// What the dashboard writes first, and last after Ctrl+C.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[2J\x1b[H\x1b[?25l";
inline constexpr std::string_view kLeaveScreen = "\x1b[?25h\x1b[?1049l";

/// A user's world in temporary folders (HOME, settings, data, debug log)
/// and the built program run in it.
class EntryTest : public ::testing::Test {
 protected:
  EntryTest() { std::filesystem::create_directories(home / "data"); }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "xdg").string()},
            {"CLAUDE_DATA_PATH", (home / "data").string()},
            {"QUARSMITH_DEBUG_LOG", (home / "debug.log").string()}};
  }
  // Runs until the dashboard has drawn its first screen, then presses Ctrl+C.
  ProcessResult run_dashboard(const std::vector<std::string>& args,
                              const std::string& input = "") const {
    return testing::run_program_and_signal(args, env(), "\x1b[?25l", SIGINT, input);
  }
  ProcessResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    return run_program(args, env(), input);
  }
  std::filesystem::path settings_file() const { return home / "xdg/quarsmith-monitor/config.toml"; }
  // `count` usage lines, a minute apart, in one log of the data directory.
  void write_logs(int count) const {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += fmt::format(
          R"({{"timestamp":"2025-06-{:02}T{:02}:{:02}:00Z","requestId":"r{}","message":{{"id":"m{}","model":"claude-sonnet-4","usage":{{"input_tokens":{},"output_tokens":7}}}}}})"
          "\n",
          1 + i / 1440, i / 60 % 24, i % 60, i, i, 100 + i);
    }
    write_file(home / "data/project/log.jsonl", lines);
  }
  void store_plan(std::string_view plan) const {
    write_file(settings_file(), "[general]\nclaude_plan = \"" + std::string(plan) + "\"\n");
  }

  TempDir home;
};

}  // namespace quarsmith::testing

// Alerts through the built program: the status line's shared state under
// many runs at once, the alert command and notify-send (fakes on PATH), and
// the dashboard's bell and notifications on a pseudo-terminal, none on a
// pipe.
#include <date/date.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "test_support.h"
#include "ui/ansi.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::TempDir;
using testing::write_file;

// The pro plan's allowance, so shares are easy to set.
constexpr int kPro = 44'000;

class AlertProgramTest : public ::testing::Test {
 protected:
  AlertProgramTest() {
    fs::create_directories(home / "data/p");
    fs::create_directories(home / "bin");
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "xdg").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"CLAUDE_DATA_PATH", (home / "data").string()},
            {"PATH", (home / "bin").string() + ":/usr/bin:/bin"},
            {"QUARSMITH_DEBUG_LOG", (home / "debug.log").string()},
            {"TERM", "xterm-256color"}};
  }
  void settings(std::string_view limits) const {
    write_file(
        home / "xdg/quarsmith-monitor/config.toml",
        "[general]\nclaude_plan = \"pro\"\nshow_logo = false\n[limits]\n" + std::string(limits));
  }
  // A record of `tokens` (Sonnet: weighted as they are) stamped now.
  void log_tokens(int tokens) {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::ofstream(home / "data/p/a.jsonl", std::ios::app) << testing::usage_line(
        "m" + std::to_string(++lines_), date::format("%FT%TZ", now), tokens, 0);
  }
  fs::path script(std::string_view name, std::string_view body) const {
    fs::path file = home / "bin" / name;
    write_file(file, "#!/bin/sh\n" + std::string(body) + "\n");
    ::chmod(file.c_str(), 0700);
    return file;
  }
  // A fake alert command that appends what it was told to alerts.log.
  std::string recorder() const {
    return script("record-alert",
                  "printf '%s %s %s %s %s|%s\\n' \"$QUARSMITH_ALERT_KIND\" "
                  "\"$QUARSMITH_ALERT_THRESHOLD\" \"$QUARSMITH_ALERT_SHARE\" "
                  "\"$QUARSMITH_ALERT_SOURCE\" \"$QUARSMITH_ALERT_RESET\" "
                  "\"$QUARSMITH_ALERT_MESSAGE\" >> \"$HOME/alerts.log\"")
        .string();
  }
  std::vector<std::string> recorded(std::string_view name = "alerts.log") const {
    std::vector<std::string> lines;
    std::ifstream in(home / name);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string debug_log() const {
    return fs::exists(home / "debug.log") ? testing::read_file(home / "debug.log") : "";
  }

  TempDir home;
  int lines_ = 0;
};

TEST_F(AlertProgramTest, FiftyStatusRunsAtOnceRaiseOneAlert) {
  settings("alert_command = \"" + recorder() + "\"\n");
  log_tokens(kPro * 40 / 100);
  // The first run sees the window below every threshold.
  ASSERT_EQ(testing::run_program({"--status"}, env()).exit_code, 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{});
  log_tokens(kPro * 15 / 100);
  std::atomic<int> good{0};
  std::vector<std::thread> runs;
  runs.reserve(50);
  for (int i = 0; i < 50; ++i) {
    runs.emplace_back([&] {
      const ProcessResult run = testing::run_program({"--status"}, env());
      if (run.exit_code == 0 && run.output.find("55.0%") != std::string::npos) ++good;
    });
  }
  for (std::thread& run : runs) run.join();
  EXPECT_EQ(good.load(), 50);
  const std::vector<std::string> alerts = recorded();
  ASSERT_EQ(alerts.size(), 1u) << ::testing::PrintToString(alerts);
  EXPECT_TRUE(alerts[0].starts_with("five_hour 50.0 55.0 estimate 20")) << alerts[0];
  EXPECT_NE(alerts[0].find("|5h-Fenster 55% ≥ 50% (Schätzung) · Reset "), std::string::npos)
      << alerts[0];
  // Later runs over the same share raise nothing more.
  ASSERT_EQ(testing::run_program({"--status"}, env()).exit_code, 0);
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(AlertProgramTest, StatusWindowAlreadyPastAThresholdRaisesNothing) {
  settings("alert_command = \"" + recorder() + "\"\n");
  log_tokens(kPro * 60 / 100);
  ASSERT_EQ(testing::run_program({"--status"}, env()).exit_code, 0);
  log_tokens(kPro * 5 / 100);
  ASSERT_EQ(testing::run_program({"--status"}, env()).exit_code, 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

TEST_F(AlertProgramTest, AlertCommandFailuresAreDebugLogLinesNeverErrors) {
  const std::string fails = script("fails", "exit 7").string();
  // The hung command's sleep is its own child: the whole group goes.
  const std::string hangs = script("hangs", "echo $$ > \"$HOME/hung.pid\"\nsleep 60\n").string();
  struct Case {
    std::string command;
    std::string said;
  } cases[] = {
      {fails, "Alert: alert_command: exited with status 7\n"},
      {hangs, "Alert: alert_command: killed after 1000 ms\n"},
      {"no-such-command", "Alert: alert_command: no-such-command not found\n"},
  };
  for (const Case& c : cases) {
    settings("alert_command = \"" + c.command + "\"\nalert_command_timeout = 1\n");
    fs::remove(home / "debug.log");
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult run = testing::run_program({"--status", "--alert-test", "--debug"}, env());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << c.command;
    EXPECT_EQ(run.exit_code, 0) << c.command;
    EXPECT_NE(run.output.find("Pro"), std::string::npos) << run.output;
    EXPECT_NE(debug_log().find(c.said), std::string::npos) << debug_log();
  }
  const pid_t hung = std::stoi(testing::read_file(home / "hung.pid"));
  EXPECT_NE(::kill(hung, 0), 0) << "the hung command still runs";
}

TEST_F(AlertProgramTest, TestAlertReachesTheCommandAndNotifySend) {
  settings("alert_command = [\"" + recorder() + "\"]\n");
  script("notify-send",
         "printf '%s|' \"$@\" >> \"$HOME/notified.log\"\necho >> \"$HOME/notified.log\"");
  auto vars = env();
  // Without a display, notify-send is not asked.
  const ProcessResult without = testing::run_program({"--status", "--alert-test"}, vars);
  ASSERT_EQ(without.exit_code, 0);
  EXPECT_EQ(without.error, "Test alert sent by alert_command\n");
  EXPECT_EQ(recorded("notified.log"), std::vector<std::string>{});
  vars["WAYLAND_DISPLAY"] = "wayland-0";
  const ProcessResult run = testing::run_program({"--status", "--alert-test"}, vars);
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.error, "Test alert sent by notify-send, alert_command\n");
  // The status line itself carries no escape.
  EXPECT_EQ(run.output.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.output.find('\a'), std::string::npos);
  EXPECT_EQ(recorded("notified.log"),
            std::vector<std::string>{"--app-name=quarsmith-monitor|--|Quarsmith Monitor|"
                                     "Test-Alarm: so erscheint ein Alarm|"});
  // The message speaks the run's language.
  ASSERT_EQ(testing::run_program({"--status", "--alert-test", "--lang", "en"}, vars).exit_code, 0);
  const std::vector<std::string> alerts = recorded();
  ASSERT_EQ(alerts.size(), 3u);
  EXPECT_TRUE(alerts[1].starts_with("test 0.0 0.0 test 20")) << alerts[1];
  EXPECT_TRUE(alerts[2].ends_with("|Test alert: this is how an alert looks")) << alerts[2];
}

TEST_F(AlertProgramTest, NothingWithAlertsOffOrADumbTerminal) {
  script("notify-send", "echo called >> \"$HOME/notified.log\"");
  auto vars = env();
  vars["DISPLAY"] = ":0";
  settings("alerts = false\nalert_command = \"" + recorder() + "\"\n");
  const ProcessResult off = testing::run_program({"--status", "--alert-test"}, vars);
  ASSERT_EQ(off.exit_code, 0);
  EXPECT_EQ(off.error,
            "Test alert: alerts are off here (alerts = false in [limits], or TERM=dumb)\n");
  settings("alert_command = \"" + recorder() + "\"\n");
  vars["TERM"] = "dumb";
  ASSERT_EQ(testing::run_program({"--status", "--alert-test"}, vars).exit_code, 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{});
  EXPECT_EQ(recorded("notified.log"), std::vector<std::string>{});
}

// The dashboard on a pseudo-terminal, read until a text appears.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    args_.push_back(QUARSMITH_BINARY);
    args_.insert(args_.end(), args.begin(), args.end());
    for (const auto& [name, value] : env)
      env_.push_back(std::string(name).append("=").append(value));
    std::vector<char*> argv, envp;
    for (std::string& arg : args_) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& variable : env_) envp.push_back(variable.data());
    envp.push_back(nullptr);
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 100;
    pid_ = ::forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Terminal() { finish(); }

  // Reads until `text` appears after `from`; false when it has not within `limit`.
  bool read_until(std::string_view text, std::size_t from, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  void finish() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (read_some(5000)) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(fd_);
    pid_ = -1;
  }

  std::string output;

 private:
  bool read_some(int milliseconds) {
    pollfd fd{fd_, POLLIN, 0};
    if (::poll(&fd, 1, milliseconds) <= 0) return false;
    char buffer[65536];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  std::vector<std::string> args_, env_;
  pid_t pid_ = -1;
  int fd_ = -1;
};

const std::string kNotification = std::string(OSC777_NOTIFY_PREFIX) + "Quarsmith Monitor;";

TEST_F(AlertProgramTest, DashboardRingsAndNotifiesOnATerminal) {
  settings("");
  log_tokens(kPro * 10 / 100);
  {
    Terminal terminal({"--alert-test"}, env());
    ASSERT_TRUE(terminal.read_until("| Term: ", 0, 60s)) << terminal.output;
    const std::string& out = terminal.output;
    EXPECT_NE(out.find(std::string(BELL) + kNotification + "Test-Alarm: so erscheint ein Alarm" +
                       STRING_TERMINATOR + OSC9_PREFIX + "Quarsmith Monitor: Test-Alarm"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("🔔 Test-Alarm: so erscheint ein Alarm"), std::string::npos);
  }
  // Inside tmux the notifications go through its passthrough, escapes doubled.
  auto vars = env();
  vars["TMUX"] = "/tmp/tmux-1000/default,1,0";
  Terminal terminal({"--alert-test"}, vars);
  ASSERT_TRUE(terminal.read_until("| Term: ", 0, 60s)) << terminal.output;
  EXPECT_NE(terminal.output.find(std::string(TMUX_PASSTHROUGH_PREFIX) + "\x1b\x1b]777;notify;"),
            std::string::npos);
}

TEST_F(AlertProgramTest, DashboardRingsOnceWhenItSeesTheShareCross) {
  settings("alert_command = \"" + recorder() + "\"\n");
  log_tokens(kPro * 45 / 100);
  Terminal terminal({"--refresh", "1"}, env());
  ASSERT_TRUE(terminal.read_until("| Term: ", 0, 60s)) << terminal.output;
  EXPECT_EQ(terminal.output.find(BELL), std::string::npos);
  const std::size_t before = terminal.output.size();
  log_tokens(kPro * 10 / 100);
  ASSERT_TRUE(terminal.read_until("🔔 5h-Fenster 55% ≥ 50% (Schätzung)", before, 60s))
      << terminal.output.substr(before);
  // A few more screens: the crossing rang once.
  const std::size_t rung = terminal.output.size();
  terminal.read_until("never written", rung, 3s);
  terminal.finish();
  EXPECT_EQ(std::count(terminal.output.begin(), terminal.output.end(), '\a'), 1);
  EXPECT_EQ(recorded().size(), 1u);
}

TEST_F(AlertProgramTest, DashboardOnAPipeRaisesNothing) {
  settings("alert_command = \"" + recorder() + "\"\n");
  log_tokens(kPro * 10 / 100);
  const ProcessResult run =
      testing::run_program_and_signal({"--alert-test"}, env(), "Zeit: ", SIGTERM);
  EXPECT_NE(run.output.find("Zeit: "), std::string::npos);
  EXPECT_EQ(run.output.find('\a'), std::string::npos);
  EXPECT_EQ(run.output.find(OSC777_NOTIFY_PREFIX), std::string::npos);
  EXPECT_EQ(recorded(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quarsmith

// The built program as the assistant runs its status-line command: one JSON
// object on standard input, in every way a caller may hand it (or not).
#include <date/date.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>

#include "core/store/official_readings.h"
#include "test_support.h"
#include "ui/box_helper.h"
#include "utils/clock.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::TempDir;
using testing::usage_line;
using testing::write_file;

// Whole seconds since the Unix epoch, the form in which these tests write resets_at.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The object the assistant hands over, with the windows given as JSON.
std::string assistant_object(const std::string& rate_limits) {
  // An empty `rate_limits` leaves the key out altogether; writing it with nothing behind the colon
  // would make the object invalid JSON.
  return R"({"session_id":"s1","transcript_path":"/t.jsonl","cwd":"/w",)"
         R"("model":{"id":"claude-opus-4-1","display_name":"Opus"},)"
         R"("workspace":{"current_dir":"/w"},"cost":{"total_cost_usd":0.5})" +
         (rate_limits.empty() ? std::string() : R"(,"rate_limits":)" + rate_limits) + "}";
}

// Both resets lie ahead of the clock, by 7,200 seconds and by 259,200, so the windows count as
// running. The doubled braces are how fmt writes a literal brace.
std::string both_windows(double five_hour, double seven_day) {
  return assistant_object(fmt::format(R"({{"five_hour":{{"used_percentage":{},"resets_at":{}}},)"
                                      R"("seven_day":{{"used_percentage":{},"resets_at":{}}}}})",
                                      five_hour, unix_now() + 2L * 3600, seven_day,
                                      unix_now() + 3L * 86400));
}

// The program with `stdin_fd` as its standard input (closed here afterwards);
// a run still going after ten seconds is killed, so a hang fails the test.
ProcessResult run_with_input_fd(int stdin_fd, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& env) {
  // Standard output and standard error of the child share this one pipe, so `output` holds both
  // and `error` stays empty. A warning would therefore show up in the one-line checks of the
  // callers.
  int out[2];
  if (::pipe(out) != 0) std::abort();
  // The strings are all in place before pointers into them are taken: adding one later could move
  // them and leave the pointers dangling. The same order holds for the arguments below.
  std::vector<std::string> env_texts;
  env_texts.reserve(env.size());
  for (const auto& [name, value] : env) env_texts.push_back(fmt::format("{}={}", name, value));
  std::vector<char*> envp;
  envp.reserve(env_texts.size() + 1);
  for (std::string& text : env_texts) envp.push_back(text.data());
  // execve finds the end of both lists by a closing null pointer.
  envp.push_back(nullptr);
  std::vector<std::string> arg_texts{QUARSMITH_BINARY};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(arg_texts.size() + 1);
  for (std::string& text : arg_texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // The child just rewires its descriptors and starts the program; the lists were built before the
  // fork, so nothing is allocated here. Status 127 means that execve itself failed.
  if (pid == 0) {
    ::dup2(stdin_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(stdin_fd);
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  char buffer[4096];
  // Reads until the pipe reports its end, which comes when no process holds the write end any
  // more. That is why the parent closes its own copy first; with it open, the loop would wait
  // forever.
  for (;;) {
    pollfd request{out[0], POLLIN, 0};
    // The wait is cut into slices of 100 ms, and the deadline is looked at after a slice without
    // output. After the kill the loop goes on, since the closing pipe is what ends it.
    if (::poll(&request, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
      continue;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    // Zero is the end of the output and a negative value a read error; both stop the loop.
    if (got <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A run ended by a signal gets 128 plus its number, as shells report it: the SIGKILL above,
  // signal 9, gives 137, which no test mistakes for success.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

class StatusInputTest : public ::testing::Test {
 protected:
  StatusInputTest() {
    // Both lines at the same second: a window edge between them (the fixed
    // Berlin windows turn over five times a day) would split the 5,500.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    write_file(home / "data/p/a.jsonl",
               usage_line("n1", date::format("%FT%TZ", now), 3000, 1000) +
                   usage_line("n2", date::format("%FT%TZ", now), 1000, 500));
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home.path().string()},
            {"XDG_CONFIG_HOME", (home / "xdg").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"CLAUDE_DATA_PATH", (home / "data").string()},
            {"CLAUDE_PLAN", "max5"},
            {"TZ", "UTC"}};
  }
  fs::path readings() const { return home / "state/quarsmith-monitor/readings"; }
  TempDir home;
};

TEST_F(StatusInputTest, EveryWayOfHandingInputGivesOneLineAndStatusZero) {
  // The two pipe ways differ in whether the writer closes its end after the input, that is,
  // whether the program ever sees the end of its input.
  enum class Way { CLOSED_PIPE, OPEN_PIPE, DEV_NULL, FILE, TERMINAL };
  struct Case {
    std::string name;
    std::string input;
    Way way;
    // How the line starts; the estimate follows "│ " with the provider's figures.
    std::string start;
    bool recorded;
  };
  // 5,500 of 220,000 is 2.5%. This is the start of the line when no official figures are used.
  const std::string estimate = "🐺 Max5 2.5% 5,500/220,000 · ";
  // Well-formed JSON with 2 << 20 = 2,097,152 filler bytes. It carries no rate_limits, so the
  // estimate is expected.
  const std::string big = R"({"pad":")" + std::string(2 << 20, 'x') + R"("})";
  // The cases that expect an official start are the ones that expect a recorded reading; input
  // without a usable window leaves no file behind. A share of 7.4 is shown rounded, as 7%.
  const Case cases[] = {
      {"both windows", both_windows(42, 18), Way::CLOSED_PIPE, "🐺 Offiziell 5h 42% Reset ", true},
      {"five hours only",
       assistant_object(fmt::format(R"({{"five_hour":{{"used_percentage":7.4,"resets_at":{}}}}})",
                                    unix_now() + 600)),
       Way::CLOSED_PIPE, "🐺 Offiziell 5h 7% Reset ", true},
      {"no rate_limits", assistant_object(""), Way::CLOSED_PIPE, estimate, false},
      {"wrong types and ranges",
       assistant_object(R"({"five_hour":{"used_percentage":"42","resets_at":1},)"
                        R"("seven_day":{"used_percentage":101,"resets_at":"soon"}})"),
       Way::CLOSED_PIPE, estimate, false},
      {"a past reset",
       assistant_object(fmt::format(R"({{"five_hour":{{"used_percentage":42,"resets_at":{}}}}})",
                                    unix_now() - 60)),
       Way::CLOSED_PIPE, estimate, false},
      {"not json", "rate_limits: 42%\n", Way::CLOSED_PIPE, estimate, false},
      {"2 MiB of input", big, Way::CLOSED_PIPE, estimate, false},
      {"empty", "", Way::CLOSED_PIPE, estimate, false},
      {"/dev/null", "", Way::DEV_NULL, estimate, false},
      {"a file", both_windows(60, 30), Way::FILE, "🐺 Offiziell 5h 60% Reset ", true},
      {"a terminal", both_windows(42, 18) + "\n", Way::TERMINAL, estimate, false},
      // Nothing, and the writer never closes: the line comes all the same.
      {"silent open writer", "", Way::OPEN_PIPE, estimate, false},
      // The object, and the writer keeps its end open: it is used at once.
      {"object, writer open", both_windows(55, 20), Way::OPEN_PIPE, "🐺 Offiziell 5h 55% Reset ",
       true},
  };
  for (const Case& c : cases) {
    // Clears what the previous case recorded, or the check for the readings file would see that
    // one.
    fs::remove_all(home / "state");
    ProcessResult result;
    switch (c.way) {
      case Way::CLOSED_PIPE:
        result = testing::run_program({"--status"}, env(), c.input);
        break;
      case Way::OPEN_PIPE:
        result = testing::run_program_with_open_input({"--status"}, env(), c.input,
                                                      std::chrono::seconds(10));
        break;
      case Way::DEV_NULL:
        // The helper closes the descriptor it is given, so none is kept here.
        result = run_with_input_fd(::open("/dev/null", O_RDONLY), {"--status"}, env());
        break;
      case Way::FILE:
        write_file(home / "input.json", c.input);
        result =
            run_with_input_fd(::open((home / "input.json").c_str(), O_RDONLY), {"--status"}, env());
        break;
      case Way::TERMINAL: {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // process. The grant and unlock steps must come before the other side can be opened.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // Typed ahead, yet a terminal is never read.
        ASSERT_EQ(::write(master, c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        // The program gets the terminal side as its input, while the master stays open until the
        // run is over; closing it earlier would hang up the terminal.
        result =
            run_with_input_fd(::open(::ptsname(master), O_RDWR | O_NOCTTY), {"--status"}, env());
        ::close(master);
        break;
      }
    }
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.output << result.error;
    // rfind from position 0 can match just at the start, so this tests the prefix.
    EXPECT_EQ(result.output.rfind(c.start, 0), 0u) << c.name << ": " << result.output;
    // The first line feed is also the last character, so the output is a single line.
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << c.name;
    // One more than the 80 columns, as the output still carries its line feed.
    EXPECT_LE(get_display_width(result.output), 81) << c.name;
    if (c.start != estimate) {
      EXPECT_NE(result.output.find("│ Max5 2.5%"), std::string::npos) << c.name << result.output;
    }
    // Checks both directions: usable figures must be stored, and other input must not create the
    // file.
    EXPECT_EQ(fs::exists(readings()), c.recorded) << c.name;
  }
}

TEST_F(StatusInputTest, JsonCarriesTheFiguresAndTheImpliedLimit) {
  // 5,500 weighted tokens in the window at 11 % and then at 10 %: 50,000 and
  // 55,000, whose median is 52,500.
  const std::string first = both_windows(11, 3);
  EXPECT_EQ(testing::run_program({"--status"}, env(), first).exit_code, 0);
  const ProcessResult json = testing::run_program({"--status-json"}, env(), both_windows(10, 3));
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.output.find(R"("official":{"five_hour":{"used_percentage":10,"resets_at":")"),
            std::string::npos)
      << json.output;
  EXPECT_NE(json.output.find(R"("seven_day":{"used_percentage":3,"resets_at":")"),
            std::string::npos);
  EXPECT_NE(json.output.find(R"(,"read_at":")"), std::string::npos);
  EXPECT_TRUE(json.output.ends_with(R"("implied_limit":52500})"
                                    "\n"))
      << json.output;
  EXPECT_EQ(load_readings(home / "state/quarsmith-monitor", SystemClock().now()).size(), 2u);

  // Without input: the newest reading, younger than a minute, as read.
  const ProcessResult kept = testing::run_program({"--status-json"}, env());
  EXPECT_NE(kept.output.find(R"("official":{"five_hour":{"used_percentage":10,"resets_at":")"),
            std::string::npos)
      << kept.output;
  EXPECT_NE(kept.output.find(R"(,"now_percentage":10.0},"seven_day":{"used_percentage":3,)"),
            std::string::npos)
      << kept.output;
  EXPECT_TRUE(std::regex_search(kept.output, std::regex(R"(,"age_seconds":\d+\},)"
                                                        R"("implied_limit":52500\}\n$)")))
      << kept.output;

  // Without readings, no official figures and the line as before.
  fs::remove(readings());
  const ProcessResult plain = testing::run_program({"--status-json"}, env());
  EXPECT_TRUE(plain.output.ends_with(R"("official":null,"implied_limit":null})"
                                     "\n"));
}

// Without input, a reading ten minutes old leads the line carried forward:
// 40 % with 4,000 of our tokens imply 10,000, and the 1,500 more of the
// 5,500 now make 55 %. Past its half hour the line is as without readings.
TEST_F(StatusInputTest, WithoutInputAFreshReadingIsCarriedForward) {
  const auto now = std::chrono::system_clock::now();
  const auto reading_at = [&](std::chrono::minutes age) {
    OfficialReading reading;
    reading.read_at = std::chrono::floor<Microseconds>(now) - age;
    reading.figures.five_hour = OfficialWindow{40, reading.read_at + std::chrono::hours(2)};
    reading.figures.seven_day = OfficialWindow{3, reading.read_at + std::chrono::hours(50)};
    reading.window_tokens = 4'000;
    reading.week_tokens = 4'000;
    return reading;
  };
  const ProcessResult before = testing::run_program({"--status"}, env());
  for (const auto& [columns, widest] : {std::pair{"80", 80}, {"120", 120}}) {
    auto vars = env();
    vars["COLUMNS"] = columns;
    write_file(readings(), encode_readings({reading_at(std::chrono::minutes(10))}));
    fs::permissions(readings().parent_path(), fs::perms::owner_all);
    const ProcessResult carried = testing::run_program({"--status"}, vars);
    EXPECT_EQ(carried.exit_code, 0);
    EXPECT_EQ(carried.output.rfind("🐺 Offiziell 5h ≈55% Reset ", 0), 0u) << carried.output;
    EXPECT_TRUE(std::regex_search(carried.output,
                                  std::regex(R"( · 7d 3% · (Mo|Di|Mi|Do|Fr|Sa|So) \d\d:\d\d │ )"
                                             R"(Max5 2\.5%)")))
        << carried.output;
    EXPECT_LE(get_display_width(carried.output), widest + 1) << carried.output;
    // Wide enough, the estimate keeps its countdown.
    EXPECT_EQ(std::regex_search(carried.output, std::regex(R"( \(\dh \d+m\)\n$)")), widest == 120)
        << carried.output;
    // Too old: as without readings, byte for byte.
    write_file(readings(), encode_readings({reading_at(std::chrono::minutes(31))}));
    EXPECT_EQ(testing::run_program({"--status"}, vars).output, before.output);
  }
}

// Within COLUMNS when it is set, 80 columns when not.
TEST_F(StatusInputTest, LineFitsColumns) {
  for (const auto& [columns, widest] :
       {std::pair{"", 80}, {"60", 60}, {"120", 120}, {"200", 200}}) {
    auto vars = env();
    if (*columns != '\0') vars["COLUMNS"] = columns;
    const ProcessResult result = testing::run_program({"--status"}, vars, both_windows(42, 18));
    EXPECT_LE(get_display_width(result.output), widest + 1) << columns << result.output;
    EXPECT_EQ(result.output.rfind("🐺 Offiziell 5h 42%", 0), 0u) << result.output;
  }
  auto vars = env();
  vars["COLUMNS"] = "200";
  // Wide enough, the estimate keeps all it shows without the provider's.
  const std::string wide = testing::run_program({"--status"}, vars, both_windows(42, 18)).output;
  EXPECT_TRUE(std::regex_search(wide, std::regex(R"(│ Max5 2\.5% 5,500/220,000 · .* · Reset )"
                                                 R"(\d\d:\d\d \(\dh \d+m\)\n$)")))
      << wide;
}

// A damaged readings file is set aside with a warning on standard error; the
// line is as good as ever.
TEST_F(StatusInputTest, DamagedReadingsAreSetAsideAndSaidOnce) {
  write_file(readings(), "not readings\n");
  fs::permissions(readings().parent_path(), fs::perms::owner_all);
  const ProcessResult result = testing::run_program({"--status"}, env(), both_windows(42, 18));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.output.rfind("🐺 Offiziell 5h 42%", 0), 0u);
  EXPECT_EQ(result.error, "⚠️  " + readings().string() +
                              " could not be read as readings; set "
                              "aside as " +
                              readings().string() + ".damaged.1\n");
  EXPECT_EQ(testing::read_file(readings().string() + ".damaged.1"), "not readings\n");
  EXPECT_EQ(load_readings(readings().parent_path(), SystemClock().now()).size(), 1u);
}

}  // namespace
}  // namespace quarsmith

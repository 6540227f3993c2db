#include "log_generator.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quarsmith::bench {

namespace {

// One word holds a non-ASCII letter, so the logs also contain multi-byte characters.
constexpr std::array<std::string_view, 32> kWords = {
    "the",    "function", "returns", "value",  "test",    "build",  "error",   "file",
    "module", "refactor", "session", "window", "token",   "parser", "update",  "config",
    "line",   "check",    "output",  "render", "compute", "cache",  "request", "über",
    "const",  "return",   "if",      "for",    "struct",  "import", "assert",  "path"};

// Opus is listed twice, so an even draw over the four slots gives it half of the messages.
constexpr std::array<std::string_view, 4> kModels = {
    "claude-opus-4-5-20251101", "claude-sonnet-4-5-20250929", "claude-opus-4-5-20251101",
    "claude-haiku-4-5-20251001"};

// One assistant message as it is logged once per content block, each block
// line with the time it was written (so each is a record of its own). The
// lines before the last carry the partial output count streamed so far, as
// real logs do; the last one the whole.
struct Message {
  std::string id;
  std::string request_id;
  std::string model;
  std::vector<std::string> block_times;
  std::vector<std::int64_t> block_outputs;
  // Counts for the whole message, repeated on each of its block lines. The message is filled by
  // position, so the order of these fields must match the initializer in write_conversation.
  std::int64_t input = 0;
  std::int64_t output = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;
};

class Generator {
 public:
  Generator(const std::filesystem::path& dir, const LogGeneratorOptions& options)
      : dir_(dir), options_(options), random_(options.seed) {}

  GeneratedLogs run() {
    const auto span = std::chrono::duration_cast<Microseconds>(options_.span);
    time_ = options_.end - span;
    const auto budget_per_file = options_.file_bytes != 0
                                     ? options_.file_bytes
                                     : std::max<std::uint64_t>(options_.total_bytes / 24, 1 << 20);
    int conversation = 0;
    while (result_.bytes < options_.total_bytes) {
      // Sizes vary widely: most files are small, a few are very large.
      const double scale = std::pow(uniform(), 3.0) * 6.0 + 0.05;
      const auto target = std::min<std::uint64_t>(
          options_.max_file_bytes,
          std::min<std::uint64_t>(
              static_cast<std::uint64_t>(static_cast<double>(budget_per_file) * scale),
              options_.total_bytes - result_.bytes) +
              4096);
      write_conversation(conversation++, target, span);
    }
    return result_;
  }

 private:
  double uniform() { return std::uniform_real_distribution<double>(0.0, 1.0)(random_); }
  // Line sizes in real logs are heavy-tailed: mostly a few KB, now and then
  // tens of KB (file contents, long tool output).
  std::size_t log_normal(double median, double sigma, double low, double high) {
    // With median 3000 and sigma 1.1, a normal draw of 1 gives about 9,000 bytes and a draw of -1
    // about 1,000; the clamp cuts off the far tails.
    const double value =
        median * std::exp(sigma * std::normal_distribution<double>(0.0, 1.0)(random_));
    return static_cast<std::size_t>(std::clamp(value, low, high));
  }
  // 1 to 4 content blocks, mostly 1 or 2, as in real sessions.
  int block_count() {
    // Of the 20 equally likely values, 8 give one block, 10 give two, and one each gives three and
    // four.
    const int r = between(0, 19);
    return r < 8 ? 1 : r < 18 ? 2 : r < 19 ? 3 : 4;
  }
  int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  std::string uuid() {
    std::uniform_int_distribution<std::uint64_t> any;
    const std::uint64_t a = any(random_), b = any(random_);
    return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff,
                       a & 0xffff, b >> 48, b & 0xffffffffffffull);
  }

  // Reads the clock without moving it, so repeated calls agree until time_ changes.
  std::string timestamp() { return date_text(time_); }

  static std::string date_text(UtcTime time) {
    using namespace std::chrono;
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss<Microseconds> tod{time - day};
    // Microseconds are cut to milliseconds, not rounded: 1.234567 s ends in 01.234.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       tod.hours().count(), tod.minutes().count(), tod.seconds().count(),
                       tod.subseconds().count() / 1000);
  }

  // Prose and code with JSON escapes about as dense as in real logs, about
  // `bytes` long.
  std::string text(std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
      out += kWords[static_cast<std::size_t>(between(0, kWords.size() - 1))];
      const int r = between(0, 19);
      // These pieces are already JSON escapes, because the callers paste the text into a JSON
      // string as it is. Cutting the result to an exact length could split an escape or a
      // multi-byte letter, so it may run slightly over.
      out += r == 0 ? "\\n" : r == 1 ? " \\\"quoted\\\" " : r == 2 ? "\\\\" : " ";
    }
    return out;
  }

  void advance(Microseconds span, std::uint64_t target) {
    // Spread the whole folder's timestamps over the span, with short gaps
    // inside a turn and occasional long pauses.
    const double lines_expected = static_cast<double>(options_.total_bytes) / 3000.0;
    // For 64 MiB over 720 hours: about 22,370 expected lines, so a step of about 116 seconds.
    const auto step = static_cast<std::int64_t>(static_cast<double>(span.count()) / lines_expected);
    // Half, one or one and a half steps, one step on average; about one call in 200 adds a pause
    // of 40 steps.
    std::int64_t gap = between(1, 3) * step / 2;
    if (between(0, 200) == 0) gap += step * 40;
    // At least one millisecond, the smallest change a printed timestamp can show.
    time_ += Microseconds{std::max<std::int64_t>(gap, 1000)};
    if (time_ > options_.end) time_ = options_.end;
    (void)target;
  }

  void user_line(std::string& out, const std::string& session, std::size_t size) {
    out += fmt::format(
        R"({{"parentUuid":"{}","isSidechain":false,"userType":"external","cwd":"/src/project","sessionId":"{}","version":"2.0.55","gitBranch":"main","type":"user","message":{{"role":"user","content":[{{"tool_use_id":"toolu_{}","type":"tool_result","content":"{}"}}]}},"uuid":"{}","timestamp":"{}"}})",
        uuid(), session, uuid().substr(0, 8), text(size), uuid(), timestamp());
    out += '\n';
    ++result_.lines;
  }

  void assistant_lines(std::string& out, const std::string& session, const Message& m) {
    for (std::size_t block = 0; block < m.block_times.size(); ++block) {
      const std::string& time = m.block_times[block];
      out += fmt::format(
          R"({{"parentUuid":"{}","isSidechain":false,"userType":"external","cwd":"/src/project","sessionId":"{}","version":"2.0.55","gitBranch":"main","message":{{"model":"{}","id":"{}","type":"message","role":"assistant","content":[{{"type":"text","text":"{}"}}],"stop_reason":null,"stop_sequence":null,"usage":{{"input_tokens":{},"cache_creation_input_tokens":{},"cache_read_input_tokens":{},"cache_creation":{{"ephemeral_5m_input_tokens":{},"ephemeral_1h_input_tokens":0}},"output_tokens":{},"service_tier":"standard"}}}},"requestId":"{}","type":"assistant","uuid":"{}","timestamp":"{}"}})",
          uuid(), session, m.model, m.id, text(log_normal(300, 1.2, 20, 12000)), m.input,
          m.cache_write, m.cache_read, m.cache_write, m.block_outputs[block], m.request_id, uuid(),
          time);
      out += '\n';
      ++result_.lines;
      ++result_.usage_lines;
    }
  }

  void write_conversation(int number, std::uint64_t target, Microseconds span) {
    const std::filesystem::path project = dir_ / fmt::format("-src-project-{}", number % 7);
    std::filesystem::create_directories(project);
    const std::string session = uuid();
    const std::filesystem::path path = project / (session + ".jsonl");
    std::ofstream file(path, std::ios::binary);
    std::string out;
    std::uint64_t written = 0;

    // A resumed conversation starts by repeating the end of the previous one.
    for (const Message& m : recent_) {
      assistant_lines(out, session, m);
    }
    recent_.clear();

    while (written + out.size() < target) {
      user_line(out, session, log_normal(3000, 1.1, 200, 60000));
      advance(span, target);
      Message m{"msg_" + uuid().substr(0, 24),
                "req_" + uuid().substr(0, 24),
                std::string(kModels[static_cast<std::size_t>(between(0, kModels.size() - 1))]),
                {},
                {},
                between(1, 40),
                between(1, 2000),
                between(0, 90000),
                between(0, 12000)};
      for (int block = block_count(); block > 0; --block) {
        const std::int64_t output =
            block == 1 ? m.output : std::min<std::int64_t>(m.output, between(1, 8));
        // Blocks held at the end of the span share a time, and so a key
        // when their counts agree too.
        if (m.block_times.empty() || m.block_times.back() != timestamp() ||
            m.block_outputs.back() != output) {
          ++result_.distinct_records;
        }
        m.block_times.push_back(timestamp());
        m.block_outputs.push_back(output);
        time_ = std::min(options_.end, time_ + Microseconds{between(50'000, 2'000'000)});
      }
      ++result_.responses;
      assistant_lines(out, session, m);
      if (recent_.size() == 3) recent_.erase(recent_.begin());
      recent_.push_back(m);
      if (out.size() > (1 << 20)) {
        file.write(out.data(), static_cast<std::streamsize>(out.size()));
        written += out.size();
        out.clear();
      }
    }
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    written += out.size();
    file.close();
    result_.bytes += written;
    ++result_.files;

    // The file was last written at its last timestamp.
    const auto since_epoch = time_.time_since_epoch();
    const timespec stamp{
        static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count()),
        static_cast<long>((since_epoch % std::chrono::seconds(1)).count() * 1000)};
    const timespec times[2] = {stamp, stamp};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  std::filesystem::path dir_;
  LogGeneratorOptions options_;
  std::mt19937_64 random_;
  UtcTime time_{};
  std::vector<Message> recent_;
  GeneratedLogs result_;
};

}  // namespace

GeneratedLogs generate_logs(const std::filesystem::path& dir, const LogGeneratorOptions& options) {
  // A new Generator for each call: run does not reset its counts, so a second run on the same
  // object would find the byte total reached and write nothing.
  return Generator(dir, options).run();
}

}  // namespace quarsmith::bench

#include "cli/demo_command.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/demo_logs.h"
#include "utils/clock.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

namespace fs = std::filesystem;

// The caller's environment with the demo's folders in place of the user's.
class DemoEnvironment final : public Environment {
 public:
  DemoEnvironment(const Environment& base, const fs::path& root) : base_(base) {
    overrides_["CLAUDE_DATA_PATH"] = (root / "projects").string();
    overrides_["CLAUDE_CONFIG_DIR"] = std::nullopt;
    overrides_["CLAUDE_PLAN"] = std::nullopt;
    overrides_["XDG_CACHE_HOME"] = (root / "cache").string();
    overrides_["LOCALAPPDATA"] = (root / "cache").string();
    overrides_["XDG_STATE_HOME"] = (root / "state").string();
  }

  std::optional<std::string> get(std::string_view name) const override {
    const auto found = overrides_.find(name);
    return found != overrides_.end() ? found->second : base_.get(name);
  }

 private:
  const Environment& base_;
  std::map<std::string, std::optional<std::string>, std::less<>> overrides_;
};

fs::path make_private_folder(const Environment& env) {
  const std::optional<std::string> tmpdir = env.get("TMPDIR");
  const fs::path base = tmpdir && !tmpdir->empty() ? fs::path(*tmpdir) : fs::path("/tmp");
  std::string name = (base / "quarsmith-demo-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error(fmt::format("Cannot make the demo's folder in {}: {}",
                                         show_control_characters(base.string()),
                                         std::strerror(errno)));
  }
  return name;
}

void write_demo_files(const fs::path& root) {
  const fs::path log = demo_log_file(root / "projects");
  fs::create_directories(log.parent_path());
  std::ofstream logs(log, std::ios::trunc | std::ios::binary);
  for (const std::string& line : demo_history(SystemClock().now())) logs << line << '\n';
  std::ofstream settings(root / "config.toml", std::ios::trunc | std::ios::binary);
  settings << "[general]\nclaude_plan = \"max20\"\n";
  if (!logs.flush() || !settings.flush()) {
    throw std::runtime_error("Cannot write the demo's logs in " +
                             show_control_characters(root.string()));
  }
}

// The writer's life: a usage line every `seconds` until the parent is gone
// (its end of the pipe closes, however it ended), then the folder goes.
// Ctrl+C reaches the whole process group; the writer outlives it to clean up.
[[noreturn]] void writer_process(const fs::path& root, int parent_alive, double seconds) {
  for (const int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE}) {
    std::signal(signal_number, SIG_IGN);
  }
  const int null = ::open("/dev/null", O_RDWR);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
  const std::string log = demo_log_file(root / "projects").string();
  const SystemClock clock;
  const int wait_ms = static_cast<int>(seconds * 1000);
  for (std::uint64_t serial = 0;; ++serial) {
    pollfd parent{parent_alive, POLLIN, 0};
    const int ready = ::poll(&parent, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) break;
    // One write per line, so the dashboard never reads half a line.
    const std::string line = demo_live_line(clock.now(), serial) + "\n";
    const int file = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (file >= 0) {
      [[maybe_unused]] const ssize_t written = ::write(file, line.data(), line.size());
      ::close(file);
    }
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  ::_exit(0);
}

// The writer seen from the dashboard's side; ending it removes the folder.
class DemoWriter {
 public:
  DemoWriter(const fs::path& root, double seconds) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
      throw std::runtime_error("Cannot start the demo's writer");
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_ends[1]);
      writer_process(root, pipe_ends[0], seconds);
    }
    ::close(pipe_ends[0]);
    if (pid_ < 0) {
      ::close(pipe_ends[1]);
      throw std::runtime_error("Cannot start the demo's writer");
    }
    alive_ = pipe_ends[1];
  }
  ~DemoWriter() {
    ::close(alive_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  DemoWriter(const DemoWriter&) = delete;
  DemoWriter& operator=(const DemoWriter&) = delete;

 private:
  pid_t pid_ = -1;
  int alive_ = -1;
};

}  // namespace

int run_demo(const Environment& env, double write_seconds,
             const std::function<int(const Environment&, const fs::path&)>& dashboard) {
  const fs::path root = make_private_folder(env);
  try {
    write_demo_files(root);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    throw;
  }
  std::optional<DemoWriter> writer;
  try {
    writer.emplace(root, write_seconds);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    throw;
  }
  const DemoEnvironment demo_env(env, root);
  return dashboard(demo_env, root / "config.toml");
}

}  // namespace quarsmith

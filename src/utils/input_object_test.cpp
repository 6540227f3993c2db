#include "utils/input_object.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "test_support.h"

namespace quarsmith {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A pipe holding `content`; its writing end stays open when `keep_open`,
// as a caller that never closes leaves it.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe(const std::string& content, bool keep_open) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    read_end = fds[0];
    write_end = fds[1];
    if (!content.empty() && ::write(write_end, content.data(), content.size()) !=
                                static_cast<ssize_t>(content.size())) {
      std::abort();
    }
    if (!keep_open) close_writer();
  }
  ~Pipe() {
    ::close(read_end);
    close_writer();
  }
  void close_writer() {
    if (write_end >= 0) ::close(write_end);
    write_end = -1;
  }
};

TEST(InputObject, FirstCompleteObjectFromAPipe) {
  struct Case {
    std::string input;
    bool keep_open;
    std::optional<std::string> object;
  };
  const std::string object = R"({"rate_limits":{"five_hour":{"used_percentage":5}}})";
  const Case cases[] = {
      {object + "\n", false, object},
      // The caller keeps its end open: the object is enough.
      {object, true, object},
      {"\n  " + object + R"({"second":1})", true, object},
      {object + "garbage", false, object},
      {R"({"cut":)", false, std::nullopt},
      {"", false, std::nullopt},
      {"not json", true, std::nullopt},
      {"[1]", true, std::nullopt},
      // The object would end past the bound: nothing, however long it waits.
      {R"({"pad":")" + std::string(100, 'x') + R"("})", true, std::nullopt},
  };
  for (const Case& c : cases) {
    Pipe pipe(c.input, c.keep_open);
    const auto deadline = steady_clock::now() + milliseconds(50);
    EXPECT_EQ(read_input_object(pipe.read_end, deadline, 100), c.object) << c.input;
  }
}

// A caller that sends nothing, or half an object, and never closes: nothing,
// once the wait is over and not before, and not much later either.
TEST(InputObject, NothingCompleteByTheDeadlineGivesNothing) {
  for (const std::string sent : {"", R"({"a":)"}) {
    Pipe pipe(sent, true);
    const auto deadline = steady_clock::now() + INPUT_OBJECT_WAIT;
    EXPECT_EQ(read_input_object(pipe.read_end, deadline), std::nullopt);
    const auto returned = steady_clock::now();
    EXPECT_GE(returned, deadline);
    EXPECT_LT(returned - deadline, milliseconds(100));
  }
}

// More than the bound: reading stops there, the writer notwithstanding.
TEST(InputObject, StopsAtTheBound) {
  Pipe pipe("", true);
  std::thread writer([fd = std::exchange(pipe.write_end, -1)] {
    const std::string block(1 << 16, ' ');
    bool written = ::write(fd, "{\"a\":\"", 6) == 6;
    for (int i = 0; i < 32 && written; ++i) {
      written = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    }
    ::close(fd);
  });
  EXPECT_EQ(read_input_object(pipe.read_end, steady_clock::now() + std::chrono::seconds(30)),
            std::nullopt);
  // Only the bound was read: the rest is still there.
  std::size_t rest = 0;
  char buffer[1 << 16];
  for (ssize_t got; (got = ::read(pipe.read_end, buffer, sizeof buffer)) > 0;) rest += got;
  writer.join();
  EXPECT_EQ(rest, 6 + 32u * (1 << 16) - INPUT_OBJECT_MAX_BYTES);
}

TEST(InputObject, FilesYesTerminalsAndDevicesNo) {
  const auto deadline = [] { return steady_clock::now() + milliseconds(50); };
  testing::TempDir dir;
  testing::write_file(dir / "object.json", R"(  {"a":[1,{"b":"}"}]} {"c":2})");
  const int file = ::open((dir / "object.json").c_str(), O_RDONLY);
  EXPECT_EQ(read_input_object(file, deadline()), R"({"a":[1,{"b":"}"}]})");
  ::close(file);

  const int null = ::open("/dev/null", O_RDONLY);
  EXPECT_EQ(read_input_object(null, deadline()), std::nullopt);
  ::close(null);
  EXPECT_EQ(read_input_object(null, deadline()), std::nullopt);  // closed

  // A terminal is a person: it is never read, even with text typed ahead.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::write(master, "{}\n", 3), 3);
  EXPECT_EQ(read_input_object(terminal, steady_clock::now() + std::chrono::seconds(10)),
            std::nullopt);
  ::close(terminal);
  ::close(master);
}

}  // namespace
}  // namespace quarsmith

#include "utils/input_object.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "utils/json_object_scanner.h"

namespace quarsmith {

namespace {

// Whether `fd` is something a caller hands data through: a terminal is a
// person typing, and a device may never end.
bool handed_over(int fd, bool& regular) {
  if (::isatty(fd) != 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  regular = S_ISREG(info.st_mode);
  return regular || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

// Waits until `fd` can be read without blocking; false once `deadline`
// passes first.
bool wait_readable(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd request{fd, POLLIN, 0};
    const int ready = ::poll(&request, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::optional<std::string> read_input_object(int fd, std::chrono::steady_clock::time_point deadline,
                                             std::size_t max_bytes) {
  bool regular = false;
  if (!handed_over(fd, regular)) return std::nullopt;
  JsonObjectScanner scanner;
  std::string text;
  std::array<char, 65536> chunk{};
  while (text.size() < max_bytes) {
    // A file never blocks, but the deadline bounds it all the same.
    if (regular ? std::chrono::steady_clock::now() >= deadline : !wait_readable(fd, deadline)) {
      return std::nullopt;
    }
    const std::size_t room = std::min(chunk.size(), max_bytes - text.size());
    const ssize_t got = ::read(fd, chunk.data(), room);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return std::nullopt;
    const std::string_view piece(chunk.data(), static_cast<std::size_t>(got));
    text.append(piece);
    switch (scanner.feed(piece)) {
      case JsonObjectScanner::Verdict::COMPLETE:
        text.resize(scanner.end());
        return text.substr(text.find('{'));
      case JsonObjectScanner::Verdict::NOT_AN_OBJECT:
        return std::nullopt;
      case JsonObjectScanner::Verdict::MORE:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace quarsmith

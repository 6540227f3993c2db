#include "core/read/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quarsmith {

namespace {

// Only the padding needs defined content; the data part is overwritten by reads.
std::unique_ptr<char[]> allocate(std::size_t capacity) {
  std::unique_ptr<char[]> buffer(new char[capacity + LineReader::PADDING]);
  std::memset(buffer.get() + capacity, 0, LineReader::PADDING);
  return buffer;
}

class LineReaderCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "line reader"; }
  std::string message(int code) const override {
    return code == static_cast<int>(LineReaderError::NOT_A_REGULAR_FILE) ? "not a regular file"
                                                                         : "unknown error";
  }
};

}  // namespace

const std::error_category& line_reader_category() {
  static const LineReaderCategory category;
  return category;
}

LineReader::LineReader(const std::filesystem::path& path, std::size_t chunk_size,
                       std::size_t max_line)
    : max_line_(max_line) {
  // Non-blocking, so that opening a pipe swapped in since the listing cannot
  // wait for a writer; the type check below then refuses it.
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category());
  struct stat status {};
  std::error_code refused;
  if (::fstat(fd_, &status) != 0) {
    refused = std::error_code(errno, std::generic_category());
  } else if (!S_ISREG(status.st_mode)) {
    refused = std::error_code(static_cast<int>(LineReaderError::NOT_A_REGULAR_FILE),
                              line_reader_category());
  }
  if (refused) {
    ::close(fd_);
    throw std::system_error(refused);
  }
  // Small files (most logs) get a buffer their size, not a whole chunk; no
  // line needs more than the cap, its line end and one byte to see past it.
  std::size_t wanted = std::min(chunk_size, max_line_ + 2);
  if (status.st_size >= 0) {
    wanted = std::min(wanted, static_cast<std::size_t>(status.st_size) + 1);
  }
  capacity_ = std::max<std::size_t>(wanted, 1);
  try {
    buffer_ = allocate(capacity_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  try {
    seek(0);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

void LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    base_ += begin_;
    lf_search_from_ = lf_search_from_ > begin_ ? lf_search_from_ - begin_ : 0;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    if (capacity_ >= max_line_ + 2) {
      skip_long_line();
      return;
    }
    // One line fills the whole buffer: make room for more of it.
    const std::size_t capacity = std::min(capacity_ * 2, max_line_ + 2);
    std::unique_ptr<char[]> larger = allocate(capacity);
    std::memcpy(larger.get(), buffer_.get(), end_);
    buffer_ = std::move(larger);
    capacity_ = capacity;
  }
  ssize_t count = 0;
  do {
    count = ::read(fd_, buffer_.get() + end_, capacity_ - end_);
  } while (count < 0 && errno == EINTR);
  if (count < 0) throw std::system_error(errno, std::generic_category());
  if (count == 0) eof_ = true;
  end_ += static_cast<std::size_t>(count);
  lf_ = kUnknown;
}

// The buffer holds the start of a line longer than the cap and nothing else:
// drop it and read on, through the same buffer, to the line's end.
void LineReader::skip_long_line() {
  char* const data = buffer_.get();
  bool after_cr = data[end_ - 1] == '\r';
  base_ += end_;
  begin_ = 0;
  end_ = 0;
  skipped_ = true;
  lf_ = kUnknown;
  lf_search_from_ = 0;
  for (;;) {
    ssize_t count = 0;
    do {
      count = ::read(fd_, data, capacity_);
    } while (count < 0 && errno == EINTR);
    if (count < 0) throw std::system_error(errno, std::generic_category());
    if (count == 0) {
      eof_ = true;
      return;
    }
    const std::size_t size = static_cast<std::size_t>(count);
    std::size_t resume = size;
    if (after_cr) {
      resume = data[0] == '\n' ? 1 : 0;
    } else {
      // Two memchr passes outrun one byte-by-byte search for either end.
      const void* const lf = std::memchr(data, '\n', size);
      const std::size_t lf_at =
          lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : size;
      const void* const cr = std::memchr(data, '\r', lf_at);
      const std::size_t at =
          cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) : lf_at;
      if (at + 1 < size) {
        resume = at + (data[at] == '\r' && data[at + 1] == '\n' ? 2 : 1);
      } else if (at + 1 == size) {
        // A carriage return at the end: the next byte may be its line feed.
        if (data[at] == '\n') resume = size;
        after_cr = data[at] == '\r';
        if (after_cr) {
          base_ += size;
          continue;
        }
      } else {
        base_ += size;
        continue;  // still inside the line
      }
    }
    begin_ = resume;
    end_ = size;
    lf_search_from_ = begin_;
    return;
  }
}

std::string_view LineReader::take(std::size_t end, std::size_t resume) {
  const std::size_t start = begin_;
  begin_ = resume;
  if (end - start > max_line_) {
    too_long_ = true;
    return std::string_view(buffer_.get() + begin_, 0);
  }
  return std::string_view(buffer_.get() + start, end - start);
}

std::optional<std::string_view> LineReader::next() {
  too_long_ = false;
  for (;;) {
    if (skipped_) {
      skipped_ = false;
      too_long_ = true;
      return std::string_view(buffer_.get() + begin_, 0);
    }
    char* const data = buffer_.get();
    if (lf_ == kUnknown) {
      const std::size_t from = std::max(begin_, lf_search_from_);
      const void* found = std::memchr(data + from, '\n', end_ - from);
      lf_ = found != nullptr ? static_cast<const char*>(found) - data : kNone;
      lf_search_from_ = found != nullptr ? lf_ : end_;
    }
    const std::size_t limit = lf_ != kNone ? lf_ : end_;
    if (const void* found = std::memchr(data + begin_, '\r', limit - begin_)) {
      const std::size_t cr = static_cast<const char*>(found) - data;
      if (cr + 1 < end_) {
        const bool crlf = data[cr + 1] == '\n';
        if (crlf) lf_ = kUnknown;
        return take(cr, cr + (crlf ? 2 : 1));
      }
      // A carriage return at the end of the data read so far: only the next
      // byte tells whether a line feed belongs to it.
      if (eof_) return take(cr, cr + 1);
    } else if (lf_ != kNone) {
      const std::size_t lf = lf_;
      lf_ = kUnknown;
      return take(lf, lf + 1);
    } else if (eof_) {
      if (begin_ == end_) return std::nullopt;
      return take(end_, end_);
    }
    fill();
  }
}

// Editors on some systems start a UTF-8 file with a byte-order mark; it is
// no part of the first line, which would otherwise not read as JSON.
std::uint64_t LineReader::skip_byte_order_mark() const {
  char head[3] = {};
  ssize_t got = 0;
  do {
    got = ::pread(fd_, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) throw std::system_error(errno, std::generic_category());
  return got == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

void LineReader::seek(std::uint64_t offset) {
  if (offset == 0) offset = skip_byte_order_mark();
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    throw std::system_error(errno, std::generic_category());
  }
  base_ = offset;
  begin_ = end_ = 0;
  eof_ = false;
  lf_ = kUnknown;
  lf_search_from_ = 0;
}

}  // namespace quarsmith

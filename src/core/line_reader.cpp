/*
 * Splits an open file into lines ended by LF, CR LF or a lone CR, reading it chunk by chunk.
 * next() looks for a line end in the unread bytes between begin_ and end_, and take() hands the
 * line out as a view into the buffer. When no end can be settled yet, fill() moves the unread
 * bytes to the front and reads more, so a view holds only until the following call of next().
 * base_ is the file offset of the buffer's first byte; fill() and seek() keep it in step.
 */
#include "core/line_reader.h"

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

}  // namespace

LineReader::LineReader(const std::filesystem::path& path, std::size_t chunk_size) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category());
  // Small files (most logs) get a buffer their size, not a whole chunk.
  struct stat status {};
  std::size_t wanted = chunk_size;
  if (::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0) {
    // One byte more than the file holds, so that the read that finds the end still has room and
    // the buffer is not doubled for it: 100 bytes get a capacity of 101.
    wanted = std::min(wanted, static_cast<std::size_t>(status.st_size) + 1);
  }
  // With a capacity of 0, read() would return 0 and fill() would take that for the end of the
  // file.
  capacity_ = std::max<std::size_t>(wanted, 1);
  // The destructor does not run when a constructor throws, so the descriptor has to be closed
  // here.
  try {
    buffer_ = allocate(capacity_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

LineReader::~LineReader() {
  if (fd_ >= 0) ::close(fd_);
}

void LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    base_ += begin_;
    // Keeps the mark on the same byte after the move, so that bytes already searched for a line
    // feed are not searched again.
    lf_search_from_ = lf_search_from_ > begin_ ? lf_search_from_ - begin_ : 0;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // One line fills the whole buffer: make room for more of it.
    const std::size_t capacity = capacity_ * 2;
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

std::string_view LineReader::take(std::size_t end, std::size_t resume) {
  const std::string_view line(buffer_.get() + begin_, end - begin_);
  begin_ = resume;
  return line;
}

std::optional<std::string_view> LineReader::next() {
  for (;;) {
    char* const data = buffer_.get();
    if (lf_ == kUnknown) {
      const std::size_t from = std::max(begin_, lf_search_from_);
      const void* found = std::memchr(data + from, '\n', end_ - from);
      lf_ = found != nullptr ? static_cast<const char*>(found) - data : kNone;
      lf_search_from_ = found != nullptr ? lf_ : end_;
    }
    // A carriage return counts only if it stands before the next line feed. In "a\r\nb" the line
    // feed is at 2 and the return at 1, so take(1, 3) gives "a" and goes on at "b". After a lone
    // return lf_ stays known, as that line feed is still ahead.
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

void LineReader::seek(std::uint64_t offset) {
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

#pragma once

// The lines of a log file, read in large blocks, whole lines only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace quarsmith {

/// The error category of LineReader's own refusals.
const std::error_category& line_reader_category();

/// Reasons of LineReader's own refusals, in line_reader_category().
enum class LineReaderError { NOT_A_REGULAR_FILE = 1 };

/// Reads a file in large chunks and hands out its lines one at a time, so a
/// file is never held whole. A line ends at a line feed, a carriage return
/// and line feed, or a lone carriage return; the end is not part of the line.
class LineReader {
 public:
  /// Readable bytes that follow every line handed out.
  static constexpr std::size_t PADDING = 64;
  static constexpr std::size_t CHUNK_SIZE = std::size_t{1} << 20;
  /// The longest line handed out (64 MiB); usage lines are never near it.
  static constexpr std::size_t MAX_LINE = std::size_t{64} << 20;

  /// Opens `path`; throws std::system_error when it cannot be opened or is no
  /// regular file (what was listed may have been swapped for a pipe or a
  /// device since; neither may block or feed the reader forever). A line
  /// longer than `chunk_size` makes the buffer grow, up to `max_line`.
  explicit LineReader(const std::filesystem::path& path, std::size_t chunk_size = CHUNK_SIZE,
                      std::size_t max_line = MAX_LINE);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// The next line, or nothing at the end of the file. The view stays valid
  /// until the next call and is followed by PADDING readable bytes. A line
  /// longer than `max_line` is read past without being kept: it comes out as
  /// an empty view with line_too_long() true. Throws std::system_error when
  /// reading fails.
  std::optional<std::string_view> next();

  /// Starts the lines at byte `offset` of the file, which must be where a line
  /// begins; only before the first call of next(). Offset 0 is the start of
  /// the first line: past a UTF-8 byte-order mark, as at construction.
  /// Throws std::system_error.
  void seek(std::uint64_t offset);
  /// Byte offset in the file where the line after the last one handed out
  /// begins (just past that line's end).
  std::uint64_t position() const { return base_ + begin_; }
  /// The open file, for examining it and reading parts of it with pread.
  int descriptor() const { return fd_; }
  /// Whether the line last handed out was longer than `max_line` (and so
  /// handed out empty).
  bool line_too_long() const { return too_long_; }

 private:
  void fill();
  void skip_long_line();
  /// Where the first line begins: 3 past a UTF-8 byte-order mark, else 0.
  std::uint64_t skip_byte_order_mark() const;
  std::string_view take(std::size_t end, std::size_t resume);

  int fd_ = -1;
  std::size_t capacity_ = 0;
  std::unique_ptr<char[]> buffer_;  // capacity_ + PADDING bytes
  std::size_t begin_ = 0;           // start of the next line
  std::size_t end_ = 0;             // end of the data read so far
  bool eof_ = false;
  std::uint64_t base_ = 0;  // file offset of buffer_[0]
  std::size_t max_line_;
  bool skipped_ = false;   // a too long line was read past; not yet handed out
  bool too_long_ = false;  // the line last handed out was too long
  // Position of the next line feed at or after begin_, or kNone when there is
  // none before end_ (then the search resumes at lf_search_from_).
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kUnknown = kNone - 1;
  std::size_t lf_ = kUnknown;
  std::size_t lf_search_from_ = 0;
};

}  // namespace quarsmith

#pragma once

// Text gathered in one block and written in large pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string_view>

#include "models/instant.h"

namespace quarsmith {

/// Text gathered in one fixed block and handed to a stream in large pieces, so
/// that writing a file of many small fields costs a copy per field rather than
/// a stream call and a temporary string per field.
///
/// The stream sees the text only when the block is full or on flush(). The
/// destructor does not flush: a writer that fails half-way drops its last
/// block with it, and the caller flushes once the text is complete.
class OutputBuffer {
 public:
  static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 20;
  /// Room for the longest single number or instant; smaller capacities are raised to it.
  static constexpr std::size_t kMinCapacity = 64;

  explicit OutputBuffer(std::ostream& out, std::size_t capacity = kDefaultCapacity);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  /// Texts of any length, a larger one than the block included.
  void append(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(limit_ - end_)) {
      append_large(text);
      return;
    }
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  void append(char c) {
    *room(1) = c;
    ++end_;
  }

  /// Decimal digits with a leading "-" when negative.
  void append_integer(std::int64_t value);
  /// The same text as format_shortest(value).
  void append_shortest(double value);
  /// The same text as format_instant_iso(instant).
  void append_instant_iso(const Instant& instant);

  /// Hands everything gathered so far to the stream.
  void flush();

 private:
  // The write position, with at least `size` (<= kMinCapacity) bytes free behind it.
  char* room(std::size_t size) {
    if (size > static_cast<std::size_t>(limit_ - end_)) flush();
    return end_;
  }
  void append_large(std::string_view text);

  std::ostream& out_;
  std::size_t capacity_;
  std::unique_ptr<char[]> block_;
  char* end_;
  char* limit_;
};

}  // namespace quarsmith

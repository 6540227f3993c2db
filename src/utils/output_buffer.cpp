/*
 * Moves gathered text from the block to the stream and writes numbers and instants straight into
 * the block. Each number writer asks room() for its longest possible text, which may flush first,
 * and then sets end_ to where the text stopped.
 */
#include "utils/output_buffer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "utils/numbers.h"

namespace quarsmith {

OutputBuffer::OutputBuffer(std::ostream& out, std::size_t capacity)
    : out_(out),
      capacity_(std::max(capacity, kMinCapacity)),
      block_(std::make_unique_for_overwrite<char[]>(capacity_)),
      end_(block_.get()),
      limit_(block_.get() + capacity_) {}

void OutputBuffer::flush() {
  out_.write(block_.get(), end_ - block_.get());
  end_ = block_.get();
}

void OutputBuffer::append_large(std::string_view text) {
  flush();
  // A text of a whole block or more goes to the stream as it is.
  if (text.size() >= capacity_) {
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    return;
  }
  // The block is empty after the flush and the text is shorter than it, so it fits.
  std::memcpy(end_, text.data(), text.size());
  end_ += text.size();
}

void OutputBuffer::append_integer(std::int64_t value) {
  char* out = room(24);
  end_ = std::to_chars(out, out + 24, value).ptr;
}

void OutputBuffer::append_shortest(double value) {
  end_ = write_shortest(room(SHORTEST_MAX), value);
}

void OutputBuffer::append_instant_iso(const Instant& instant) {
  end_ = write_instant(room(INSTANT_MAX), instant, 'T');
}

}  // namespace quarsmith

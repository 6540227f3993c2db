/*
 * Collects output in one block of memory and passes it to file descriptor 1 by write(2) when the
 * block is full or the stream is flushed. overflow, xsputn and sync all go through flush_buffer,
 * which keeps the first error and writes nothing once it has one. finish_standard_output does the
 * last flush and then reads that error, so it belongs after all other output.
 */
#include "utils/standard_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quarsmith {

namespace {

constexpr std::size_t kSize = std::size_t{1} << 16;

}  // namespace

StandardOutputBuffer::StandardOutputBuffer() : buffer_(kSize) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

bool StandardOutputBuffer::flush_buffer() {
  const char* data = pbase();
  std::size_t size = static_cast<std::size_t>(pptr() - pbase());
  // The put area starts afresh before the loop; the bytes stay in buffer_, where `data` still
  // points.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  // After a failure nothing more is written: what follows could only be
  // out of order, or lost in the same way.
  while (size > 0 && error_ == 0) {
    const ssize_t written = ::write(STDOUT_FILENO, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that returns 0 sets no errno, so EIO takes its place and the loop ends.
      error_ = written < 0 ? errno : EIO;
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return error_ == 0;
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type ch) {
  if (!flush_buffer()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  // A bare flush passes eof, which returned unchanged would read as failure.
  return traits_type::not_eof(ch);
}

std::streamsize StandardOutputBuffer::xsputn(const char* data, std::streamsize count) {
  std::streamsize done = 0;
  while (done < count) {
    if (pptr() == epptr() && !flush_buffer()) return done;
    // At most 65536, so it fits the int that pbump takes.
    const std::streamsize step = std::min<std::streamsize>(epptr() - pptr(), count - done);
    std::memcpy(pptr(), data + done, static_cast<std::size_t>(step));
    pbump(static_cast<int>(step));
    done += step;
  }
  return done;
}

int StandardOutputBuffer::sync() {
  return flush_buffer() ? 0 : -1;
}

int finish_standard_output(int status, std::ostream& out, const StandardOutputBuffer& buffer,
                           std::ostream& errors) {
  out.flush();
  const int error = buffer.error();
  if (error == 0 || error == EPIPE) return status;
  errors << "quarsmith-monitor: write error: " << std::strerror(error) << '\n' << std::flush;
  return 1;
}

}  // namespace quarsmith

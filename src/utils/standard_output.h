#pragma once

// Standard output through a buffer that keeps the reason of a failed write.

#include <ostream>
#include <streambuf>
#include <vector>

namespace quarsmith {

/// Standard output through a buffer of the program's own, which keeps the
/// reason of the first failed write: the C library's buffer forgets it, so
/// a full disk could only be told as a bare "write error".
class StandardOutputBuffer final : public std::streambuf {
 public:
  StandardOutputBuffer();
  StandardOutputBuffer(const StandardOutputBuffer&) = delete;
  StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

  /// The errno value of the first failed write, 0 while none failed.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  bool flush_buffer();

  std::vector<char> buffer_;
  int error_ = 0;
};

/// Flushes standard output (written through `buffer`) at the end of a run
/// and gives the run's exit status: `status` when everything reached it,
/// else 1 after one line "quarsmith-monitor: write error: {reason}" on
/// `errors`, as the standard tools do, so a full disk or a closed file never
/// passes for success. A reader that went away (a broken pipe, met only
/// where the run ignores SIGPIPE) chose to stop reading and changes nothing.
int finish_standard_output(int status, std::ostream& out, const StandardOutputBuffer& buffer,
                           std::ostream& errors);

}  // namespace quarsmith

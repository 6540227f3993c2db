#pragma once

// Fresh memory brought in ahead of its first writes.

#include <cstddef>

namespace quarsmith {

/// Asks the system to back the whole pages of `bytes` bytes at `data` at
/// once. Memory a process has never touched costs a fault per page on its
/// first write (microseconds each in a virtual machine); one call for them
/// all costs about half. A hint: where the system cannot, nothing happens.
void prefault_for_writing(void* data, std::size_t bytes);

}  // namespace quarsmith

#pragma once

// Fresh memory brought in ahead of its first writes.

#include <cstddef>

namespace quarsmith {

/// Asks the system to back the whole pages of `bytes` bytes at `data` at
/// once. Memory a process has never touched costs a fault per page on its
/// first write (microseconds each in a virtual machine); one call for them
/// all costs about half. The call holds the process's memory map the while,
/// so threads that map memory meanwhile (a starting thread does) wait for it:
/// for memory filled while no other thread is busy. A hint: where the system
/// cannot, nothing happens.
void prefault_for_writing(void* data, std::size_t bytes);

}  // namespace quarsmith

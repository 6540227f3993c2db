#include "utils/prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quarsmith {

namespace {

// Below this, a few faults cost less than the call.
constexpr std::size_t kFewestBytes = std::size_t{64} << 10;

}  // namespace

void prefault_for_writing(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  if (bytes < kFewestBytes) return;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  char* const begin = static_cast<char*>(data);
  // Only the pages wholly inside: the rest may belong to other allocations,
  // which populating would not harm, but the call wants a page boundary.
  const std::size_t lead = (page - reinterpret_cast<std::uintptr_t>(begin) % page) % page;
  if (bytes <= lead) return;
  const std::size_t whole = (bytes - lead) / page * page;
  if (whole == 0) return;
  // Older kernels refuse the advice (EINVAL): the pages then come one fault
  // at a time, as without it.
  ::madvise(begin + lead, whole, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace quarsmith

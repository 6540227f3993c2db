#pragma once

// Work split over the cores the process may run on. For passes whose parts
// are independent (each writes only its own slots), so the result does not
// depend on how many threads ran them.

#include <cstddef>
#include <functional>

namespace quarsmith {

/// The cores this process may run on (its affinity), at least 1.
std::size_t usable_cores();

/// Calls `work(begin, end)` on consecutive ranges that together cover
/// [0, count), on up to `threads` threads (the calling one among them), with
/// at least `min_per_thread` items a thread; one call on the calling thread
/// when that is all the work allows. Waits for every range; the first
/// exception any range threw is rethrown after all have ended.
void parallel_ranges(std::size_t count, std::size_t min_per_thread, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t)>& work);

}  // namespace quarsmith

#pragma once

// Work split over the cores the process may run on. For passes whose parts
// are independent (each writes only its own slots), so the result does not
// depend on how many threads ran them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace quarsmith {

/// The cores this process may run on (its affinity), at least 1.
std::size_t usable_cores();

/// The threads a pass over `work` units takes: `forced` when it is not 0
/// (tests fix it); else one for each `per_thread` units begun, within the
/// usable cores, so that a small pass stays on the calling thread.
std::size_t pass_threads(std::size_t forced, std::uint64_t work, std::uint64_t per_thread);

/// Calls `work(begin, end)` on consecutive ranges that together cover
/// [0, count), on up to `threads` threads (the calling one among them), with
/// at least `min_per_thread` items a thread; one call on the calling thread
/// when that is all the work allows. Waits for every range; the first
/// exception any range threw is rethrown after all have ended.
void parallel_ranges(std::size_t count, std::size_t min_per_thread, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t)>& work);

/// Makes the texts of the pieces 0 to count - 1 with `make(piece, text)`
/// (into an empty text, which may keep the room an earlier piece grew) on up
/// to `threads` threads, and hands each to `take(text)` on the calling
/// thread in the pieces' order, as soon as it and those before it are made;
/// at most `ahead` pieces are made and not yet taken at any time, which
/// bounds the memory held. With one thread, piece
/// after piece on the calling one. The first exception out of `make` or
/// `take` stops the work (no piece is begun after it) and is rethrown once
/// every thread has ended.
void parallel_in_order(std::size_t count, std::size_t threads, std::size_t ahead,
                       const std::function<void(std::size_t, std::string&)>& make,
                       const std::function<void(std::string&)>& take);

namespace parallel_detail {

/// Where the parts of a sort of `size` items begin, and the end: as many
/// parts as `threads`, each of at least `min_per_thread` items, one at least.
inline std::vector<std::size_t> sort_part_bounds(std::size_t size, std::size_t threads,
                                                 std::size_t min_per_thread) {
  const std::size_t parts =
      std::clamp<std::size_t>(std::min(threads, size / std::max<std::size_t>(min_per_thread, 1)), 1,
                              std::max<std::size_t>(size, 1));
  std::vector<std::size_t> bounds;
  for (std::size_t part = 0; part <= parts; ++part) bounds.push_back(size * part / parts);
  return bounds;
}

}  // namespace parallel_detail

/// Sorts `items` as std::stable_sort does (equal items keep their order),
/// on up to `threads` threads with at least `min_per_thread` items each:
/// parts sorted side by side, then merged pairwise, each merge taking the
/// earlier part's item first on a tie.
template <typename T, typename Less>
void parallel_stable_sort(std::vector<T>& items, Less less, std::size_t threads,
                          std::size_t min_per_thread) {
  std::vector<std::size_t> bounds =
      parallel_detail::sort_part_bounds(items.size(), threads, min_per_thread);
  const std::size_t parts = bounds.size() - 1;
  if (parts <= 1) {
    std::stable_sort(items.begin(), items.end(), less);
    return;
  }
  const auto at = [](std::vector<T>& v, std::size_t i) {
    return v.begin() + static_cast<std::ptrdiff_t>(i);
  };
  parallel_ranges(parts, 1, parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      std::stable_sort(at(items, bounds[part]), at(items, bounds[part + 1]), less);
    }
  });
  std::vector<T> merged(items.size());
  while (bounds.size() > 2) {
    // Pairs of neighbouring parts become one; an odd last part is copied.
    const std::size_t pairs = (bounds.size() - 1) / 2;
    const std::size_t jobs = bounds.size() / 2;
    parallel_ranges(jobs, 1, jobs, [&](std::size_t begin, std::size_t end) {
      for (std::size_t job = begin; job < end; ++job) {
        const std::size_t first = bounds[2 * job];
        if (job < pairs) {
          const std::size_t middle = bounds[2 * job + 1];
          const std::size_t last = bounds[2 * job + 2];
          std::merge(std::make_move_iterator(at(items, first)),
                     std::make_move_iterator(at(items, middle)),
                     std::make_move_iterator(at(items, middle)),
                     std::make_move_iterator(at(items, last)), at(merged, first), less);
        } else {
          std::move(at(items, first), items.end(), at(merged, first));
        }
      }
    });
    std::vector<std::size_t> joined;
    for (std::size_t i = 0; i < bounds.size(); i += 2) joined.push_back(bounds[i]);
    if (joined.back() != items.size()) joined.push_back(items.size());
    bounds = std::move(joined);
    items.swap(merged);
  }
}

/// Sorts `items` as std::sort does, for orders under which equal items are
/// alike in every way that matters (so that the result does not depend on the
/// split), on up to `threads` threads with at least `min_per_thread` items
/// each: parts sorted in place side by side, then merged pairwise in place.
/// Unlike parallel_stable_sort it never holds a second copy of all items,
/// only merge room for the smaller of two parts.
template <typename T, typename Less>
void parallel_sort(std::vector<T>& items, Less less, std::size_t threads,
                   std::size_t min_per_thread) {
  std::vector<std::size_t> bounds =
      parallel_detail::sort_part_bounds(items.size(), threads, min_per_thread);
  const std::size_t parts = bounds.size() - 1;
  const auto at = [&](std::size_t i) { return items.begin() + static_cast<std::ptrdiff_t>(i); };
  if (parts <= 1) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  parallel_ranges(parts, 1, parts, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      std::sort(at(bounds[part]), at(bounds[part + 1]), less);
    }
  });
  while (bounds.size() > 2) {
    // Pairs of neighbouring parts become one; an odd last part stays.
    const std::size_t pairs = (bounds.size() - 1) / 2;
    parallel_ranges(pairs, 1, pairs, [&](std::size_t begin, std::size_t end) {
      for (std::size_t job = begin; job < end; ++job) {
        std::inplace_merge(at(bounds[2 * job]), at(bounds[2 * job + 1]), at(bounds[2 * job + 2]),
                           less);
      }
    });
    std::vector<std::size_t> joined;
    for (std::size_t i = 0; i < bounds.size(); i += 2) joined.push_back(bounds[i]);
    if (joined.back() != items.size()) joined.push_back(items.size());
    bounds = std::move(joined);
  }
}

}  // namespace quarsmith

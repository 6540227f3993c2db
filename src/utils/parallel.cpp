#include "utils/parallel.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quarsmith {

std::size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
  }
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

std::size_t pass_threads(std::size_t forced, std::uint64_t work, std::uint64_t per_thread) {
  if (forced != 0) return forced;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(usable_cores(), work / std::max<std::uint64_t>(per_thread, 1) + 1));
}

void parallel_ranges(std::size_t count, std::size_t min_per_thread, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t)>& work) {
  const std::size_t by_size = count / std::max<std::size_t>(min_per_thread, 1);
  const std::size_t parts =
      std::clamp<std::size_t>(std::min(threads, by_size), 1, count == 0 ? 1 : count);
  if (parts == 1) {
    work(0, count);
    return;
  }
  std::exception_ptr failure;
  std::mutex failure_mutex;
  const auto run = [&](std::size_t part) {
    try {
      work(count * part / parts, count * (part + 1) / parts);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(parts - 1);
  for (std::size_t part = 1; part < parts; ++part) {
    try {
      helpers.emplace_back(run, part);
    } catch (const std::system_error&) {
      run(part);  // no thread to be had: this one does the part
    }
  }
  run(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

// The most room a text handed over is kept with for the next piece.
constexpr std::size_t kKeptTextBytes = std::size_t{1} << 20;

// What the threads of parallel_in_order share, under `mutex`.
class OrderedPieces {
 public:
  OrderedPieces(std::size_t count, std::size_t ahead) : count_(count), slots_(ahead) {}

  // The next piece to make, once it is within reach of the taker; nothing
  // when all are handed out or the work stopped.
  std::optional<std::size_t> next_to_make() {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_.wait(lock,
                [&] { return stop_ || next_ >= count_ || next_ < taken_count_ + slots_.size(); });
    if (stop_ || next_ >= count_) return std::nullopt;
    return next_++;
  }
  void made(std::size_t piece, std::string&& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    slots_[piece % slots_.size()] = std::move(text);
    made_.notify_all();
  }
  // The text of `piece`, once made; nothing when the work stopped.
  std::optional<std::string> take(std::size_t piece) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string>& slot = slots_[piece % slots_.size()];
    made_.wait(lock, [&] { return stop_ || slot.has_value(); });
    if (stop_) return std::nullopt;
    std::optional<std::string> text = std::exchange(slot, std::nullopt);
    ++taken_count_;
    taken_.notify_all();
    return text;
  }
  void fail(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
    stop_ = true;
    made_.notify_all();
    taken_.notify_all();
  }
  std::exception_ptr failure() const { return failure_; }
  // A text taken before, emptied, or a new one: the texts in use never
  // outnumber the slots and the makers, and each keeps the room it grew to,
  // unless that is large (a piece far beyond the others' size is let go
  // rather than kept for pieces that need a fraction of it).
  std::string spare() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return {};
    std::string text = std::move(spares_.back());
    spares_.pop_back();
    return text;
  }
  void give_back(std::string&& text) {
    if (text.capacity() > kKeptTextBytes) return;
    text.clear();
    const std::lock_guard<std::mutex> lock(mutex_);
    spares_.push_back(std::move(text));
  }

 private:
  std::mutex mutex_;
  std::condition_variable made_;
  std::condition_variable taken_;
  const std::size_t count_;
  std::size_t next_ = 0;
  std::size_t taken_count_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::optional<std::string>> slots_;
  std::vector<std::string> spares_;
};

}  // namespace

void parallel_in_order(std::size_t count, std::size_t threads, std::size_t ahead,
                       const std::function<void(std::size_t, std::string&)>& make,
                       const std::function<void(std::string&)>& take) {
  const auto one_by_one = [&] {
    std::string text;
    for (std::size_t piece = 0; piece < count; ++piece) {
      text.clear();
      make(piece, text);
      take(text);
    }
  };
  // The calling thread takes; the others make.
  const std::size_t makers = std::min(threads, count) - (threads > 1 ? 1 : 0);
  if (threads <= 1 || count <= 1) {
    one_by_one();
    return;
  }
  OrderedPieces pieces(count, std::max<std::size_t>(ahead, 1));
  const auto maker = [&] {
    while (const std::optional<std::size_t> piece = pieces.next_to_make()) {
      std::string text = pieces.spare();
      try {
        make(*piece, text);
      } catch (...) {
        pieces.fail(std::current_exception());
        return;
      }
      pieces.made(*piece, std::move(text));
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(makers);
  for (std::size_t i = 0; i < makers; ++i) {
    try {
      helpers.emplace_back(maker);
    } catch (const std::system_error&) {
      break;  // as many as there are
    }
  }
  if (helpers.empty()) {
    one_by_one();
    return;
  }
  for (std::size_t piece = 0; piece < count; ++piece) {
    std::optional<std::string> text = pieces.take(piece);
    if (!text) break;
    try {
      take(*text);
    } catch (...) {
      pieces.fail(std::current_exception());
      break;
    }
    pieces.give_back(std::move(*text));
  }
  for (std::thread& helper : helpers) helper.join();
  if (pieces.failure()) std::rethrow_exception(pieces.failure());
}

}  // namespace quarsmith

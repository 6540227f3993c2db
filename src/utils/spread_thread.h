#pragma once

// A thread that starts on another core than the one that starts it.

#include <functional>
#include <memory>

namespace quarsmith {

/// A joinable thread running `work`, first placed on any usable core but
/// the starter's, then free to run anywhere the process may. A thread
/// started the usual way is queued on its starter's core, and here it
/// waited there until the starter blocked or the scheduler's next balancing
/// (up to milliseconds), though other cores were idle: a warm status line
/// that hands its summary to a thread lost that long in half of its runs.
/// With one usable core it starts where it can. Throws std::system_error
/// when no thread can be had, as std::thread does.
class SpreadThread {
 public:
  explicit SpreadThread(std::function<void()> work);
  /// Joins the thread if it was not joined.
  ~SpreadThread();
  SpreadThread(SpreadThread&& other) noexcept;
  SpreadThread& operator=(SpreadThread&& other) noexcept;
  SpreadThread(const SpreadThread&) = delete;
  SpreadThread& operator=(const SpreadThread&) = delete;

  /// Waits for `work` to end.
  void join();

 private:
  struct Running;
  static void* run(void* argument);
  std::unique_ptr<Running> running_;
};

}  // namespace quarsmith

#include "utils/spread_thread.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace quarsmith {

struct SpreadThread::Running {
  std::function<void()> work;
  pthread_t thread{};
#ifdef __linux__
  // Where the thread may run once it has started: the starter's own cores.
  cpu_set_t usable{};
  bool restore = false;
#endif
};

void* SpreadThread::run(void* argument) {
  auto* running = static_cast<SpreadThread::Running*>(argument);
#ifdef __linux__
  if (running->restore) ::sched_setaffinity(0, sizeof running->usable, &running->usable);
#endif
  // As with std::thread, an exception out of the work ends the program:
  // every caller catches its own.
  running->work();
  return nullptr;
}

SpreadThread::SpreadThread(std::function<void()> work) : running_(std::make_unique<Running>()) {
  running_->work = std::move(work);
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) != 0) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
#ifdef __linux__
  const int here = ::sched_getcpu();
  if (here >= 0 && ::sched_getaffinity(0, sizeof running_->usable, &running_->usable) == 0 &&
      CPU_ISSET(here, &running_->usable) && CPU_COUNT(&running_->usable) > 1) {
    cpu_set_t elsewhere = running_->usable;
    CPU_CLR(here, &elsewhere);
    running_->restore =
        ::pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere) == 0;
  }
#endif
  int failure = ::pthread_create(&running_->thread, &attributes, run, running_.get());
  ::pthread_attr_destroy(&attributes);
#ifdef __linux__
  // The cores may have been taken from the process meanwhile: anywhere will
  // do then.
  if (failure == EINVAL && running_->restore) {
    running_->restore = false;
    failure = ::pthread_create(&running_->thread, nullptr, run, running_.get());
  }
#endif
  if (failure != 0) {
    running_.reset();
    throw std::system_error(failure, std::generic_category(), "cannot start a thread");
  }
}

SpreadThread::~SpreadThread() {
  join();
}

SpreadThread::SpreadThread(SpreadThread&& other) noexcept = default;

SpreadThread& SpreadThread::operator=(SpreadThread&& other) noexcept {
  if (this != &other) {
    join();
    running_ = std::move(other.running_);
  }
  return *this;
}

void SpreadThread::join() {
  if (!running_) return;
  ::pthread_join(running_->thread, nullptr);
  running_.reset();
}

}  // namespace quarsmith

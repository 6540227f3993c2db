#include "utils/spread_thread.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

namespace quarsmith {
namespace {

#ifdef __linux__
bool same_cores(const cpu_set_t& a, const cpu_set_t& b) {
  return CPU_EQUAL(&a, &b) != 0;
}

cpu_set_t own_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  EXPECT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
  return cores;
}
#endif

TEST(SpreadThread, RunsTheWorkAndIsJoinedOnceMovedOrDestroyed) {
  std::atomic<int> runs{0};
  {
    SpreadThread first([&] { ++runs; });
    first.join();
    EXPECT_EQ(runs.load(), 1);
    first.join();  // a second join waits for nothing
    std::vector<SpreadThread> threads;
    threads.reserve(6);
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { ++runs; });
    SpreadThread moved(std::move(threads.back()));
    threads.pop_back();
    moved = SpreadThread([&] { ++runs; });  // joins the one it held first
    EXPECT_GE(runs.load(), 2);
  }
  EXPECT_EQ(runs.load(), 8);
}

#ifdef __linux__
// Once started, the thread may run wherever its starter may: the core it
// was kept off is given back.
TEST(SpreadThread, MayRunWhereverItsStarterMay) {
  const cpu_set_t starter = own_cores();
  cpu_set_t seen;
  CPU_ZERO(&seen);
  SpreadThread thread([&] { seen = own_cores(); });
  thread.join();
  EXPECT_TRUE(same_cores(seen, starter));
}

// A starter bound to one core starts its thread there.
TEST(SpreadThread, StartsOnTheOneCoreThereIs) {
  const cpu_set_t starter = own_cores();
  int only = -1;
  for (int core = 0; core < CPU_SETSIZE && only < 0; ++core) {
    if (CPU_ISSET(core, &starter)) only = core;
  }
  ASSERT_GE(only, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(only, &one);
  cpu_set_t seen;
  CPU_ZERO(&seen);
  int ran_on = -1;
  // On a thread of its own, so that the test's own cores stay as they are.
  std::thread bound([&] {
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    SpreadThread thread([&] {
      seen = own_cores();
      ran_on = ::sched_getcpu();
    });
    thread.join();
  });
  bound.join();
  EXPECT_TRUE(same_cores(seen, one));
  EXPECT_EQ(ran_on, only);
}
#endif

}  // namespace
}  // namespace quarsmith

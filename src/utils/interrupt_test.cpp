/*
 * Checks that a registered temporary file is removed when a signal ends the process and stays once
 * it has been forgotten. The signal is raised in a forked child, and the parent then reads the
 * wait status and looks for the file, which both processes see on the same file system.
 */
#include "utils/interrupt.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Runs `body` in a child process (signal handlers are process-wide) and
// gives its wait status.
int in_child(const std::function<void()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    body();
    // Reached when the body returns, so the signal did not end the child; exit status 3 cannot
    // pass for the expected signal death or status 0.
    _exit(3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(RemoveFileOnTermination, TerminationSignalsRemoveTheRegisteredFile) {
  const TempDir dir;
  const fs::path file = dir / ".out.json.tmp";
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    write_file(file, "half");
    const int status = in_child([&] {
      remove_file_on_termination(file.native());
      ::raise(signal_number);
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
    EXPECT_FALSE(fs::exists(file)) << signal_number;
  }
  write_file(file, "half");
  const int status = in_child([&] {
    // With this handler SIGINT ends the child by a normal exit, hence WIFEXITED below.
    exit_on_interrupt("");
    remove_file_on_termination(file.native());
    ::raise(SIGINT);
  });
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(file));
}

TEST(RemoveFileOnTermination, ForgottenFilesStay) {
  const TempDir dir;
  const fs::path file = dir / "out.json";
  write_file(file, "complete");
  const int status = in_child([&] {
    remove_file_on_termination(file.native());
    forget_file_on_termination();
    ::raise(SIGTERM);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace quarsmith

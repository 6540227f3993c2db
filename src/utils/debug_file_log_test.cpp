/*
 * Drives FileDebugLog against real paths: an ordinary file, then a link, a pipe and another user's
 * file standing where the log should go. The constructor opens nothing, so a test can set up the
 * obstacle before the first write(). That write() decides the state: refusal() gives its outcome,
 * and after a refused one append() does nothing.
 */
#include "utils/debug_file_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FileDebugLog, WritesThenAppendsToAnOwnerOnlyFile) {
  TempDir dir;
  FileDebugLog log(dir / "debug.log");
  log.write("=== A ===\n");
  log.append("\n=== B ===\n");
  EXPECT_EQ(read_file(dir / "debug.log"), "=== A ===\n\n=== B ===\n");
  // A second write() truncates, so neither earlier section may remain.
  log.write("fresh\n");
  EXPECT_EQ(read_file(dir / "debug.log"), "fresh\n");
  EXPECT_EQ(fs::status(dir / "debug.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A refused write is told, never thrown; a later good write clears it.
TEST(FileDebugLog, RefusalIsToldAndClearedByTheNextGoodWrite) {
  TempDir dir;
  // The link dangles, yet O_CREAT must not create "elsewhere" through it: O_NOFOLLOW makes the
  // open fail at the link itself.
  fs::create_symlink(dir / "elsewhere", dir / "debug.log");
  FileDebugLog log(dir / "debug.log");
  EXPECT_EQ(log.refusal(), std::nullopt);
  EXPECT_NO_THROW(log.write("x"));
  // rfind with position 0 matches only at the start, making this a prefix test; the system's
  // reason after the colon is left open. Without a refusal, the empty string gives npos and fails.
  EXPECT_EQ(log.refusal().value_or("").rfind(
                "Cannot write debug log " + (dir / "debug.log").string() + ": ", 0),
            0u);
  fs::remove(dir / "debug.log");
  log.write("fine\n");
  EXPECT_EQ(log.refusal(), std::nullopt);
  EXPECT_EQ(read_file(dir / "debug.log"), "fine\n");
}

TEST(FileDebugLog, NeverWritesThroughALink) {
  TempDir dir;
  write_file(dir / "precious", "keep me");
  fs::create_symlink(dir / "precious", dir / "debug.log");
  FileDebugLog log(dir / "debug.log");
  log.write("x");
  EXPECT_TRUE(log.refusal().has_value());
  log.append("y");
  EXPECT_EQ(read_file(dir / "precious"), "keep me");
}

TEST(FileDebugLog, RefusesAPipeWithoutWaitingForItsReader) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "debug.log").c_str(), 0600), 0);
  FileDebugLog log(dir / "debug.log");
  // Without a reader a blocking open would wait forever; with one, the pipe
  // opens and is refused for not being a regular file.
  log.write("x");
  EXPECT_TRUE(log.refusal().has_value());
  const int reader = ::open((dir / "debug.log").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  log.write("x");
  EXPECT_NE(log.refusal().value_or("").find("not a regular file"), std::string::npos)
      << log.refusal().value_or("wrote into a pipe");
  log.append("y");
  char byte = 0;
  // With no writer left, read gives 0 at end of file; a leaked "x" or "y" would give 1.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
}

TEST(FileDebugLog, RefusesAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a file of another user";
  TempDir dir;
  // Lets the child still reach the file after it has given up root.
  fs::permissions(dir.path(), fs::perms::all);
  write_file(dir / "debug.log", "theirs");
  fs::permissions(dir / "debug.log", fs::perms::all);
  // Root owns the file; an unprivileged user must refuse to write it even
  // though its permissions would allow it.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. Exit codes: 2
    // for failed setup, 1 for no refusal, 3 for a wrong reason, 0 for the right one. _exit also
    // keeps the child from running TempDir's destructor on the parent's directory.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    FileDebugLog log(dir / "debug.log");
    log.write("mine");
    if (!log.refusal()) _exit(1);
    _exit(log.refusal()->find("owned by another user") != std::string::npos ? 0 : 3);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "debug.log"), "theirs");
}

}  // namespace
}  // namespace quarsmith

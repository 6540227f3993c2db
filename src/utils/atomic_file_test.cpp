#include "utils/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sorted because directory_iterator promises no order and callers compare whole vectors. Names
// starting with a dot are included, so hidden temporary files count too.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The text is moved into the closure, so the producer stays valid after the argument is gone.
auto writes(std::string text) {
  return [text = std::move(text)](std::ostream& out) { out << text; };
}

TEST(WriteFileAtomically, CreatesAFileLargerThanItsBuffer) {
  const TempDir dir;
  std::string text;
  for (int line = 0; line < 20000; ++line) text += "line " + std::to_string(line) + "\n";
  write_file_atomically(dir / "big.txt", writes(text));
  EXPECT_EQ(read_file(dir / "big.txt"), text);
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"big.txt"});
}

TEST(WriteFileAtomically, AFailingProducerLeavesTheEarlierFileAndNoTemporaryFile) {
  const TempDir dir;
  const fs::path path = dir / "export.json";
  write_file(path, "earlier");
  try {
    write_file_atomically(path, [](std::ostream& out) {
      out << std::string(200000, 'n');  // more than one buffer, so part reached the disk
      throw std::runtime_error("writer gave up");
    });
    FAIL() << "the producer's error was swallowed";
  } catch (const std::runtime_error& error) {
    // Compares the whole message: an error rewrapped as "Cannot write ..." would fail here.
    EXPECT_STREQ(error.what(), "writer gave up");
  }
  EXPECT_EQ(read_file(path), "earlier");
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"export.json"});
}

TEST(WriteFileAtomically, ReplacedFileKeepsItsPermissions) {
  const TempDir dir;
  const fs::path path = dir / "shared.csv";
  write_file(path, "old");
  // Mode 0640 is set explicitly, so the umask has no say, and its group bit tells a kept mode from
  // a plain owner-only 0600.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  write_file_atomically(path, writes("new"));
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(WriteFileAtomically, ALargeReplacedFileIsLetGoOfAfterTheNewOneIsInPlace) {
  if (!fs::is_directory("/proc/self/fd")) GTEST_SKIP() << "no /proc/self/fd to count in";
  const TempDir dir;
  const fs::path path = dir / "export.json";
  const std::string large(std::size_t{17} << 20, 'o');
  write_file(path, large);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  // A reader of the old file keeps reading the old content throughout.
  const int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const std::size_t before = open_descriptors();
  for (int round = 0; round < 3; ++round) {
    const std::string text =
        round == 2 ? "small" : std::string(std::size_t{17} << 20, static_cast<char>('a' + round));
    write_file_atomically(path, writes(text));
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"export.json"});
  }
  char first = 0;
  EXPECT_EQ(::pread(reader, &first, 1, 5 << 20), 1);
  EXPECT_EQ(first, 'o');
  ::close(reader);
  // Every replaced file's descriptor is closed soon after: none piles up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (open_descriptors() > before - 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(open_descriptors(), before - 1);
}

TEST(WriteFileAtomically, ReplacesTheFileBehindASymbolicLink) {
  const TempDir dir;
  write_file(dir / "data/real.json", "old");
  // A relative link target resolves against the link's own directory, not the working directory,
  // so this points at data/real.json inside the TempDir.
  fs::create_symlink("data/real.json", dir / "link.json");
  write_file_atomically(dir / "link.json", writes("new"));
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_EQ(read_file(dir / "data/real.json"), "new");
  EXPECT_EQ(listing(dir / "data"), std::vector<std::string>{"real.json"});
}

TEST(WriteFileAtomically, WritesIntoAPipeInPlace) {
  const TempDir dir;
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The reader must be open first: a non-blocking read end opens without a writer, and its
  // presence lets the writer open the pipe. The 16 bytes then fit in the pipe's buffer, so one
  // thread can write and read in turn.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  write_file_atomically(pipe, writes("through the pipe"));
  char buffer[64] = {};
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  // A failed read gives -1, which is turned into length 0 so that the comparison fails instead of
  // building a string of huge size.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "through the pipe");
  EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST(WriteFileAtomically, RefusesToReplaceAFileItMayNotWrite) {
  const TempDir dir;
  const fs::path path = dir / "shared/theirs.json";
  write_file(path, "theirs");
  // Renaming needs only the directory's permission; the file's must count.
  const int outcome = testing::with_unwritable_file(path, [&path] {
    // The result is a code: 0 for the expected error, 1 when the write went through, 2 for a
    // different message.
    try {
      write_file_atomically(path, writes("mine"));
      return 1;
    } catch (const std::runtime_error& error) {
      const bool expected = error.what() == "Cannot write " + path.string() + ": Permission denied";
      return expected ? 0 : 2;
    }
  });
  EXPECT_EQ(outcome, 0);
  EXPECT_EQ(read_file(path), "theirs");
  EXPECT_EQ(listing(dir / "shared"), std::vector<std::string>{"theirs.json"});
}

TEST(WriteFileAtomically, RemovesLeftoversOfEndedWritersOnly) {
  const TempDir dir;
  const std::string alive = ".out.json." + std::to_string(::getpid()) + ".0123456789abcdef.tmp";
  // Each name survives for its own reason: the first carries the id of this running process, the
  // second has "note" in place of the 16 hex digits, and the third belongs to another target.
  const std::vector<std::string> kept = {alive, ".out.json.12.note.tmp",
                                         ".other.json.999999999.0123456789abcdef.tmp"};
  for (const std::string& name : kept) write_file(dir / name, "x");
  // No process can have this id: it lies past the kernel's largest.
  write_file(dir / ".out.json.999999999.0123456789abcdef.tmp", "x");
  write_file_atomically(dir / "out.json", writes("new"));
  std::vector<std::string> expected = kept;
  expected.push_back("out.json");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing(dir.path()), expected);
}

TEST(WriteFileAtomically, ReportsAMissingDirectory) {
  const TempDir dir;
  // The folder "absent" is not created beforehand, and the write must report that rather than
  // create it.
  const fs::path path = dir / "absent/out.csv";
  try {
    write_file_atomically(path, writes("x"));
    FAIL() << "wrote into a missing directory";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write " + path.string() + ": No such file or directory");
  }
}

}  // namespace
}  // namespace quarsmith

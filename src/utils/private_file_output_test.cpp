#include "utils/private_file_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "utils/cache_files.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using quarsmith::testing::TempDir;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A streamed write given up, or failing, leaves the file as it was and no
// temporary file beside it.
TEST(PrivateStream, GivenUpLeavesTheFileAsItWas) {
  TempDir dir;
  const fs::path folder = dir / "cache";
  ASSERT_TRUE(write_private_file(folder, "f.cache", "before"));
  EXPECT_FALSE(write_private_stream(folder, "f.cache", [](PrivateFileOutput& out) {
    out.append("half");
    return false;
  }));
  EXPECT_FALSE(write_private_stream(folder, "f.cache", [](PrivateFileOutput& out) {
    out.append("1234");
    return out.overwrite(2, "abc");  // past what was written
  }));
  EXPECT_EQ(testing::read_file(folder / "f.cache"), "before");
  EXPECT_TRUE(write_private_stream(folder, "f.cache", [](PrivateFileOutput& out) {
    out.append("..");
    out.append(std::string(3u << 20, 'y'));
    out.append("z");
    return out.overwrite(0, "xx");
  }));
  EXPECT_EQ(testing::read_file(folder / "f.cache"), "xx" + std::string(3u << 20, 'y') + "z");
  EXPECT_EQ(mode_of(folder / "f.cache"), 0600U);
  for (const auto& item : fs::directory_iterator(folder)) {
    EXPECT_FALSE(item.path().filename().string().ends_with(".tmp")) << item.path();
  }
  std::string pieces;
  EXPECT_TRUE(read_private_pieces(folder, "f.cache", 4u << 20, [&](std::string_view piece) {
    EXPECT_LE(piece.size(), PRIVATE_PIECE_SIZE);
    pieces += piece;
    return true;
  }));
  EXPECT_EQ(pieces, testing::read_file(folder / "f.cache"));
  EXPECT_FALSE(read_private_pieces(folder, "f.cache", 1000, [](std::string_view) { return true; }));
}

}  // namespace
}  // namespace quarsmith

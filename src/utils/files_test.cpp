/*
 * Checks count_jsonl_names against a real temporary tree with hidden, deep, upper-case and linked
 * names.
 */
#include "utils/files.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quarsmith {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(CountJsonlNames, CountsEveryNameAtAnyDepthWithoutFollowingLinks) {
  TempDir dir;
  for (const char* name : {"a.jsonl", ".hidden/b.jsonl", "p/.c.jsonl", "1/2/3/4/5/6/7/deep.jsonl",
                           "p/d.JSONL", "p/e.txt"}) {
    write_file(dir / name, "");
  }
  std::filesystem::create_directories(dir / "dir.jsonl");
  std::filesystem::create_directory_symlink(dir / "p", dir / "linked");
  // Four files plus the directory dir.jsonl make 5; ignoring case adds d.JSONL for 6. Following
  // the link would count .c.jsonl twice.
  EXPECT_EQ(count_jsonl_names(dir.path(), false), 5);
  EXPECT_EQ(count_jsonl_names(dir.path(), true), 6);
  EXPECT_EQ(count_jsonl_names(dir / "absent", false), 0);
}

}  // namespace
}  // namespace quarsmith

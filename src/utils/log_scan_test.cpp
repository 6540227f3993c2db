#include "utils/log_scan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;

// A random tree of project folders with what real ones hold beside their
// logs (other files, hidden and deep folders, links) and now and then what
// makes the quick walk hand over: a folder named like a log, a dangling link.
void random_tree(const fs::path& root, std::mt19937& random, bool odd) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<fs::path> folders{root};
  for (int i = 0; i < 2 + pick(8); ++i) {
    // The first sits below the root, and is a second folder to list.
    const fs::path parent =
        i == 0 ? root : folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
    const std::string name = (i > 0 && pick(6) == 0 ? "." : "") + ("p" + std::to_string(i));
    fs::create_directories(parent / name);
    folders.push_back(parent / name);
  }
  for (int i = 0; i < 5 + pick(60); ++i) {
    const fs::path folder =
        folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
    const std::string suffix = pick(5) == 0 ? ".txt" : ".jsonl";
    testing::write_file(folder / ("f" + std::to_string(i) + suffix), "{}\n");
  }
  fs::create_symlink(folders.back(), root / "linked-folder");
  if (!fs::exists(root / "f0.jsonl")) testing::write_file(root / "f0.jsonl", "{}\n");
  fs::create_symlink(root / "f0.jsonl", root / "link.jsonl");
  if (odd) {
    if (pick(2) == 0) {
      fs::create_directories(folders.back() / "folder.jsonl");
      testing::write_file(folders.back() / "folder.jsonl" / "inner.jsonl", "{}\n");
    } else {
      fs::create_symlink(root / "missing.jsonl", folders.back() / "dangling.jsonl");
    }
  }
}

TEST(ListLogFiles, ListsAsTheWalkInTurnOnRandomTrees) {
  std::mt19937 random(35);
  for (int round = 0; round < 40; ++round) {
    const testing::TempDir dir;
    random_tree(dir.path(), random, round % 3 == 0);
    for (const int depth : {0, 1, 5}) {
      const std::vector<fs::path> folders{dir.path(), dir.path() / "p0"};
      std::vector<fs::path> quick_unreadable, turn_unreadable;
      std::vector<ListedLog> expected = walk_in_turn(folders, depth, &turn_unreadable);
      std::stable_sort(
          expected.begin(), expected.end(),
          [](const ListedLog& a, const ListedLog& b) { return a.modified > b.modified; });
      const std::vector<ListedLog> listed = list_log_files(folders, depth, &quick_unreadable);
      ASSERT_EQ(testing::listed_paths(listed), testing::listed_paths(expected))
          << "round " << round << " depth " << depth;
      for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].identity, expected[i].identity) << listed[i].path;
      }
      EXPECT_EQ(quick_unreadable, turn_unreadable);
    }
  }
}

// Folders larger than the slices their entries are examined in, with
// folders and other files among the logs and many equal times, which the
// place in the walk must order.
TEST(ListLogFiles, ListsLargeFoldersAsTheWalkInTurn) {
  std::mt19937 random(35);
  const testing::TempDir dir;
  const auto shared_time = fs::file_time_type::clock::now() - std::chrono::hours(3);
  for (const auto& [folder, count] : {std::pair{"big", 700}, {"medium", 130}, {"small", 3}}) {
    for (int i = 0; i < count; ++i) {
      const fs::path file = dir / folder / ("f" + std::to_string(i) + ".jsonl");
      testing::write_file(file, "{}\n");
      if (random() % 3 != 0) fs::last_write_time(file, shared_time);
    }
  }
  for (int i = 0; i < 20; ++i) {
    const fs::path below = dir / "big" / ("sub" + std::to_string(i));
    testing::write_file(below / "inner.jsonl", "{}\n");
    testing::write_file(dir / "big" / ("notes" + std::to_string(i) + ".txt"), "x");
    fs::last_write_time(below / "inner.jsonl", shared_time);
  }
  const std::vector<fs::path> folders{dir.path()};
  std::vector<ListedLog> expected = walk_in_turn(folders, 5, nullptr);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const ListedLog& a, const ListedLog& b) { return a.modified > b.modified; });
  ASSERT_EQ(expected.size(), 700U + 130U + 3U + 20U);
  // The threads take the slices in another order each time.
  for (int round = 0; round < 5; ++round) {
    const std::vector<ListedLog> listed = list_log_files(folders, 5, nullptr);
    ASSERT_EQ(testing::listed_paths(listed), testing::listed_paths(expected)) << "round " << round;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      ASSERT_EQ(listed[i].identity, expected[i].identity) << listed[i].path;
    }
  }
  // A log that is no file makes the walk in turn take over, in a large
  // folder as in a small one.
  fs::create_directories(dir / "big" / "zz-folder.jsonl");
  EXPECT_EQ(testing::listed_paths(list_log_files(folders, 5, nullptr)), testing::listed_paths([&] {
              std::vector<ListedLog> turn = walk_in_turn(folders, 5, nullptr);
              std::stable_sort(turn.begin(), turn.end(), [](const auto& a, const auto& b) {
                return a.modified > b.modified;
              });
              return turn;
            }()));
}

// Folders of sizes about the slices' edges: the slices are handed out while
// the folder is still being listed, the last one by the thread that lists.
TEST(ListLogFiles, ListsFoldersAtTheSlicesEdgesAsTheWalkInTurn) {
  const testing::TempDir dir;
  for (const int count : {0, 1, 127, 128, 129, 255, 256, 257, 384}) {
    const fs::path folder = dir / ("n" + std::to_string(count));
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      testing::write_file(folder / ("f" + std::to_string(i) + (i % 50 == 7 ? ".txt" : ".jsonl")),
                          "{}\n");
    }
    if (count > 200) testing::write_file(folder / "deeper" / "inner.jsonl", "{}\n");
  }
  const std::vector<fs::path> folders{dir.path()};
  std::vector<ListedLog> expected = walk_in_turn(folders, 5, nullptr);
  sort_newest_first(expected);
  for (int round = 0; round < 3; ++round) {
    const std::vector<ListedLog> listed = list_log_files(folders, 5, nullptr);
    ASSERT_EQ(testing::listed_paths(listed), testing::listed_paths(expected)) << "round " << round;
  }
  std::vector<ListedLog> walked = list_log_files_in_walk_order(folders, 5, nullptr);
  std::vector<ListedLog> turn = walk_in_turn(folders, 5, nullptr);
  EXPECT_EQ(testing::listed_paths(walked), testing::listed_paths(turn));
}

// Newest first, equal times in the order given, whatever the mix of ties.
TEST(SortNewestFirst, EqualsAStableSortByTime) {
  std::mt19937 random(35);
  for (const std::size_t count : {0U, 1U, 2U, 17U, 1000U, 5000U}) {
    for (const unsigned spread : {1U, 3U, 1000000U}) {
      std::vector<ListedLog> files;
      for (std::size_t i = 0; i < count; ++i) {
        ListedLog file;
        file.path = "/logs/f" + std::to_string(i) + ".jsonl";
        file.modified = FileTime{1'700'000'000 + static_cast<std::int64_t>(random() % spread),
                                 static_cast<std::int32_t>(random() % 2 * 500)};
        files.push_back(std::move(file));
      }
      std::vector<ListedLog> expected = files;
      std::stable_sort(
          expected.begin(), expected.end(),
          [](const ListedLog& a, const ListedLog& b) { return a.modified > b.modified; });
      sort_newest_first(files);
      ASSERT_EQ(testing::listed_paths(files), testing::listed_paths(expected))
          << count << " " << spread;
    }
  }
  // Times too far apart for one key, and at the ends of their range.
  std::vector<ListedLog> far;
  for (const std::int64_t seconds : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::min(), std::int64_t{-1},
                                     std::int64_t{0}, std::int64_t{1'700'000'000}}) {
    ListedLog file;
    file.path = "/logs/far" + std::to_string(far.size()) + ".jsonl";
    file.modified = FileTime{seconds, 999'999'999};
    far.push_back(std::move(file));
  }
  std::vector<ListedLog> expected = far;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const ListedLog& a, const ListedLog& b) { return a.modified > b.modified; });
  sort_newest_first(far);
  EXPECT_EQ(testing::listed_paths(far), testing::listed_paths(expected));
}

TEST(ListLogFiles, FailsAndPassesOverAsTheWalkInTurn) {
  const testing::TempDir dir;
  EXPECT_THROW(list_log_files({dir / "missing"}, 5, nullptr), fs::filesystem_error);
  testing::write_file(dir / "a-file", "x");
  EXPECT_THROW(list_log_files({dir / "a-file"}, 5, nullptr), fs::filesystem_error);
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  testing::write_file(dir / "open" / "a.jsonl", "{}\n");
  testing::write_file(dir / "closed" / "b.jsonl", "{}\n");
  fs::permissions(dir / "closed", fs::perms::none);
  std::vector<fs::path> unreadable;
  const std::vector<ListedLog> listed = list_log_files({dir.path()}, 5, &unreadable);
  fs::permissions(dir / "closed", fs::perms::owner_all);
  EXPECT_EQ(testing::listed_paths(listed),
            std::vector<std::string>{(dir / "open" / "a.jsonl").string()});
  EXPECT_EQ(unreadable, std::vector<fs::path>{dir / "closed"});
}

}  // namespace
}  // namespace quarsmith

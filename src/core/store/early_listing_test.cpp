#include "core/store/early_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/read/log_places.h"
#include "doubles/map_environment.h"
#include "test_support.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;

// What the store would list itself, once, and only for its own folders.
TEST(EarlyListing, GivesTheStoresOwnListingOnceAndOnlyForItsFolders) {
  const testing::TempDir dir;
  testing::write_file(dir / "data" / "projects" / "p" / "a.jsonl", "{}\n");
  testing::write_file(dir / "data" / "projects" / "q" / "b.jsonl", "{}\n");
  testing::write_file(dir / "other" / "c.jsonl", "{}\n");
  const MapEnvironment env{{"HOME", (dir / "home").string()},
                           {"CLAUDE_DATA_PATH", (dir / "data").string()}};
  const std::vector<fs::path> folders = find_claude_home(env);
  std::vector<fs::path> unreadable;
  const std::vector<ListedLog> expected = list_log_files(folders, STORE_LISTING_DEPTH, &unreadable);
  ASSERT_EQ(expected.size(), 2U);
  {
    EarlyListing early(env);
    const std::optional<EarlyLogs> logs = early.take(folders);
    ASSERT_TRUE(logs.has_value());
    EXPECT_EQ(testing::listed_paths(logs->files), testing::listed_paths(expected));
    EXPECT_EQ(logs->unreadable, unreadable);
    EXPECT_FALSE(early.take(folders).has_value());
  }
  EarlyListing elsewhere(env);
  EXPECT_FALSE(elsewhere.take({dir / "other"}).has_value());
  // One never asked for is waited for on the way out.
  const EarlyListing unused(env);
}

// A failure is left for the store to meet again in its own listing.
TEST(EarlyListing, GivesNothingWhereTheListingFails) {
  const testing::TempDir dir;
  const MapEnvironment missing{{"HOME", (dir / "home").string()},
                               {"CLAUDE_DATA_PATH", (dir / "missing").string()}};
  EarlyListing early(missing);
  EXPECT_FALSE(early.take({dir / "missing"}).has_value());
  testing::write_file(dir / "a-file", "x");
  const MapEnvironment not_a_folder{{"HOME", (dir / "home").string()},
                                    {"CLAUDE_DATA_PATH", (dir / "a-file").string()}};
  EarlyListing refused(not_a_folder);
  EXPECT_FALSE(refused.take({dir / "a-file"}).has_value());
}

}  // namespace
}  // namespace quarsmith

#include "core/store/official_readings.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doubles/map_environment.h"
#include "test_support.h"
#include "utils/cache_files.h"

namespace quarsmith {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::minutes;
using testing::TempDir;
using testing::utc;

// kReset lies 90 minutes after this, so the default five-hour window is still running at kNow.
const UtcTime kNow = utc("2025-06-15T12:30:00");
const UtcTime kReset = utc("2025-06-15T14:00:00");

OfficialReading reading(UtcTime read_at, double share, double tokens, UtcTime reset = kReset) {
  return OfficialReading{read_at,
                         {OfficialWindow{share, reset}, OfficialWindow{18.25, reset + hours(72)}},
                         tokens,
                         std::nullopt};
}

TEST(OfficialReadings, RoundTripKeepsEveryFigureExactly) {
  OfficialReading week_only{
      kNow - minutes(3), {{}, OfficialWindow{0.1, kReset + hours(100)}}, 0, std::nullopt};
  week_only.week_tokens = 0.5;
  OfficialReading five_only{
      kNow - minutes(2), {OfficialWindow{100, kReset}, {}}, 1e9 / 3, std::nullopt};
  OfficialReading both = reading(kNow, 42.5, 12'345.6);
  both.week_tokens = 1e12 / 7;
  const std::vector<OfficialReading> readings = {week_only, five_only, both,
                                                 reading(kNow, 43, 12'400)};
  const std::string text = encode_readings(readings);
  EXPECT_EQ(text.substr(0, text.find('\n')), "quarsmith-monitor readings 2");
  EXPECT_EQ(decode_readings(text), readings);
  EXPECT_EQ(decode_readings(encode_readings({})), std::vector<OfficialReading>{});
}

// A file kept before the seven-day window's tokens were noted reads as it
// was, without them.
TEST(OfficialReadings, FirstVersionReadsWithoutTheWeeksTokens) {
  const std::string text =
      "quarsmith-monitor readings 1\n"
      "1749990600000000 42.5 1749996000000000 18.25 1750255200000000 12345.6\n";
  OfficialReading expected = reading(kNow, 42.5, 12'345.6);
  EXPECT_EQ(decode_readings(text), std::vector<OfficialReading>{expected});
  EXPECT_EQ(decode_readings("quarsmith-monitor readings 1\n"
                            "1749990600000000 42 1749996000000000 - - 0 5\n"),
            std::nullopt);
}

TEST(OfficialReadings, DamagedTextIsNeverHalfRead) {
  const std::string good = encode_readings({reading(kNow, 42, 100), reading(kNow, 50, 200)});
  const std::string header = "quarsmith-monitor readings 2\n";
  for (const std::string& damaged : {
           std::string(),
           std::string("quarsmith-monitor readings 3\n"),
           good.substr(0, good.size() - 1),  // last line cut short
           good.substr(0, good.size() - 10),
           header + "1 2 3\n",
           header + "1749990600000000 42 x - - 0 -\n",
           header + "1749990600000000 142 1749996000000000 - - 0 -\n",
           header + "1749990600000000 42 1749996000000000 - - -5 -\n",
           header + "1749990600000000 42 1749996000000000 - - 5 -5\n",
           header + "1749990600000000 42 1749996000000000 - - 5 inf\n",
           header + "1749990600000000 42 1749996000000000 - - 5\n",
           header + "1749990600000000 42 1749996000000000 - - nan -\n",
           header + "1749990600000000 42 - - - 0 -\n",
           header + "1749990600000000 42 1749996000000000 - - 0 - extra\n",
           good + "\n",
           // Beyond what any run writes: no token count that large, no time
           // outside the years 1 to 9999.
           header + "1749990600000000 42 1749996000000000 - - 1e308 -\n",
           header + "1749990600000000 42 1749996000000000 - - 1000000000001 -\n",
           header + "1749990600000000 42 1749996000000000 - - inf -\n",
           header + "1749990600000000 42 1749996000000000 - - 5 1000000000001\n",
           header + "1749990600000000 42 -9223372036854775808 - - 0 -\n",
           header + "9223372036854775807 - - - - 0 -\n",
           header + "253402300800000000 - - - - 0 -\n",
           header + "-62135596800000001 - - - - 0 -\n",
           header + "1749990600000000 - - 10 253402300800000000 0 -\n",
       }) {
    EXPECT_EQ(decode_readings(damaged), std::nullopt) << damaged;
  }
  // The bounds themselves are kept.
  const std::string edges =
      header + "-62135596800000000 - - - - 0 -\n" +
      "253402300799999999 0 253402300799999999 100 1749996000000000 1e12 1e12\n";
  ASSERT_NE(decode_readings(edges), std::nullopt);
  EXPECT_EQ(decode_readings(edges)->back().window_tokens, 1e12);
  EXPECT_EQ(decode_readings(edges)->back().week_tokens, 1e12);
}

// A reading dated ahead of the clock is neither shown nor kept: it would
// stay the newest for ever and never age out.
TEST(OfficialReadings, ReadingsAheadOfTheClockAreDropped) {
  std::vector<OfficialReading> readings = {reading(kNow - minutes(10), 30, 1),
                                           reading(kNow + minutes(1), 31, 2),
                                           reading(kNow + hours(24 * 100), 99, 3)};
  remember_reading(readings, reading(kNow, 32, 4), kNow);
  EXPECT_EQ(readings,
            (std::vector<OfficialReading>{reading(kNow - minutes(10), 30, 1), reading(kNow, 32, 4),
                                          reading(kNow + minutes(1), 31, 2)}));
  // A repeat of a reading ahead of the clock no longer moves on from it.
  std::vector<OfficialReading> repeated = {reading(kNow + hours(24 * 100), 40, 1)};
  remember_reading(repeated, reading(kNow, 40, 1), kNow);
  EXPECT_EQ(repeated, std::vector<OfficialReading>{reading(kNow, 40, 1)});
}

// One run with the clock a month ahead ages nothing out; once the clock is
// right again its own reading is the one dropped.
TEST(OfficialReadings, AClockFarAheadLosesNoReading) {
  std::vector<OfficialReading> readings = {reading(kNow - hours(24 * 20), 30, 1),
                                           reading(kNow, 31, 2)};
  const UtcTime ahead = kNow + hours(24 * 31);
  remember_reading(readings, reading(ahead, 32, 3, ahead + hours(1)), ahead);
  EXPECT_EQ(readings.size(), 3u);
  remember_reading(readings, reading(kNow + minutes(5), 33, 4), kNow + minutes(5));
  EXPECT_EQ(readings, (std::vector<OfficialReading>{reading(kNow - hours(24 * 20), 30, 1),
                                                    reading(kNow, 31, 2),
                                                    reading(kNow + minutes(5), 33, 4)}));
}

// From the file's end: the same readings as a whole decode within the span
// of the newest, and the week's newest reading however old.
TEST(OfficialReadings, RecentReadingsAreTheWholeFilesLastHours) {
  std::vector<OfficialReading> readings;
  readings.reserve(40);
  for (int i = 0; i < 40; ++i) readings.push_back(reading(kNow - minutes(600 - 15 * i), 20, i));
  const std::string text = encode_readings(readings);
  const auto recent = decode_recent_readings(text, kNow, hours(6));
  ASSERT_TRUE(recent);
  std::vector<OfficialReading> expected = readings;
  std::erase_if(expected, [](const auto& r) { return r.read_at < kNow - minutes(15) - hours(6); });
  EXPECT_EQ(*recent, expected);
  EXPECT_EQ(decode_recent_readings(encode_readings({}), kNow, hours(6)),
            std::vector<OfficialReading>{});

  // The last hours say nothing of the week: it is looked for further back.
  for (OfficialReading& r : readings) {
    if (r.read_at > kNow - hours(8)) r.figures.seven_day.reset();
  }
  const auto with_week = decode_recent_readings(encode_readings(readings), kNow, hours(6));
  ASSERT_TRUE(with_week && !with_week->empty());
  EXPECT_TRUE(with_week->front().figures.seven_day);
  EXPECT_LE(with_week->front().read_at, kNow - hours(8));

  // One dated ahead of the clock is left out, and the span counts from the
  // newest of the others.
  std::vector<OfficialReading> ahead = readings;
  ahead.push_back(reading(kNow + hours(3), 20, 99));
  const auto without_ahead = decode_recent_readings(encode_readings(ahead), kNow, hours(6));
  ASSERT_TRUE(without_ahead);
  EXPECT_EQ(without_ahead->back(), readings.back());
  EXPECT_EQ(without_ahead->size(), with_week->size());

  // A damaged line among those read, or a cut last line, gives nothing; one
  // out of order has the file read whole.
  const std::string header = "quarsmith-monitor readings 2\n";
  EXPECT_EQ(decode_recent_readings(text + "1 2 3\n", kNow, hours(6)), std::nullopt);
  EXPECT_EQ(decode_recent_readings(text.substr(0, text.size() - 1), kNow, hours(6)), std::nullopt);
  EXPECT_EQ(decode_recent_readings(header + "\n", kNow, hours(6)), std::nullopt);
  EXPECT_EQ(decode_recent_readings("quarsmith-monitor readings 3\n", kNow, hours(6)), std::nullopt);
  std::vector<OfficialReading> swapped = expected;
  std::swap(swapped[1], swapped[2]);
  const std::string unsorted = header + encode_readings(swapped).substr(header.size());
  EXPECT_EQ(decode_recent_readings(unsorted, kNow, hours(6)), expected);
}

TEST(OfficialReadings, BoundedByAgeAndCountAndRepeatsOnlyMoveOn) {
  std::vector<OfficialReading> readings;
  remember_reading(readings, reading(kNow - hours(24 * 31), 10, 1), kNow);
  EXPECT_TRUE(readings.empty());  // older than 30 days
  remember_reading(readings, reading(kNow - hours(2), 10, 1), kNow);
  // Same figures one hour later: the stored reading moves from two hours ago to one hour ago, and
  // no second one is added.
  remember_reading(readings, reading(kNow - hours(1), 10, 1), kNow);
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].read_at, kNow - hours(1));
  remember_reading(readings, reading(kNow, 11, 1), kNow);
  EXPECT_EQ(readings.size(), 2u);
  // An earlier clock that took its turn later still goes in its place.
  remember_reading(readings, reading(kNow - minutes(30), 12, 1), kNow);
  // The reading from 30 minutes ago belongs between the one an hour old and the one at kNow, hence
  // index 1.
  EXPECT_EQ(readings[1].figures.five_hour->used_percentage, 12);

  std::vector<OfficialReading> many;
  for (std::size_t i = 0; i < READINGS_KEPT_MAX + 5; ++i) {
    // The token count changes each time, so no reading merges into the one before. The oldest is
    // 20,000 minutes back, just under 14 days, so the age limit drops none and the count limit
    // alone is at work.
    remember_reading(many, reading(kNow - minutes(20'000) + minutes(i), 10, double(i)), kNow);
  }
  ASSERT_EQ(many.size(), READINGS_KEPT_MAX);
  // Of 10,005 readings the first five go, those with tokens 0 to 4.
  EXPECT_EQ(many.front().window_tokens, 5.0);  // the oldest went first
  EXPECT_EQ(many.back().window_tokens, double(READINGS_KEPT_MAX + 4));
}

// Worked by hand: 30,000 tokens at 10 % imply 300,000; 80,000 at 20 %
// 400,000; 90,000 at 25 % 360,000. The median is 360,000. The 3 % reading,
// the other window's and the one without a five-hour window count not.
TEST(OfficialReadings, ImpliedLimitIsTheMedianOfTheWindowsReadings) {
  const std::vector<OfficialReading> readings = {
      reading(kNow - minutes(90), 3, 2'000),
      reading(kNow - minutes(80), 10, 30'000),
      reading(kNow - minutes(70), 80, 1'000, kReset - hours(5)),
      reading(kNow - minutes(60), 20, 80'000),
      OfficialReading{
          kNow - minutes(50), {{}, OfficialWindow{50, kReset + hours(9)}}, 0, std::nullopt},
      // The same window reported a few seconds apart.
      reading(kNow - minutes(40), 25, 90'000, kReset + std::chrono::seconds(20)),
  };
  EXPECT_DOUBLE_EQ(*implied_limit(readings, kReset), 360'000.0);
  std::vector<OfficialReading> even = readings;
  even.pop_back();
  EXPECT_DOUBLE_EQ(*implied_limit(even, kReset), 350'000.0);
  EXPECT_EQ(implied_limit(readings, kReset + hours(5)), std::nullopt);
  EXPECT_EQ(implied_limit({reading(kNow, 4.99, 1000)}, kReset), std::nullopt);
}

TEST(OfficialReadings, CurrentReadingIsFreshAndOfARunningWindow) {
  const std::vector<OfficialReading> readings = {
      reading(kNow - minutes(20), 30, 1),
      OfficialReading{
          kNow - minutes(5), {{}, OfficialWindow{50, kReset + hours(9)}}, 0, std::nullopt}};
  EXPECT_EQ(current_reading(readings, kNow, READING_SHOWN_FOR), readings[0]);
  EXPECT_EQ(current_reading(readings, kNow + minutes(10), READING_SHOWN_FOR), readings[0]);
  EXPECT_EQ(current_reading(readings, kNow + minutes(11), READING_SHOWN_FOR), std::nullopt);
  EXPECT_EQ(current_reading({reading(kNow - minutes(1), 30, 1, kNow)}, kNow, READING_SHOWN_FOR),
            std::nullopt);
  EXPECT_EQ(current_reading({}, kNow, READING_SHOWN_FOR), std::nullopt);
}

TEST(OfficialReadings, StateFolderFromTheEnvironment) {
  MapEnvironment env;
  EXPECT_EQ(readings_dir(env, OsFamily::LINUX), std::nullopt);
  env.set("HOME", "/home/ana");
  EXPECT_EQ(readings_dir(env, OsFamily::LINUX),
            fs::path("/home/ana/.local/state/quarsmith-monitor"));
  // A relative path is passed over as if it were not set, and the folder under HOME is used again.
  env.set("XDG_STATE_HOME", "relative");
  EXPECT_EQ(readings_dir(env, OsFamily::LINUX),
            fs::path("/home/ana/.local/state/quarsmith-monitor"));
  env.set("XDG_STATE_HOME", "/x/state");
  EXPECT_EQ(readings_dir(env, OsFamily::LINUX), fs::path("/x/state/quarsmith-monitor"));
  // XDG_STATE_HOME is still set at this point, so this also shows that it does not count on macOS.
  EXPECT_EQ(readings_dir(env, OsFamily::MACOS),
            fs::path("/home/ana/Library/Application Support/quarsmith-monitor"));
}

class ReadingsFileTest : public ::testing::Test {
 protected:
  // Lies two levels below the temporary folder and does not exist at first, so the first recording
  // has to create it.
  fs::path folder() const { return dir / "state/quarsmith-monitor"; }
  fs::path file() const { return folder() / "readings"; }
  TempDir dir;
};

TEST_F(ReadingsFileTest, RecordsAndLoadsPrivately) {
  EXPECT_TRUE(load_readings(folder(), kNow).empty());
  const RecordedReadings first = record_reading(folder(), reading(kNow - minutes(1), 40, 10), kNow);
  EXPECT_TRUE(first.warnings.empty());
  const RecordedReadings second = record_reading(folder(), reading(kNow, 41, 20), kNow);
  EXPECT_EQ(second.readings.size(), 2u);
  EXPECT_EQ(load_readings(folder(), kNow), second.readings);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A full file is read from its end; readings closer together than its end
// holds have it read whole. Either way as from all of the text.
TEST_F(ReadingsFileTest, RecentReadingsOfAFullFile) {
  for (const auto apart : {std::chrono::seconds(60), std::chrono::seconds(2)}) {
    std::vector<OfficialReading> readings;
    for (std::size_t i = READINGS_KEPT_MAX; i-- > 0;) {
      readings.push_back(reading(kNow - apart * static_cast<int>(i), 20, double(i)));
    }
    const std::string text = encode_readings(readings);
    testing::write_file(file(), text);
    fs::permissions(folder(), fs::perms::owner_all);
    const std::vector<OfficialReading> recent = load_recent_readings(folder(), kNow);
    EXPECT_EQ(recent, decode_recent_readings(text, kNow, READINGS_FOR_NOW)) << apart.count();
    EXPECT_EQ(recent.front().read_at, std::max(kNow - apart * 9'999, kNow - READINGS_FOR_NOW))
        << apart.count();
  }
}

// A watch answers as load_readings does at every moment: nothing before the
// first reading, each new one as it is kept, nothing once the file is gone.
TEST_F(ReadingsFileTest, WatchFollowsTheFile) {
  ReadingsWatch watch(folder());
  EXPECT_TRUE(watch.readings(kNow).empty());
  record_reading(folder(), reading(kNow - minutes(1), 40, 10), kNow);
  EXPECT_EQ(watch.readings(kNow), load_readings(folder(), kNow));
  EXPECT_EQ(watch.readings(kNow).size(), 1u);
  record_reading(folder(), reading(kNow, 41, 20), kNow);
  EXPECT_EQ(watch.readings(kNow), load_readings(folder(), kNow));
  EXPECT_EQ(watch.readings(kNow).size(), 2u);
  fs::remove(file());
  EXPECT_TRUE(watch.readings(kNow).empty());
}

TEST_F(ReadingsFileTest, DamagedFileIsSetAsideWithAWarning) {
  testing::write_file(file(), "quarsmith-monitor readings 1\n1 2 3\n");
  fs::permissions(folder(), fs::perms::owner_all);
  EXPECT_TRUE(load_readings(folder(), kNow).empty());
  const RecordedReadings recorded = record_reading(folder(), reading(kNow, 40, 10), kNow);
  ASSERT_EQ(recorded.warnings.size(), 1u);
  EXPECT_EQ(recorded.warnings[0], "⚠️  " + file().string() +
                                      " could not be read as readings; "
                                      "set aside as " +
                                      file().string() + ".damaged.1");
  EXPECT_EQ(recorded.readings, std::vector<OfficialReading>{reading(kNow, 40, 10)});
  EXPECT_EQ(testing::read_file(file().string() + ".damaged.1"),
            "quarsmith-monitor readings 1\n1 2 3\n");
  EXPECT_EQ(load_readings(folder(), kNow), recorded.readings);
}

// Every damaged file keeps a copy of its own, the newest few of them, and
// the warning names the copy made and each one removed.
TEST_F(ReadingsFileTest, EachDamagedFileKeepsItsOwnCopy) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  testing::write_file(folder() / "readings.damaged", "from an older version\n");
  for (std::size_t i = 1; i <= PRIVATE_COPIES_KEPT + 2; ++i) {
    testing::write_file(file(), "damage " + std::to_string(i) + "\n");
    const RecordedReadings recorded = record_reading(folder(), reading(kNow, 40, 10), kNow);
    std::vector<std::string> expected = {"⚠️  " + file().string() +
                                         " could not be read as readings; set aside as " +
                                         file().string() + ".damaged." + std::to_string(i)};
    if (i > PRIVATE_COPIES_KEPT) {
      expected.push_back("⚠️  Removed the oldest set-aside copy " + file().string() +
                         ".damaged." + std::to_string(i - PRIVATE_COPIES_KEPT));
    }
    EXPECT_EQ(recorded.warnings, expected) << i;
  }
  for (std::size_t i = 1; i <= PRIVATE_COPIES_KEPT + 2; ++i) {
    const fs::path copy = file().string() + ".damaged." + std::to_string(i);
    EXPECT_EQ(fs::exists(copy), i > 2) << copy;
    if (i > 2) {
      EXPECT_EQ(testing::read_file(copy), "damage " + std::to_string(i) + "\n");
    }
  }
  EXPECT_EQ(testing::read_file(folder() / "readings.damaged"), "from an older version\n");
}

// A file of the user's that only cannot be read now is no damage: it stays
// as it is, and the run says why the reading was not kept.
TEST_F(ReadingsFileTest, AnUnreadableFileIsReportedNotSetAside) {
  const std::string intact = encode_readings({reading(kNow - minutes(5), 30, 1)});
  testing::write_file(file(), intact);
  fs::permissions(folder(), fs::perms::owner_all);
  fs::permissions(file(), fs::perms::none);
  // Root reads every file, so the run is made as another user then.
  const auto record = [&] {
    const RecordedReadings recorded = record_reading(folder(), reading(kNow, 40, 10), kNow);
    return recorded.warnings == std::vector<std::string>{"⚠️  Reading not kept in " +
                                                         file().string() + ": it cannot be read"} &&
           recorded.readings.size() == 1;
  };
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user to run as";
    for (const fs::path& path : {dir.path(), dir / "state", folder(), file()}) {
      ASSERT_EQ(::chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
      ::_exit(::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0 && record() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    EXPECT_TRUE(record());
  }
  fs::permissions(file(), fs::perms::owner_read);
  EXPECT_EQ(testing::read_file(file()), intact);
  EXPECT_FALSE(fs::exists(file().string() + ".damaged.1"));
}

// A watch and a load leave out readings dated ahead of the clock, until the
// clock reaches them.
TEST_F(ReadingsFileTest, ReadingsAheadOfTheClockAreNotShown) {
  const std::vector<OfficialReading> kept = {reading(kNow - minutes(5), 30, 1),
                                             reading(kNow + minutes(10), 31, 2)};
  testing::write_file(file(), encode_readings(kept));
  fs::permissions(folder(), fs::perms::owner_all);
  ReadingsWatch watch(folder());
  EXPECT_EQ(load_readings(folder(), kNow), std::vector<OfficialReading>{kept[0]});
  EXPECT_EQ(watch.readings(kNow), std::vector<OfficialReading>{kept[0]});
  EXPECT_EQ(watch.readings(kNow + minutes(9)), kept);
  EXPECT_EQ(load_readings(folder(), kNow + minutes(9)), kept);
}

// A link in the file's place is neither followed for reading nor written
// through: it is set aside, and what it pointed to stays as it was.
TEST_F(ReadingsFileTest, LinkInItsPlaceIsNeverFollowed) {
  testing::write_file(dir / "elsewhere", encode_readings({reading(kNow, 99, 1)}));
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  fs::create_symlink(dir / "elsewhere", file());
  EXPECT_TRUE(load_readings(folder(), kNow).empty());
  const RecordedReadings recorded = record_reading(folder(), reading(kNow, 40, 10), kNow);
  EXPECT_EQ(recorded.warnings.size(), 1u);
  EXPECT_EQ(recorded.readings.size(), 1u);
  EXPECT_EQ(testing::read_file(dir / "elsewhere"), encode_readings({reading(kNow, 99, 1)}));
  EXPECT_FALSE(fs::is_symlink(file()));
  EXPECT_TRUE(fs::is_symlink(file().string() + ".damaged.1"));
}

TEST_F(ReadingsFileTest, AFolderOthersMayWriteIsRefused) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::all);
  const RecordedReadings recorded = record_reading(folder(), reading(kNow, 40, 10), kNow);
  ASSERT_EQ(recorded.warnings.size(), 1u);
  EXPECT_EQ(recorded.warnings[0], "⚠️  Reading not kept in " + file().string() +
                                      ": it is writable by group or others");
  // The caller still gets the new reading, although no file was written.
  EXPECT_EQ(recorded.readings.size(), 1u);
  EXPECT_FALSE(fs::exists(file()));
}

// Two runs at once, each recording many readings: none is lost.
TEST_F(ReadingsFileTest, TwoWritersAtOnceLoseNothing) {
  constexpr int kEach = 40;
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    children[child] = ::fork();
    ASSERT_GE(children[child], 0);
    if (children[child] == 0) {
      for (int i = 0; i < kEach; ++i) {
        const RecordedReadings recorded = record_reading(
            folder(), reading(kNow - minutes(i), 10 + child, double(child * 1000 + i)), kNow);
        if (!recorded.warnings.empty()) ::_exit(1);
      }
      ::_exit(0);
    }
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(load_readings(folder(), kNow).size(), 2u * kEach);
}

}  // namespace
}  // namespace quarsmith

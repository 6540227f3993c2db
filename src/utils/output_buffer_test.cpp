/*
 * Checks that text passing through OutputBuffer arrives complete, in order and no earlier than
 * necessary, and that its number and instant writers give the same text as the string functions.
 * through_buffer runs a fill function on a fresh buffer over a string stream and returns what
 * arrived. Most cases use the smallest capacity, so that flushes fall between the appends. The
 * comparisons with format_shortest and format_instant_iso add many generated values to the chosen
 * edge cases.
 */
#include "utils/output_buffer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "utils/numbers.h"

namespace quarsmith {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::utc;

// Everything that reached the stream.
template <typename Fill>
std::string through_buffer(std::size_t capacity, Fill fill) {
  std::ostringstream out;
  OutputBuffer buffer(out, capacity);
  fill(buffer);
  // The destructor does not flush, so without this call the last block would be missing from the
  // result.
  buffer.flush();
  return out.str();
}

TEST(OutputBuffer, KeepsTheOrderOfTextsAroundTheBlockEdge) {
  constexpr std::size_t kCapacity = OutputBuffer::kMinCapacity;
  // Lengths just below, at and beyond the block, mixed with single characters
  // and numbers so that each kind of append meets a nearly full block.
  std::string expected;
  const std::string text = through_buffer(kCapacity, [&](OutputBuffer& buffer) {
    char next = 'a';
    // Each round begins with whatever the round before left in the block, so the same size meets
    // different amounts of free space; 64 and more can also take the direct path to the stream.
    for (const std::size_t size : {0, 1, 63, 64, 65, 7, 200, 62, 3, 128, 1, 64}) {
      const std::string piece(size, next);
      next = static_cast<char>(next == 'z' ? 'a' : next + 1);
      buffer.append(piece);
      buffer.append('|');
      // The smallest 64-bit integer, written as a subtraction because 9223372036854775808 alone
      // does not fit the type. With its sign it is the longest integer text, 20 characters.
      buffer.append_integer(-9223372036854775807 - 1);
      buffer.append_shortest(-1.2345678901234568e-300);
      // The instant holds UTC and an offset of -330 minutes, so 10:31:12.345 is written as
      // 05:01:12.345000-05:30.
      buffer.append_instant_iso(Instant{utc("2025-06-15T10:31:12.345"), minutes(-330)});
      expected += piece + "|-9223372036854775808-1.2345678901234568e-300" +
                  "2025-06-15T05:01:12.345000-05:30";
    }
  });
  EXPECT_EQ(text, expected);
}

TEST(OutputBuffer, NothingReachesTheStreamBeforeTheBlockIsFull) {
  std::ostringstream out;
  OutputBuffer buffer(out, 100);
  buffer.append(std::string(99, 'x'));
  EXPECT_EQ(out.str(), "");
  // One byte is free and two are needed, so the 99 gathered bytes are flushed and "yz" waits in
  // the emptied block.
  buffer.append("yz");
  EXPECT_EQ(out.str(), std::string(99, 'x'));
}

TEST(OutputBuffer, WritesNumbersAsFormatShortestDoes) {
  std::vector<double> values = {0.0,
                                -0.0,
                                5.0,
                                0.2,
                                0.010499999999999999,
                                6000.0,
                                -6000.0,
                                1e-4,
                                9.9999999999999991e-5,
                                1e15,
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740994.0,
                                9999999999999998.0,
                                1e16,
                                1.5e16,
                                1e100,
                                -2.5e-7,
                                1e-300,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::lowest(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN()};
  // Random bit patterns reach every exponent; scaled integers and prices the
  // usual values.
  std::mt19937_64 random(20250615);
  for (int i = 0; i < 20000; ++i) {
    values.push_back(std::bit_cast<double>(random()));
    // Multiples of 0.2 give both long and whole results: 3 * 0.2 is 0.6000000000000001 and 5 * 0.2
    // is 1.0.
    values.push_back(static_cast<double>(random() % 5000000) * 0.2);
    values.push_back(static_cast<double>(random() % 100000) / 1e6 * 15.0);
  }
  for (const double value : values) {
    // Texts are compared rather than doubles, so NaN can match and -0.0 differs from 0.0. On
    // failure the hexadecimal form shows the exact value.
    EXPECT_EQ(through_buffer(OutputBuffer::kMinCapacity,
                             [&](OutputBuffer& buffer) { buffer.append_shortest(value); }),
              format_shortest(value))
        << std::hexfloat << value;
  }
}

TEST(OutputBuffer, WritesInstantsAsFormatInstantIsoDoes) {
  // In the last group, 1980 * 366 days back from 1970 lies before year 1, and 8100 * 366 days
  // forward lies beyond year 9999.
  std::vector<Instant> instants = {
      Instant::from_utc(utc("2025-06-15T10:00:00")),
      Instant{utc("2025-06-15T10:30:00"), hours(2)},
      Instant{utc("2025-01-01T00:30:00.000001"), minutes(-90)},
      Instant{utc("1970-01-01T00:00:00"), minutes(-1)},
      Instant{utc("2025-12-31T23:59:59.999999"), minutes(14 * 60)},
      // Outside four-digit years and two-digit offset hours.
      Instant::from_utc(UtcTime{} - hours(24 * 366 * 1980)),
      Instant::from_utc(UtcTime{} + hours(24 * 366 * 8100)),
      Instant{utc("2025-06-15T10:00:00"), minutes(-100 * 60)},
      Instant{utc("2025-06-15T10:00:00"), minutes(123 * 60 + 4)},
  };
  std::mt19937_64 random(20250615);
  // In microseconds this spans roughly the years 5 to 9987, so the random instants keep to years
  // of at most four digits even after an offset of up to 18 hours.
  std::uniform_int_distribution<std::int64_t> micros(-62'000'000'000'000'000,
                                                     253'000'000'000'000'000);
  std::uniform_int_distribution<int> offset(-18 * 60, 18 * 60);
  for (int i = 0; i < 20000; ++i) {
    instants.push_back(Instant{UtcTime{Microseconds{micros(random)}}, minutes(offset(random))});
  }
  for (const Instant& instant : instants) {
    EXPECT_EQ(through_buffer(OutputBuffer::kMinCapacity,
                             [&](OutputBuffer& buffer) { buffer.append_instant_iso(instant); }),
              format_instant_iso(instant))
        << instant.utc.time_since_epoch().count();
  }
}

}  // namespace
}  // namespace quarsmith

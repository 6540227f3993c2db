#include "heavy_month.h"

#include <algorithm>
#include <random>
#include <string>

namespace quarsmith::bench {

namespace {

using std::chrono::days;

constexpr std::size_t kEntries = 200'000;
constexpr int kFiles = 40;

}  // namespace

// Entries as the reader hands them over: file after file, each file in time
// order, all files spread over the same 30 days (the October change day
// included). Fixed seed, so every run measures the same input.
std::vector<UsageEntry> heavy_month(UtcTime now) {
  std::mt19937_64 random(20251031);
  const UtcTime first = now - days(30);
  const auto span_us = std::chrono::duration_cast<Microseconds>(days(30)).count();
  std::uniform_int_distribution<std::int64_t> when(0, span_us - 1);
  std::uniform_int_distribution<std::int64_t> tokens(1, 4000);
  const ModelType models[] = {ModelType::SONNET_4, ModelType::SONNET_4, ModelType::OPUS_4,
                              ModelType::HAIKU_4};

  std::vector<UsageEntry> entries;
  entries.reserve(kEntries);
  for (int file = 0; file < kFiles; ++file) {
    std::vector<std::int64_t> offsets(kEntries / kFiles);
    for (auto& offset : offsets) offset = when(random);
    std::sort(offsets.begin(), offsets.end());
    for (const std::int64_t offset : offsets) {
      const std::size_t n = entries.size();
      entries.push_back(UsageEntry{
          Instant::from_utc(first + Microseconds(offset)), models[n % 4],
          TokenCount{tokens(random), tokens(random), tokens(random) * 10, tokens(random)},
          n % 3 == 0 ? std::optional<double>(0.0123) : std::nullopt,
          "req_011CQ" + std::to_string(10'000'000'000 + n), "msg_01Xb" + std::to_string(n)});
    }
  }
  return entries;
}

}  // namespace quarsmith::bench

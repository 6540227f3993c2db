// The status line's summary and key file loaders on arbitrary bytes: they
// must refuse them or give what encodes back to the very bytes it came from.
// The input's first bytes may stand for a valid summary, so that the fuzzer
// also mutates caches that pass the checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/store/key_file.h"
#include "core/store/summary_cache.h"
#include "fuzz_support.h"
#include "models/session.h"

namespace {

using quarsmith::fuzz::require;

constexpr std::string_view kPath = "/home/user/.claude/projects";

quarsmith::UsageSnapshot sample() {
  using quarsmith::Instant;
  using quarsmith::UtcTime;
  quarsmith::UsageSnapshot snapshot;
  snapshot.taken_at = UtcTime{quarsmith::Microseconds{1'750'000'000'000'000}};
  snapshot.files.push_back(
      {{{1, 2, 300, {5, 6}, {7, 8}}, 300, 3, {}, {}}, "/home/user/.claude/projects/a.jsonl", true});
  snapshot.key_file_tag = 99;
  snapshot.new_keys = quarsmith::KeyTable({{{1, 2, 3}, 0}, {{4, 5, 6}, 0}});
  const UtcTime start = snapshot.taken_at - std::chrono::hours(30);
  snapshot.summary.older.push_back({start, start, start, 12.5, 1, {{start, 12.5}}});
  quarsmith::Session session(Instant::from_utc(snapshot.taken_at - std::chrono::hours(1)),
                             Instant::from_utc(snapshot.taken_at));
  quarsmith::UsageEntry entry;
  entry.timestamp = session.start_time;
  entry.tokens.input_tokens = 5;
  entry.request_id = "r1";
  session.entries.push_back(entry);
  snapshot.summary.recent.push_back(session);
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // A leading 'V' stands for a valid summary, whose bytes the rest of the
  // input then overwrites from a position it gives.
  if (size >= 3 && data[0] == 'V') {
    std::string valid = quarsmith::encode_summary_cache(kPath, sample());
    const std::size_t at = (data[1] | (data[2] << 8)) % (valid.size() + 1);
    valid.replace(at, std::min(size - 3, valid.size() - at), bytes.substr(3));
    bytes = std::move(valid);
  }
  const auto snapshot = quarsmith::decode_summary_cache(bytes, kPath);
  if (snapshot) {
    require(quarsmith::encode_summary_cache(kPath, *snapshot) == bytes, "round trip");
  }
  // The same bytes as a key file, under the tag they give themselves: every
  // block the index names must load or be refused, never read astray.
  const auto index = quarsmith::decode_key_index(bytes, quarsmith::key_file_tag(bytes));
  if (!index) return 0;
  for (std::size_t block = 0; block < index->first_keys.size(); ++block) {
    const std::uint64_t at = index->block_offset(block);
    if (at > bytes.size()) break;
    const auto table = quarsmith::decode_key_block(
        bytes.substr(at, index->block_records(block) * quarsmith::KeyTable::RECORD_SIZE), *index,
        block, 1 + bytes.size() % 4);
    if (table) require(table->at(0).key == index->first_keys[block], "first key");
  }
  return 0;
}

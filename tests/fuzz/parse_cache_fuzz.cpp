// The parse cache's loader on arbitrary bytes: it must refuse them or give
// memories a reader can take without reading past its lists, and a reader
// started from whatever it gave must still read the logs exactly as a fresh
// tracker does. The input's first bytes may stand for a valid cache of the
// log folder, so that the fuzzer also mutates caches that pass the checks.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/read/log_scan.h"
#include "core/read/tracker.h"
#include "core/store/parse_cache.h"
#include "doubles/map_environment.h"
#include "fuzz_support.h"
#include "utils/environment.h"

namespace {

namespace fs = std::filesystem;
using quarsmith::fuzz::require;

// A log folder for the whole run, removed when the fuzzer exits.
class LogDir {
 public:
  LogDir() {
    const fs::path& folder = dir_.path();
    std::ofstream(folder / "a.jsonl")
        << R"({"timestamp":"2025-06-15T10:00:00Z","message":{"id":"m1","model":"claude-opus-4","usage":{"input_tokens":5,"output_tokens":7}},"requestId":"r1"})"
        << "\nnot json\n";
    std::ofstream(folder / "b.jsonl")
        << R"({"timestamp":"2025-06-15T11:00:00Z","message":{"id":"m1","model":"claude-opus-4","usage":{"input_tokens":5,"output_tokens":7}},"requestId":"r1"})"
        << "\n"
        << R"({"timestamp":"2025-06-15T12:00:00+02:00","costUSD":1.5,"message":{"id":"m2","usage":{"input_tokens":3}},"requestId":"r2"})";
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  quarsmith::fuzz::ScratchDir dir_{"quarsmith-cache-fuzz"};
};

const LogDir& logs() {
  static const LogDir dir;
  return dir;
}

std::string describe(const std::vector<quarsmith::UsageEntry>& entries) {
  std::string text;
  for (const quarsmith::UsageEntry& e : entries) {
    text += std::to_string(e.timestamp.utc.time_since_epoch().count()) + " " +
            std::to_string(e.tokens.input_tokens) + " " + std::string(e.request_id.value_or("-")) +
            "\n";
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = logs().path().string();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // A leading 'V' stands for a valid cache of the folder, whose bytes the
  // rest of the input then overwrites from a position it gives.
  if (size >= 3 && data[0] == 'V') {
    quarsmith::IncrementalReader writer(path);
    writer.read(std::nullopt);
    std::string valid = quarsmith::encode_parse_cache(path, writer.memories());
    const std::size_t at = (data[1] | (data[2] << 8)) % (valid.size() + 1);
    valid.replace(at, std::min(size - 3, valid.size() - at), bytes.substr(3));
    bytes = std::move(valid);
  }
  auto decoded = quarsmith::decode_parse_cache(bytes, path);
  if (!decoded) return 0;

  // A memory whose identity is the file's current one is trusted, as an
  // in-memory one would be: only one that says what the file holds may be,
  // and then every figure must be as from reading the logs afresh.
  quarsmith::IncrementalReader genuine(path);
  genuine.read(std::nullopt);
  for (const auto& file : quarsmith::scan_jsonl_files(path)) {
    for (const auto& [name, memory] : *decoded) {
      if (name != file.path.string() || memory.identity != file.identity) continue;
      const quarsmith::FileMemory* real = genuine.memory_of(file.path);
      if (quarsmith::encode_parse_cache(path, {{name, &memory}}) !=
          quarsmith::encode_parse_cache(path, {{name, real}})) {
        return 0;
      }
    }
  }

  const quarsmith::MapEnvironment env;
  quarsmith::TokenTracker tracker(logs().path(), env);
  const std::vector<quarsmith::UsageEntry> expected = tracker.load_all_entries();
  quarsmith::IncrementalReader reader(path);
  reader.restore(std::move(*decoded));
  reader.read(std::nullopt);
  require(describe(reader.entries()) == describe(expected), "entries");
  require(reader.stats() == tracker.stats(), "counters");
  return 0;
}

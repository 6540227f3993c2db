#include "core/store/cached_reader.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/read/log_scan.h"
#include "core/read/record_key.h"
#include "core/store/parse_cache.h"
#include "utils/cache_files.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

using Memories = std::vector<std::pair<std::string, const FileMemory*>>;

std::uint64_t log_bytes(const Memories& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.second->identity.size;
  return total;
}

// The files whose memories fit the budget: the least recently modified are
// dropped first, as the runs that read everything (the export) need them
// least often. `bytes` is the cache of all of them.
Memories within_budget(Memories files, std::string& bytes, std::string_view claude_path) {
  if (bytes.size() <= parse_cache_budget(log_bytes(files))) return files;
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return a.second->identity.modified < b.second->identity.modified;
  });
  // Each file's share, from caches of one file beyond an empty one.
  const std::size_t empty = encode_parse_cache(claude_path, {}).size();
  std::uint64_t total = empty;
  std::uint64_t logs = 0;
  std::vector<std::uint64_t> shares;
  shares.reserve(files.size());
  for (const auto& file : files) {
    shares.push_back(encode_parse_cache(claude_path, {file}).size() - empty);
    total += shares.back();
    logs += file.second->identity.size;
  }
  std::size_t first_kept = 0;
  while (first_kept < files.size() && total > parse_cache_budget(logs)) {
    total -= shares[first_kept];
    logs -= files[first_kept].second->identity.size;
    ++first_kept;
  }
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(first_kept));
  bytes = files.empty() ? std::string() : encode_parse_cache(claude_path, files);
  return files;
}

}  // namespace

std::optional<CachePlace> cache_place(const Environment& env, const std::vector<fs::path>& folders,
                                      OsFamily os) {
  if (env.get("QUARSMITH_NO_CACHE") == "1") return std::nullopt;
  try {
    std::optional<fs::path> dir = quarsmith_cache_dir_for(env, os);
    // A folder others could change is not trusted with anything.
    if (!dir || cache_dir_refusal(*dir)) return std::nullopt;
    // Another list of folders is another user's view of the logs: it gets
    // files of its own, never a share of these. NUL cannot occur in a path.
    CachePlace place{std::move(*dir), {}, {}};
    for (const fs::path& folder : folders) {
      if (!place.claude_path.empty()) place.claude_path += '\0';
      place.claude_path += fs::absolute(folder).lexically_normal().string();
    }
    // One file of a kind per folder list; the paths inside tell a clash
    // apart.
    place.id = to_hex(record_key(place.claude_path));
    return place;
  } catch (const std::exception&) {
    // No working directory, or no MD5: the run goes on without a cache.
    return std::nullopt;
  }
}

ParseCache::ParseCache(const Environment& env, const std::vector<fs::path>& folders, OsFamily os)
    : ParseCache(cache_place(env, folders, os)) {}

ParseCache::ParseCache(std::optional<CachePlace> place) : place_(std::move(place)) {
  if (place_) name_ = place_->file_name("parse");
}

std::optional<fs::path> ParseCache::file() const {
  if (!place_) return std::nullopt;
  return place_->dir / name_;
}

void ParseCache::restore(IncrementalReader& reader) {
  if (!place_) return;
  std::vector<CachedFile> files;
  try {
    // The cache stays within a tenth of the logs it describes, all of them
    // still listed unless deleted since; a larger file is no cache of ours.
    std::uint64_t logs = 0;
    for (const JsonlFile& file : scan_jsonl_files(reader.folders())) {
      logs += file.identity.size;
    }
    if (const std::optional<std::string> bytes =
            read_private_file(place_->dir, name_, parse_cache_budget(logs))) {
      if (auto decoded = decode_parse_cache(*bytes, place_->claude_path)) {
        files = std::move(*decoded);
      }
    }
  } catch (const std::exception&) {
    // A listing that failed (the reading pass meets it again), out of memory
    // or the like: the run goes on without the cache.
    files.clear();
  }
  reader.restore(std::move(files));
  saved_generation_ = reader.generation();
}

void ParseCache::save(const IncrementalReader& reader) {
  if (!place_ || saved_generation_ == reader.generation()) return;
  try {
    Memories files = reader.memories();
    std::string bytes = encode_parse_cache(place_->claude_path, files);
    const Memories kept = within_budget(std::move(files), bytes, place_->claude_path);
    const bool done = kept.empty() ? remove_private_file(place_->dir, name_)
                                   : write_private_file(place_->dir, name_, bytes);
    // A skipped write is tried again at the next save.
    if (done) saved_generation_ = reader.generation();
  } catch (const std::exception&) {
    // The cache is a help, never a reason to fail a run.
  }
}

}  // namespace quarsmith

#include "core/store/cached_reader.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "core/read/log_scan.h"
#include "core/read/record_key.h"
#include "core/store/cache_coding.h"
#include "core/store/parse_cache.h"
#include "utils/cache_files.h"

namespace quarsmith {

namespace fs = std::filesystem;

namespace {

using Memories = CacheFiles;

std::uint64_t log_bytes(const Memories& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.second->identity.size;
  return total;
}

// The files whose memories fit the budget, given each one's share of a
// cache of all of them (`shares`, in their order) beyond an empty cache
// (`empty`): the least recently modified are dropped first, as the runs
// that read everything (the export) need them least often.
Memories within_budget(Memories files, std::vector<std::uint64_t> shares, std::uint64_t empty) {
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return files[a].second->identity.modified < files[b].second->identity.modified;
  });
  std::uint64_t total = empty;
  for (const std::uint64_t share : shares) total += share;
  std::uint64_t logs = log_bytes(files);
  std::size_t first_kept = 0;
  while (first_kept < order.size() && total > parse_cache_budget(logs)) {
    total -= shares[order[first_kept]];
    logs -= files[order[first_kept]].second->identity.size;
    ++first_kept;
  }
  Memories kept;
  kept.reserve(order.size() - first_kept);
  for (std::size_t i = first_kept; i < order.size(); ++i)
    kept.push_back(std::move(files[order[i]]));
  return kept;
}

// Writes the cache of `files` a part at a time, so that it is never held
// whole. Gives whether it was written; `shares` gets each file's part and
// `empty` the rest when it was not written for being over its budget.
bool stream_cache(const CachePlace& place, const std::string& name, const Memories& files,
                  std::vector<std::uint64_t>& shares, std::uint64_t& empty, bool& too_large) {
  const std::uint64_t budget = parse_cache_budget(log_bytes(files));
  too_large = false;
  return write_private_stream(place.dir, name, [&](PrivateFileOutput& out) {
    out.append(std::string(CACHE_HEADER_SIZE, '\0'));
    std::uint64_t written = CACHE_HEADER_SIZE;
    const ParseCacheSums sums = write_parse_cache(
        place.claude_path, files,
        [&](std::string_view part) {
          written += part.size();
          // Past the budget, the rest is only counted: the file is not kept.
          if (written <= budget) out.append(part);
        },
        &shares);
    if (written > budget) {
      too_large = true;
      empty = written;
      for (const std::uint64_t share : shares) empty -= share;
      return false;
    }
    return out.overwrite(0, parse_cache_header(sums));
  });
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
    // A piece at a time: the memories, not the file's bytes beside them.
    ParseCacheDecoder decoder(place_->claude_path);
    if (read_private_pieces(place_->dir, name_, parse_cache_budget(logs),
                            [&](std::string_view piece) { return decoder.add(piece); })) {
      if (auto decoded = decoder.finish()) files = std::move(*decoded);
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
    std::vector<std::uint64_t> shares;
    std::uint64_t empty = 0;
    bool too_large = false;
    bool done = !files.empty() && stream_cache(*place_, name_, files, shares, empty, too_large);
    if (too_large) {
      files = within_budget(std::move(files), std::move(shares), empty);
      done = !files.empty() && stream_cache(*place_, name_, files, shares, empty, too_large);
    }
    if (files.empty()) done = remove_private_file(place_->dir, name_);
    // A skipped write is tried again at the next save.
    if (done) saved_generation_ = reader.generation();
  } catch (const std::exception&) {
    // The cache is a help, never a reason to fail a run.
  }
}

}  // namespace quarsmith

#include "core/store/cached_reader.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_set>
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

// What the budget asks of one file's part of a cache.
struct PartFacts {
  FileTime modified;
  std::uint64_t log_bytes = 0;
  std::uint64_t share = 0;  // its part's bytes
};

// The places of the parts that fit the budget, given every part and the
// rest of a cache of all of them (`empty`), in the parts' order: the least
// recently modified are dropped first, as the runs that read everything
// (the export) need them least often.
std::vector<std::size_t> kept_within_budget(const std::vector<PartFacts>& parts,
                                            std::uint64_t empty) {
  std::vector<std::size_t> order(parts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return parts[a].modified < parts[b].modified;
  });
  std::uint64_t total = empty;
  std::uint64_t logs = 0;
  for (const PartFacts& part : parts) {
    total += part.share;
    logs += part.log_bytes;
  }
  std::size_t first_kept = 0;
  while (first_kept < order.size() && total > parse_cache_budget(logs)) {
    total -= parts[order[first_kept]].share;
    logs -= parts[order[first_kept]].log_bytes;
    ++first_kept;
  }
  order.erase(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first_kept));
  std::sort(order.begin(), order.end());
  return order;
}

Memories within_budget(const Memories& files, const std::vector<std::uint64_t>& shares,
                       std::uint64_t empty) {
  std::vector<PartFacts> parts;
  parts.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    parts.push_back(
        {files[i].second->identity.modified, files[i].second->identity.size, shares[i]});
  }
  Memories kept;
  for (const std::size_t i : kept_within_budget(parts, empty)) kept.push_back(files[i]);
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

// Cuts the cache `out` holds, its head of `head` bytes after the header and
// then `parts`, down to the parts that fit the budget, moving each kept
// part forward over the dropped ones; gives the new body's sums, or nothing
// when no part is kept or a read or write failed.
std::optional<ParseCacheSums> cut_to_budget(PrivateFileOutput& out, const std::string& head,
                                            const std::vector<PartFacts>& parts,
                                            const std::vector<std::uint64_t>& offsets,
                                            bool& nothing_kept) {
  const std::vector<std::size_t> kept = kept_within_budget(parts, CACHE_HEADER_SIZE + head.size());
  nothing_kept = kept.empty();
  if (nothing_kept) return std::nullopt;
  std::vector<std::size_t> by_place = kept;
  std::sort(by_place.begin(), by_place.end(),
            [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
  StreamChecksum sum;
  sum.add(head);
  std::uint64_t at = CACHE_HEADER_SIZE + head.size();
  for (const std::size_t i : by_place) {
    const std::optional<std::string> part = out.read(offsets[i], parts[i].share);
    if (!part || (at != offsets[i] && !out.overwrite(at, *part))) return std::nullopt;
    sum.add(*part);
    at += part->size();
  }
  if (!out.truncate(at)) return std::nullopt;
  return ParseCacheSums{sum.size(), sum.value()};
}

// The parse cache of the pass `read` makes, each file's part written as the
// file is read (then `shed` may thin its memory), and the parts of the
// memories the pass left alone after them. Gives whether it is complete;
// `nothing_kept` is set when no part fits the budget.
bool stream_while_reading(PrivateFileOutput& out, const CachePlace& place,
                          IncrementalReader& reader, const std::function<void()>& read,
                          const IncrementalReader::FileSink& shed, bool& nothing_kept) {
  std::mutex mutex;
  StreamChecksum sum;
  std::vector<PartFacts> parts;
  std::vector<std::uint64_t> offsets;
  std::unordered_set<std::string> streamed;
  const std::string head = parse_cache_head(place.claude_path);
  bool ok = out.append(std::string(CACHE_HEADER_SIZE, '\0'));
  // Under the lock, whichever thread it is on.
  const auto put = [&](std::string_view part, const FileMemory& memory) {
    parts.push_back({memory.identity.modified, memory.identity.size, part.size()});
    offsets.push_back(out.size());
    sum.add(part);
    ok = out.append(part) && ok;
  };
  sum.add(head);
  ok = out.append(head) && ok;
  {
    struct Unhook {
      IncrementalReader& reader;
      ~Unhook() { reader.on_file_read(nullptr); }
    } unhook{reader};
    reader.on_file_read([&](const std::string& path, FileMemory& memory) {
      std::string part;
      parse_cache_part(path, memory, part);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        put(part, memory);
        streamed.insert(path);
      }
      shed(path, memory);
    });
    read();
  }
  Memories rest;
  std::uint64_t logs = 0;
  for (const auto& file : reader.memories()) {
    logs += file.second->identity.size;
    if (!streamed.contains(file.first)) rest.push_back(file);
  }
  std::size_t next = 0;
  write_parse_cache_parts(rest, [&](std::string_view part) { put(part, *rest[next++].second); });
  // No logs, no cache.
  nothing_kept = parts.empty();
  if (!ok || nothing_kept) return false;
  std::optional<ParseCacheSums> sums = ParseCacheSums{sum.size(), sum.value()};
  if (out.size() > parse_cache_budget(logs)) {
    sums = cut_to_budget(out, head, parts, offsets, nothing_kept);
  }
  return sums && out.overwrite(0, parse_cache_header(*sums));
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

void ParseCache::save_while_reading(IncrementalReader& reader, const std::function<void()>& read,
                                    const IncrementalReader::FileSink& shed) {
  if (!place_) {
    read();
    return;
  }
  bool ran = false;
  bool nothing_kept = false;
  std::exception_ptr failure;
  try {
    write_private_stream(place_->dir, name_, [&](PrivateFileOutput& out) {
      ran = true;
      try {
        return stream_while_reading(out, *place_, reader, read, shed, nothing_kept);
      } catch (...) {
        // The pass's own failure, thrown on once the file is given up.
        failure = std::current_exception();
        return false;
      }
    });
    if (nothing_kept) remove_private_file(place_->dir, name_);
  } catch (const std::exception&) {
    // The cache is a help, never a reason to fail a run.
  }
  if (failure) std::rethrow_exception(failure);
  if (!ran) {
    // Another run writes: this one reads as ever, and saves as ever.
    read();
    return;
  }
  // The memories may be thinner now than their cache: never saved again
  // from here, even when the stream failed.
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
      files = within_budget(files, shares, empty);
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

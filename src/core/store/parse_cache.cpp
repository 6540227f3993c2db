#include "core/store/parse_cache.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/store/cache_coding.h"
#include "utils/parallel.h"

namespace quarsmith {

namespace {

constexpr CacheMagic kMagic = {'Q', 'S', 'M', 'P', 'C', 'A', 'C', 'H'};

// Below this many bytes of logs described, a thread more costs more than it
// saves (their cache is about a fiftieth of that).
constexpr std::uint64_t kLogBytesPerThread = 16ull << 20;
// A cache larger than this share of its logs is not kept (parse_cache_budget).
constexpr std::uint64_t kLargestShare = 10;

void write_memory(CacheWriter& out, const FileMemory& memory) {
  out.resume_point(memory);
  out.fixed(static_cast<std::uint8_t>(memory.failed));
  out.text(memory.failure);
  out.varint(memory.finished_lines);
  out.varint(memory.finished_entries);
  out.varint(memory.lines.size());
  // Line numbers rise, so the steps between them are small.
  std::int64_t previous = 0;
  for (const LineMemory& line : memory.lines) {
    out.fixed(static_cast<std::uint8_t>(line.kind));
    out.varint(static_cast<std::uint64_t>(line.line_number - previous));
    previous = line.line_number;
    if (line.kind != LineMemory::Kind::LINE_ERROR) out.key(line.key);
  }
  out.varint(memory.entries.size());
  for (const UsageEntry& entry : memory.entries) out.entry(entry);
  // The few model names and folders of a file, each written once; the
  // details, in step with the entries however many the memory holds, name
  // them by place.
  std::vector<std::string_view> texts;
  std::unordered_map<std::string_view, std::uint64_t> places;
  const auto place_of = [&](const SharedText& text) -> std::uint64_t {
    if (!text) return 0;
    const auto [at, added] = places.try_emplace(*text, places.size() + 1);
    if (added) texts.push_back(*text);
    return at->second;
  };
  const ResponseDetails none;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> named(memory.entries.size());
  for (std::size_t i = 0; i < named.size(); ++i) {
    const ResponseDetails& details = i < memory.details.size() ? memory.details[i] : none;
    named[i] = {place_of(details.model_name), place_of(details.cwd)};
  }
  out.varint(texts.size());
  for (const std::string_view text : texts) out.text(text);
  for (std::size_t i = 0; i < named.size(); ++i) {
    out.details(i < memory.details.size() ? memory.details[i] : none, named[i].first,
                named[i].second);
  }
}

// The smallest encoding of a line, for bounding counts.
constexpr std::size_t kSmallestLine = 2;

FileMemory read_memory(CacheReader& in) {
  FileMemory memory;
  static_cast<ResumePoint&>(memory) = in.resume_point();
  const FileIdentity& identity = memory.identity;
  const auto failed = in.fixed<std::uint8_t>();
  require_intact(failed <= 1);
  memory.failed = failed == 1;
  memory.failure = std::string(in.text());
  // A failed memory is never resumed; its identity may be cleared.
  require_intact(memory.failed || memory.resume_offset <= identity.size);
  const std::uint64_t finished_lines = in.varint();
  const std::uint64_t finished_entries = in.varint();

  memory.lines.resize(in.count(kSmallestLine));
  std::int64_t line_number = 0;
  std::size_t entry_lines = 0;
  std::size_t finished_entry_lines = 0;
  for (std::size_t i = 0; i < memory.lines.size(); ++i) {
    LineMemory& line = memory.lines[i];
    const auto kind = in.fixed<std::uint8_t>();
    require_intact(kind <= static_cast<std::uint8_t>(LineMemory::Kind::LINE_ERROR));
    line.kind = static_cast<LineMemory::Kind>(kind);
    const std::uint64_t step = in.varint();
    // Within the room a remembered line keeps for its number.
    require_intact(step < (std::uint64_t{1} << 55) - static_cast<std::uint64_t>(line_number));
    line_number += static_cast<std::int64_t>(step);
    line.line_number = line_number;
    if (line.kind != LineMemory::Kind::LINE_ERROR) line.key = in.key();
    if (line.kind == LineMemory::Kind::ENTRY) {
      ++entry_lines;
      if (i < finished_lines) ++finished_entry_lines;
    }
  }
  // The reader takes one entry per ENTRY line and cuts both lists back to
  // their finished parts: these must agree, or it would read past the end.
  require_intact(finished_lines <= memory.lines.size());
  require_intact(finished_entries == finished_entry_lines);
  memory.finished_lines = static_cast<std::size_t>(finished_lines);
  memory.finished_entries = static_cast<std::size_t>(finished_entries);

  const std::size_t entries = in.count(SMALLEST_CACHED_ENTRY);
  require_intact(entries == entry_lines);
  memory.entries.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) memory.entries.push_back(in.entry());
  std::vector<SharedText> texts(in.count(1));
  for (SharedText& text : texts) text = SharedText::make(in.text());
  require_intact(entries <= in.left() / SMALLEST_CACHED_DETAILS);
  memory.details.reserve(entries);
  for (std::size_t i = 0; i < entries; ++i) memory.details.push_back(in.details(texts));
  return memory;
}

}  // namespace

std::string parse_cache_head(std::string_view claude_path) {
  std::string head;
  CacheWriter(head).text(claude_path);
  return head;
}

void parse_cache_part(std::string_view path, const FileMemory& memory, std::string& part) {
  std::string body;
  CacheWriter writer(body);
  writer.text(path);
  write_memory(writer, memory);
  // Its length first, so that a reader can take the file a part at a time.
  CacheWriter(part).varint(body.size());
  part += body;
}

void write_parse_cache_parts(const CacheFiles& files,
                             const std::function<void(std::string_view)>& write,
                             std::vector<std::uint64_t>* part_sizes, std::size_t threads) {
  if (part_sizes != nullptr) part_sizes->assign(files.size(), 0);
  std::uint64_t log_bytes = 0;
  for (const auto& file : files) log_bytes += file.second->identity.size;
  const std::size_t workers =
      std::min(pass_threads(threads, log_bytes, kLogBytesPerThread), files.size());
  // Each file's part on whichever thread is free, handed on in the files'
  // order: the same bytes as on one thread.
  std::size_t next = 0;
  parallel_in_order(
      files.size(), workers, 4 * workers,
      [&](std::size_t i, std::string& part) {
        parse_cache_part(files[i].first, *files[i].second, part);
      },
      [&](std::string& part) {
        if (part_sizes != nullptr) (*part_sizes)[next] = part.size();
        ++next;
        write(part);
      });
}

ParseCacheSums write_parse_cache(std::string_view claude_path, const CacheFiles& files,
                                 const std::function<void(std::string_view)>& write,
                                 std::vector<std::uint64_t>* part_sizes, std::size_t threads) {
  StreamChecksum sum;
  const auto put = [&](std::string_view bytes) {
    sum.add(bytes);
    write(bytes);
  };
  put(parse_cache_head(claude_path));
  write_parse_cache_parts(files, put, part_sizes, threads);
  return {sum.size(), sum.value()};
}

std::string parse_cache_header(const ParseCacheSums& sums) {
  return cache_header(kMagic, PARSE_CACHE_VERSION, {sums.body_size, sums.checksum});
}

std::string encode_parse_cache(std::string_view claude_path, const CacheFiles& files,
                               std::size_t threads) {
  std::string bytes(CACHE_HEADER_SIZE, '\0');
  std::uint64_t log_bytes = 0;
  for (const auto& file : files) log_bytes += file.second->identity.size;
  // Room for as large a cache as the logs may have, of which only what is
  // written is ever touched: nothing written before is moved, and the
  // whole goes back to the system when freed.
  if (files.size() > 1) {
    try {
      bytes.reserve(static_cast<std::size_t>(log_bytes / kLargestShare));
    } catch (const std::exception&) {
      // Grown as it goes, then.
    }
  }
  const ParseCacheSums sums = write_parse_cache(
      claude_path, files, [&](std::string_view part) { bytes += part; }, nullptr, threads);
  bytes.replace(0, CACHE_HEADER_SIZE, parse_cache_header(sums));
  return bytes;
}

ParseCacheDecoder::ParseCacheDecoder(std::string_view claude_path) : claude_path_(claude_path) {}

bool ParseCacheDecoder::add(std::string_view bytes) {
  if (failed_) return false;
  try {
    if (!claims_) {
      const std::size_t taken = std::min(bytes.size(), CACHE_HEADER_SIZE - pending_.size());
      pending_.append(bytes.substr(0, taken));
      bytes.remove_prefix(taken);
      if (pending_.size() < CACHE_HEADER_SIZE) return true;
      claims_ = read_cache_header(pending_, kMagic, PARSE_CACHE_VERSION);
      pending_.clear();
    }
    require_intact(bytes.size() <= claims_->body_size - sum_.size());
    sum_.add(bytes);
    take(bytes);
    return true;
  } catch (const CorruptCache&) {
    fail();
  } catch (const std::exception&) {
    // Out of memory: no cache rather than a part of one.
    fail();
  }
  return false;
}

void ParseCacheDecoder::fail() {
  failed_ = true;
  files_.clear();
  files_.shrink_to_fit();
  pending_.clear();
  pending_.shrink_to_fit();
}

// Decodes every whole item of what came so far, keeping the rest of an
// unfinished one for the next bytes. An item's length is read once it can
// be, so a part is copied aside only while it is unfinished.
void ParseCacheDecoder::take(std::string_view bytes) {
  std::string_view rest = bytes;
  if (!pending_.empty()) {
    pending_.append(bytes);
    rest = pending_;
  }
  std::size_t used = 0;
  while (used < rest.size()) {
    CacheReader in(rest.substr(used));
    std::string_view item;
    try {
      if (!path_checked_) {
        item = in.text();
      } else {
        const std::uint64_t size = in.varint();
        // Not waited for when the body could never hold it.
        if (size > claims_->body_size) throw std::length_error("part");
        item = in.raw(static_cast<std::size_t>(size));
      }
    } catch (const std::length_error&) {
      throw CorruptCache{};
    } catch (const CorruptCache&) {
      // Cut off by the piece's end; whether the file itself ends there is
      // for finish to say.
      break;
    }
    used = rest.size() - in.left();
    if (!path_checked_) {
      require_intact(item == claude_path_);
      path_checked_ = true;
      continue;
    }
    CacheReader part(item);
    std::string path(part.text());
    require_intact(paths_.insert(path).second);
    FileMemory memory = read_memory(part);
    require_intact(part.done());
    files_.emplace_back(std::move(path), std::move(memory));
  }
  if (pending_.empty()) {
    pending_.assign(rest.substr(used));
  } else {
    pending_.erase(0, used);
  }
}

std::optional<std::vector<CachedFile>> ParseCacheDecoder::finish() {
  if (failed_ || !claims_ || !path_checked_ || !pending_.empty() ||
      sum_.size() != claims_->body_size || sum_.value() != claims_->checksum) {
    return std::nullopt;
  }
  failed_ = true;
  return std::move(files_);
}

std::optional<std::vector<CachedFile>> decode_parse_cache(std::string_view bytes,
                                                          std::string_view claude_path) {
  ParseCacheDecoder decoder(claude_path);
  decoder.add(bytes);
  return decoder.finish();
}

}  // namespace quarsmith

#pragma once

// The parse cache file: what a reading pass knew of every log file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/read/incremental_reader.h"
#include "core/store/cache_coding.h"

namespace quarsmith {

/// Layout of the parse cache; a cache of any other version is ignored. Raise
/// it with every change to the layout, and to what a line gives (3: costs
/// out of range refused, a leading byte-order mark skipped; 4: what the
/// reports' billed counting reads: response id, model name, working folder,
/// cache writes by lifetime, speed and region; 5: each file's part led by
/// its length, no file count, and a checksum that takes the length last,
/// so the file is written and read a part at a time).
inline constexpr std::uint32_t PARSE_CACHE_VERSION = 5;

/// One remembered log file, by the path the reader lists it under.
using CachedFile = std::pair<std::string, FileMemory>;

/// The files a cache is made of, pointing into the reader that holds them.
using CacheFiles = std::vector<std::pair<std::string, const FileMemory*>>;

/// What the header of a parse cache says of the body written.
struct ParseCacheSums {
  std::uint64_t body_size = 0;
  std::uint64_t checksum = 0;
};

/// What a parse cache's body begins with: the data path it describes.
std::string parse_cache_head(std::string_view claude_path);
/// Appends to `part` the part of a parse cache that stands for the file at
/// `path`: its length, the path, the memory. A body is its head and then
/// parts in any order, each path once.
void parse_cache_part(std::string_view path, const FileMemory& memory, std::string& part);
/// The parts of `files`, handed to `write` in their order (as below).
void write_parse_cache_parts(const CacheFiles& files,
                             const std::function<void(std::string_view)>& write,
                             std::vector<std::uint64_t>* part_sizes = nullptr,
                             std::size_t threads = 0);

/// The body of a parse cache for the logs below `claude_path`, handed to
/// `write` in order a part at a time: the data path, then each file's part
/// (its length, its path, its memory). With `part_sizes`, each file's share
/// of the body, by its place in `files`. The files are coded on `threads`
/// threads at most (1: on the calling one alone); by default on the usable
/// cores when the logs they describe are large enough to pay for it. The
/// bytes are the same either way.
ParseCacheSums write_parse_cache(std::string_view claude_path, const CacheFiles& files,
                                 const std::function<void(std::string_view)>& write,
                                 std::vector<std::uint64_t>* part_sizes = nullptr,
                                 std::size_t threads = 0);

/// The header that goes before a body of `sums`: magic, version, byte
/// order, the body's length and checksum.
std::string parse_cache_header(const ParseCacheSums& sums);

/// The bytes of a parse cache, header and body, at once.
std::string encode_parse_cache(std::string_view claude_path, const CacheFiles& files,
                               std::size_t threads = 0);

/// Takes a parse cache a piece at a time, holding no more of its bytes
/// than the part that is not yet whole. The memories come out only when the
/// whole is an intact cache of this version for `claude_path`; never throws
/// on bad input: every count and length is checked against the bytes left,
/// and a memory the reader could not use as it stands (an entry count that
/// does not match its lines, a resume point past its size, an unknown
/// model) fails it all.
class ParseCacheDecoder {
 public:
  explicit ParseCacheDecoder(std::string_view claude_path);
  /// The next bytes of the file; false once they cannot be a cache.
  bool add(std::string_view bytes);
  /// The memories, when what was added is a whole, intact cache; the
  /// decoder is spent after it.
  std::optional<std::vector<CachedFile>> finish();

 private:
  void take(std::string_view bytes);
  void fail();

  std::string claude_path_;
  std::optional<CacheHeader> claims_;
  StreamChecksum sum_;
  std::string pending_;
  bool path_checked_ = false;
  bool failed_ = false;
  std::unordered_set<std::string> paths_;
  std::vector<CachedFile> files_;
};

/// The memories a parse cache holds, or nothing when `bytes` are not a whole,
/// intact cache of this version for `claude_path` (as ParseCacheDecoder).
std::optional<std::vector<CachedFile>> decode_parse_cache(std::string_view bytes,
                                                          std::string_view claude_path);

}  // namespace quarsmith

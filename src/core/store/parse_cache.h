#pragma once

// The parse cache file: what a reading pass knew of every log file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/read/incremental_reader.h"

namespace quarsmith {

/// Layout of the parse cache; a cache of any other version is ignored. Raise
/// it with every change to the layout, and to what a line gives (3: costs
/// out of range refused, a leading byte-order mark skipped; 4: what the
/// reports' billed counting reads: response id, model name, working folder,
/// cache writes by lifetime, speed and region).
inline constexpr std::uint32_t PARSE_CACHE_VERSION = 4;

/// One remembered log file, by the path the reader lists it under.
using CachedFile = std::pair<std::string, FileMemory>;

/// The bytes of a parse cache for the logs below `claude_path`: a header
/// (magic, version, length and checksum of the body), then the body: the data
/// path and every file's memory. `files` point into the reader that holds them.
/// The files are coded on `threads` threads at most (1: on the calling one
/// alone); by default on the usable cores when the logs they describe are
/// large enough to pay for it. The bytes are the same either way.
std::string encode_parse_cache(std::string_view claude_path,
                               const std::vector<std::pair<std::string, const FileMemory*>>& files,
                               std::size_t threads = 0);

/// The memories a parse cache holds, or nothing when `bytes` are not a whole,
/// intact cache of this version for `claude_path`. Never throws on bad input:
/// every count and length is checked against the bytes left, and a memory
/// the reader could not use as it stands (an entry count that does not match
/// its lines, a resume point past its size, an unknown model) fails it all.
std::optional<std::vector<CachedFile>> decode_parse_cache(std::string_view bytes,
                                                          std::string_view claude_path);

}  // namespace quarsmith

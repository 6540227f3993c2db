#pragma once

// What a line's JSON structure alone says about it, before it is decoded.

#include <cstdint>
#include <string_view>

namespace quarsmith {

/// Whether a line may hold a usage map, judged from the JSON indexer's list
/// of its structural characters alone (`tokens`: `count` byte offsets into
/// `line` of its brackets, commas, colons and the starts of its values).
/// False only when neither the top-level object nor an object that is the
/// value of a top-level "message" has a key that reads "usage" or could,
/// through escapes; a line whose top-level value is not an object has no
/// usage map either. The line must be followed by at least 16 readable bytes,
/// and every string in it must be closed (the indexer checks that).
bool may_hold_usage_map(const std::uint8_t* line, const std::uint32_t* tokens, std::uint32_t count);

/// Whether the bytes of `line` could spell the key "usage" anywhere: as it
/// stands, or with any of its letters written as a \u escape. False only
/// when neither occurs, in which case the line holds no usage map whatever
/// else it holds. Needs no padding and no valid JSON.
bool may_spell_usage(std::string_view line);

}  // namespace quarsmith

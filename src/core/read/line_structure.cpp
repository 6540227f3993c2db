#include "core/read/line_structure.h"

#include <array>
#include <cstring>
#include <string_view>

namespace quarsmith {

namespace {

// Whether the key from its opening quote at `key` up to the ':' at `colon`
// reads `name` with nothing escaped. The line is padded.
bool key_is(const std::uint8_t* key, std::string_view name) {
  return key[1] == static_cast<std::uint8_t>(name[0]) &&
         std::memcmp(key + 1, name.data(), name.size()) == 0 && key[name.size() + 1] == '"';
}

// Whether that key may read "usage": it does, or escapes hide what it reads.
bool may_name_usage(const std::uint8_t* key, const std::uint8_t* colon) {
  return key_is(key, "usage") || std::memchr(key + 1, '\\', colon - key - 1) != nullptr;
}

}  // namespace

// For valid JSON the list gives the true nesting; for anything else the full
// decode refuses the line all the same.
bool may_hold_usage_map(const std::uint8_t* line, const std::uint32_t* tokens,
                        std::uint32_t count) {
  // Nesting changes by table rather than by branches: which bracket comes
  // next is hard to predict.
  static constexpr std::array<std::int8_t, 256> kNesting = [] {
    std::array<std::int8_t, 256> nesting{};
    nesting['{'] = nesting['['] = 1;
    nesting['}'] = nesting[']'] = -1;
    return nesting;
  }();
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  if (count == 0 || line[tokens[0]] != '{') return false;  // not an object: no usage map
  int depth = 0;
  int message_depth = 0;             // depth inside a "message" object, 0 outside
  std::uint32_t message_at = kNone;  // token of the value of a "message" key
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t c = line[tokens[i]];
    if (c == '"') {
      if ((depth == 1 || depth == message_depth) && i + 1 < count && line[tokens[i + 1]] == ':') {
        const std::uint8_t* key = line + tokens[i];
        if (may_name_usage(key, line + tokens[i + 1])) return true;
        if (depth == 1 && key_is(key, "message")) message_at = i + 2;
      }
      continue;
    }
    depth += kNesting[c];
    if (i == message_at && c == '{') message_depth = depth;
    if (depth < message_depth) message_depth = 0;
  }
  return false;
}

}  // namespace quarsmith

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

// Whether "usage", or the escape of one of its letters, starts with the 'u'
// at `at`.
bool spells_usage_at(const char* text, std::size_t size, std::size_t at) {
  if (text[at] != 'u') return false;
  if (at + 5 <= size && std::memcmp(text + at, "usage", 5) == 0) return true;
  return at >= 1 && text[at - 1] == '\\' && at + 3 < size && text[at + 1] == '0' &&
         text[at + 2] == '0' && (text[at + 3] == '6' || text[at + 3] == '7');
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

// The letters of "usage" are U+0061 to U+0075, so an escape that writes one
// of them reads "\u006" or "\u007"; JSON writers escape little but control
// characters, so such an escape is rare outside a key spelt that way. Both
// forms have a 'u' followed by "sa" or "00": sixteen bytes at a time are
// searched for that, and only the places found are looked at closely.
bool may_spell_usage(std::string_view line) {
  using Bytes = signed char __attribute__((vector_size(16)));
  const char* text = line.data();
  const std::size_t size = line.size();
  std::size_t at = 0;
  for (; at + 18 <= size; at += 16) {
    Bytes here;
    Bytes next;
    Bytes after;
    std::memcpy(&here, text + at, 16);
    std::memcpy(&next, text + at + 1, 16);
    std::memcpy(&after, text + at + 2, 16);
    const Bytes found =
        (here == 'u') & (((next == 's') & (after == 'a')) | ((next == '0') & (after == '0')));
    std::array<std::uint64_t, 2> halves{};
    std::memcpy(halves.data(), &found, sizeof halves);
    if ((halves[0] | halves[1]) == 0) continue;
    for (std::size_t i = at; i < at + 16; ++i) {
      if (spells_usage_at(text, size, i)) return true;
    }
  }
  for (; at < size; ++at) {
    if (spells_usage_at(text, size, at)) return true;
  }
  return false;
}

}  // namespace quarsmith

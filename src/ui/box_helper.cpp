#include "ui/box_helper.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "ui/width_table.h"
#include "utils/text.h"

namespace quarsmith {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;
constexpr char32_t TEXT_PRESENTATION_SELECTOR = 0xFE0E;
constexpr char32_t EMOJI_PRESENTATION_SELECTOR = 0xFE0F;
constexpr char32_t EMOJI_BLOCK_FIRST = 0x1F300;
constexpr char32_t EMOJI_BLOCK_LAST = 0x1F9FF;

// The dashboard's own icons, which terminals draw two columns wide whatever
// their width class says. Only single code points are compared, so the warning
// sign with its selector never matches and is measured by the general rules.
constexpr std::array<std::u32string_view, 13> WIDE_EMOJIS = {
    U"\U0001F525",   U"\U0001F7E2", U"\U0001F7E1", U"\U0001F534", U"\u23F1",
    U"\U0001F4B0",   U"\U0001F43A", U"\u26A1",     U"\u23F3",     U"\U0001F4CA",
    U"\u26A0\uFE0F", U"\U0001F4B8", U"\u274C",
};

bool is_listed_wide_emoji(char32_t code_point) {
  return std::any_of(WIDE_EMOJIS.begin(), WIDE_EMOJIS.end(), [code_point](std::u32string_view e) {
    return e.size() == 1 && e[0] == code_point;
  });
}

bool is_sgr_parameter(char c) {
  return (c >= '0' && c <= '9') || c == ';';
}

// Length of the SGR sequence starting at `pos`, or 0 when none starts there.
std::size_t sgr_length_at(std::string_view text, std::size_t pos) {
  if (text[pos] != ESC[0] || pos + 1 >= text.size() || text[pos + 1] != '[') return 0;
  std::size_t end = pos + 2;
  while (end < text.size() && is_sgr_parameter(text[end])) ++end;
  return (end < text.size() && text[end] == 'm') ? end + 1 - pos : 0;
}

// Decodes the code point at `pos` and moves `pos` past it. Malformed input
// gives U+FFFD and skips its maximal invalid subpart (at least one byte), so
// every byte is consumed exactly once and nothing past the end is read.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t code_point = 0;
  // The first continuation byte has a narrower range after some lead bytes:
  // that is what rules out overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    ++pos;
    return REPLACEMENT_CHARACTER;
  }
  std::size_t next = pos + 1;
  for (int i = 1; i < length; ++i, ++next) {
    if (next >= text.size()) break;
    const auto byte = static_cast<unsigned char>(text[next]);
    if (byte < low || byte > high) break;
    code_point = (code_point << 6) | (byte & 0x3F);
    low = 0x80;
    high = 0xBF;
    if (i == length - 1) {
      pos = next + 1;
      return code_point;
    }
  }
  pos = next;
  return REPLACEMENT_CHARACTER;
}

// Walks `text`, passing over its SGR sequences; everywhere else `visible`
// takes what starts at `pos` and moves `pos` past it.
template <typename Visible>
void scan_outside_sgr(std::string_view text, Visible&& visible) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (const std::size_t sgr = sgr_length_at(text, pos); sgr > 0) {
      pos += sgr;
    } else {
      visible(pos);
    }
  }
}

// The code points of `text` once its SGR sequences are gone. Decoding comes
// first, so the bytes on either side of a removed sequence never join into
// one character.
std::u32string visible_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  scan_outside_sgr(text, [&](std::size_t& pos) { out += next_code_point(text, pos); });
  return out;
}

int code_point_width(char32_t code_point) {
  if (is_east_asian_wide(code_point)) return 2;
  if (code_point >= EMOJI_BLOCK_FIRST && code_point <= EMOJI_BLOCK_LAST) return 2;
  return 1;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  scan_outside_sgr(text, [&](std::size_t& pos) { out += text[pos++]; });
  return out;
}

bool is_east_asian_wide(char32_t code_point) {
  const auto ranges = east_asian_wide_ranges();
  // The first range that starts after the code point; only the one before it
  // can contain it.
  const auto after = std::upper_bound(
      ranges.begin(), ranges.end(), code_point,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != ranges.begin() && code_point <= std::prev(after)->last;
}

int get_display_width(std::string_view text) {
  const std::u32string plain = visible_code_points(text);
  std::int64_t width = 0;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    if (!is_listed_wide_emoji(plain[i])) {
      width += code_point_width(plain[i]);
      continue;
    }
    width += 2;
    if (i + 1 < plain.size() && (plain[i + 1] == TEXT_PRESENTATION_SELECTOR ||
                                 plain[i + 1] == EMOJI_PRESENTATION_SELECTOR)) {
      ++i;
    }
  }
  return static_cast<int>(std::min<std::int64_t>(width, std::numeric_limits<int>::max()));
}

std::string cut_to_columns(std::string_view text, int columns) {
  if (get_display_width(text) <= columns) return std::string(text);
  if (columns <= 0) return {};
  std::size_t end = 0;
  for (std::size_t next = 0; next < text.size();) {
    ++next;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (get_display_width(text.substr(0, next)) > columns - 1) break;
    end = next;
  }
  return std::string(text.substr(0, end)) + "…";
}

std::string create_box_top(std::string_view title, int width, std::string_view color) {
  const std::int64_t remaining = std::int64_t{width} - get_display_width(title) - 5;
  std::string line(color);
  line += "┌─ ";
  line += title;
  line += ' ';
  line += repeat("─", remaining);
  line += "┐";
  line += RESET;
  return line;
}

std::string create_box_middle(std::string_view content, int width, std::string_view color) {
  const std::int64_t padding = std::int64_t{width} - 4 - get_display_width(content);
  std::string line(color);
  line += "│";
  line += RESET;
  line += ' ';
  line += content;
  line += repeat(" ", padding);
  line += ' ';
  line += color;
  line += "│";
  line += RESET;
  return line;
}

std::string create_box_bottom(int width, std::string_view color) {
  std::string line(color);
  line += "└";
  line += repeat("─", std::int64_t{width} - 2);
  line += "┘";
  line += RESET;
  return line;
}

}  // namespace quarsmith

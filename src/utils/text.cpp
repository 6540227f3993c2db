#include "utils/text.h"

#include <fmt/format.h>

namespace quarsmith {

namespace {

// Length of the valid UTF-8 sequence at `pos`, or 0 when the bytes there are
// not one (stray continuation bytes, overlong forms, surrogates, cut-off
// sequences, code points past U+10FFFF).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (pos + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

}  // namespace

std::string show_control_characters(std::string_view text, LineBreaks line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const std::size_t length = utf8_sequence_length(text, pos);
    // Bytes that are no UTF-8 reach many terminals as 8-bit controls (0x9b
    // opens a control sequence), so they are shown like controls.
    if (length == 0) {
      out += fmt::format("\\x{:02x}", byte);
      ++pos;
      continue;
    }
    const bool keep = line_breaks == LineBreaks::KEEP && (byte == '\n' || byte == '\t');
    if (length == 1 && (byte < 0x20 || byte == 0x7f) && !keep) {
      out += fmt::format("\\x{:02x}", byte);
      ++pos;
      continue;
    }
    // C1 controls (U+0080..U+009F) act like ESC sequences on many terminals.
    if (length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[pos + 1]) <= 0x9f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos + 1]));
      pos += 2;
      continue;
    }
    out.append(text.substr(pos, length));
    pos += length;
  }
  return out;
}

std::string repeat(std::string_view piece, std::int64_t count) {
  std::string out;
  if (count <= 0) return out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace quarsmith

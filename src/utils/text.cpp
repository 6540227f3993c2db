#include "utils/text.h"

#include <fmt/format.h>

namespace quarsmith {

std::string show_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Line breaks and tabs are harmless; every other control byte could drive
    // the terminal.
    if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7f) {
      out += fmt::format("\\x{:02x}", byte);
      continue;
    }
    // C1 controls (U+0080..U+009F) act like ESC sequences on many terminals.
    if (byte == 0xc2 && pos + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[pos + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += fmt::format("\\u{:04x}", next);
        ++pos;
        continue;
      }
    }
    out += static_cast<char>(byte);
  }
  return out;
}

}  // namespace quarsmith

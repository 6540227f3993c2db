#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace quarsmith {

/// `text` with ASCII letters in lower case; other bytes (UTF-8 included) stay.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return out;
}

/// `text` with ASCII letters in upper case; other bytes (UTF-8 included) stay.
inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return out;
}

/// Outside text with control characters (other than line feed and tab) shown
/// as \xNN or \uNNNN instead of reaching the terminal.
std::string show_control_characters(std::string_view text);

}  // namespace quarsmith

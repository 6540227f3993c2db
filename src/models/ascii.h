#pragma once

// Case changes that leave every byte but A-Z alone, so that names compare the
// same whatever the locale. In the lowest layer because model names are
// matched with them; utils/text.h offers them to everyone else.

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

}  // namespace quarsmith

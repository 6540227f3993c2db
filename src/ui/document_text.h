#pragma once

// The text of the documents the program writes, the export's and the
// reports' alike: JSON strings and CSV fields, quoted and escaped the one
// way, into any sink with append(std::string_view).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "utils/text.h"

namespace quarsmith {

/// Characters a JSON text cannot hold as they are.
constexpr bool needs_json_escape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// The settings file quotes its texts with the same short escapes, but the
// rest differs: JSON lets DEL stand and these files have always written the
// other control characters in lower-case hex, so that part stays here.
template <typename Sink>
void append_json_escape(Sink& sink, char c) {
  if (const std::string_view escape = short_escape(c); !escape.empty()) {
    sink.append(escape);
    return;
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  const auto code = static_cast<unsigned char>(c);
  const char escape[] = {'\\', 'u', '0', '0', kHex[code >> 4], kHex[code & 0xf]};
  sink.append(std::string_view(escape, sizeof escape));
}

/// The position of the first character from `from` on that needs an escape, or
/// the size of `text`. Eight characters at a time: ids are long and rarely hold
/// one, so most texts are passed over in a few steps.
inline std::size_t find_json_escape(std::string_view text, std::size_t from) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // Non-zero when some byte of `word` is below `bound` (at most 0x80).
  const auto any_below = [](std::uint64_t word, std::uint64_t bound) {
    return (word - kOnes * bound) & ~word & kHighs;
  };
  for (; from + 8 <= text.size(); from += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + from, sizeof word);
    if (any_below(word, 0x20) | any_below(word ^ (kOnes * '"'), 1) |
        any_below(word ^ (kOnes * '\\'), 1)) {
      break;
    }
  }
  while (from < text.size() && !needs_json_escape(text[from])) ++from;
  return from;
}

/// `text` in double quotes, escaped where JSON needs it.
template <typename Sink>
void append_json_quoted(Sink& sink, std::string_view text) {
  sink.append("\"");
  std::size_t run = 0;
  for (std::size_t i; (i = find_json_escape(text, run)) < text.size(); run = i + 1) {
    sink.append(text.substr(run, i - run));
    append_json_escape(sink, text[i]);
  }
  sink.append(text.substr(run));
  sink.append("\"");
}

/// What makes a CSV field need quotes.
inline constexpr std::string_view CSV_SPECIALS = ",\"\r\n";

/// `text` as one CSV field, quoted only where it needs quotes.
template <typename Sink>
void append_csv_field(Sink& sink, std::string_view text) {
  if (text.find_first_of(CSV_SPECIALS) == std::string_view::npos) {
    sink.append(text);
    return;
  }
  sink.append("\"");
  for (std::size_t quote; (quote = text.find('"')) != std::string_view::npos;) {
    sink.append(text.substr(0, quote + 1));
    sink.append("\"");
    text.remove_prefix(quote + 1);
  }
  sink.append(text);
  sink.append("\"");
}

/// `text` as a JSON string in double quotes; non-ASCII characters stay as they are.
std::string json_quote(std::string_view text);

/// `text` as one CSV field, quoted only when it holds a comma, a double quote,
/// a carriage return or a line feed.
std::string csv_field(std::string_view text);

}  // namespace quarsmith

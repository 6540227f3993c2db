#pragma once

// Log lines of valid JSON that a strict decoder refuses, rewritten so that it
// accepts them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarsmith {

/// A line of valid JSON rewritten so that a strict decoder accepts it:
/// numbers beyond the 64-bit integer and double ranges become strings that
/// start with `marker` followed by their index in `numbers`, and surrogate
/// escapes without their partner become "\ufffd".
struct RewrittenJson {
  std::string text;
  /// A control character that no string of the line contains, so a decoded
  /// string starting with it can only be a number placeholder.
  char marker = '\0';
  /// The literal text of each replaced number, in line order.
  std::vector<std::string> numbers;
};

/// Whether a JSON number literal (already known to be well formed) fits a
/// 64-bit integer (signed or unsigned) or, with a fraction or exponent, a
/// finite double.
bool json_number_fits(std::string_view literal);

/// Rewrites `line` as above. Nothing when the line has a malformed number
/// (it is not JSON then) or nothing needed rewriting; other faults are left
/// for the decoder to find.
std::optional<RewrittenJson> rewrite_for_strict_decoder(std::string_view line);

}  // namespace quarsmith

/*
 * Walks the bytes one at a time and keeps string state, escape state and nesting depth in members,
 * so an object cut at any byte is followed across calls. Depth 0 without a verdict means that the
 * object has not begun.
 */
#include "utils/json_object_scanner.h"

namespace quarsmith {

namespace {

bool json_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

JsonObjectScanner::Verdict JsonObjectScanner::feed(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size() && verdict_ == Verdict::MORE; ++i) {
    const char c = bytes[i];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
      continue;
    }
    if (depth_ == 0) {
      if (json_white_space(c)) continue;
      if (c != '{') {
        verdict_ = Verdict::NOT_AN_OBJECT;
        break;
      }
    }
    switch (c) {
      case '"':
        in_string_ = true;
        break;
      case '{':
      case '[':
        ++depth_;
        break;
      case '}':
      case ']':
        // A stray closing bracket inside is the parser's to refuse; here it
        // must not end the object early.
        if (depth_ > 1) {
          --depth_;
        } else if (c == '}') {
          depth_ = 0;
          verdict_ = Verdict::COMPLETE;
          // Bytes of earlier calls count too: after the four bytes {"a" the piece :1} closes at i
          // = 2, which gives 4 + 2 + 1 = 7.
          end_ = seen_ + i + 1;
        }
        break;
      default:
        break;
    }
  }
  seen_ += bytes.size();
  return verdict_;
}

}  // namespace quarsmith

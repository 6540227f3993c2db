#pragma once

// Where the first JSON object of a text that arrives in pieces ends, told
// without parsing it, so a reader can stop as soon as it has the object even
// when the writer keeps its end open.

#include <cstddef>
#include <string_view>

namespace quarsmith {

/// Counts braces and brackets outside strings from the first byte that is not
/// white space. Says nothing about whether the object is valid JSON: that is
/// for a parser to judge once the object is complete.
class JsonObjectScanner {
 public:
  enum class Verdict {
    MORE,           ///< no complete object yet
    COMPLETE,       ///< the object ends at end()
    NOT_AN_OBJECT,  ///< the text starts with something other than "{"
  };

  /// Looks at `bytes`, the text that followed what was fed before. Once the
  /// verdict is COMPLETE or NOT_AN_OBJECT it stays so and nothing more is
  /// looked at.
  Verdict feed(std::string_view bytes);
  Verdict verdict() const { return verdict_; }
  /// After COMPLETE: how many bytes of all that was fed make up the text up
  /// to and including the object's closing brace.
  std::size_t end() const { return end_; }

 private:
  Verdict verdict_ = Verdict::MORE;
  std::size_t seen_ = 0;
  std::size_t end_ = 0;
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
};

}  // namespace quarsmith

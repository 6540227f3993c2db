// The line parser on arbitrary bytes: every line of the input goes through
// the shortcut reading (copied and in place) and the plain full decode, which
// must agree on outcome, entry and recorded keys. Sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/read/log_line.h"
#include "fuzz_support.h"

using quarsmith::LineOutcome;
using quarsmith::LineResult;
using quarsmith::LogLineParser;
using quarsmith::RecordKeySet;
using quarsmith::fuzz::require;
using quarsmith::fuzz::same_result;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Fresh parsers each time, so the first line and the growth of the
  // parsers' buffers on longer lines are both exercised.
  LogLineParser shortcut, in_place, plain;
  RecordKeySet shortcut_seen, in_place_seen, plain_seen;
  std::string buffer;
  for (const std::string_view line : quarsmith::fuzz::split_lines(input)) {
    const LineResult expected = plain.parse_unfiltered(line, &plain_seen);
    require(same_result(shortcut.parse(line, &shortcut_seen), expected), "parse vs full decode");

    buffer.assign(line);
    buffer.append(quarsmith::LINE_PADDING, '\xff');  // padding content must not matter
    const LineResult padded =
        in_place.parse_padded(std::string_view(buffer.data(), line.size()), &in_place_seen);
    require(same_result(padded, expected), "parse_padded vs full decode");

    require(shortcut_seen.size() == plain_seen.size() && in_place_seen.size() == plain_seen.size(),
            "recorded keys");
    require(expected.entry.has_value() == (expected.outcome == LineOutcome::ENTRY),
            "entry exactly with ENTRY");
  }
  return 0;
}

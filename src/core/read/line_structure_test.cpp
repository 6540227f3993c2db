#include "core/read/line_structure.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <string>

namespace quarsmith {
namespace {

// Runs the decoder's indexer on `line` and asks about its structure.
bool judge(const std::string& line) {
  simdjson::dom::parser parser;
  if (parser.allocate(line.size() + 64) != simdjson::SUCCESS) throw std::runtime_error("allocate");
  const std::string padded = line + std::string(simdjson::SIMDJSON_PADDING, ' ');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(padded.data());
  auto& stages = *parser.implementation;
  if (stages.stage1(bytes, line.size(), simdjson::stage1_mode::regular) != simdjson::SUCCESS) {
    throw std::runtime_error("not indexable: " + line);
  }
  return may_hold_usage_map(bytes, stages.structural_indexes.get(), stages.n_structural_indexes);
}

TEST(LineStructure, FindsUsageKeysWhereTheyCount) {
  const struct {
    const char* line;
    bool may_hold;
  } cases[] = {
      {R"({"usage":{"input_tokens":1}})", true},
      {R"({"a":1, "usage" : 1})", true},
      {R"({"message":{"id":"m","usage":{}}})", true},
      {R"({"message":{},"usage":1})", true},
      {R"({"message":5,"message":{"usage":1}})", true},
      {R"({"us\u0061ge":1})", true},                // escapes: cannot tell, so maybe
      {R"({"m\u0065ssage":{"usage":1}})", true},    // the same for "message"
      {R"({"a":{"usage":1}})", false},              // too deep
      {R"({"message":[{"usage":1}]})", false},      // message not an object
      {R"({"message":{"a":{"usage":1}}})", false},  // too deep inside message
      {R"({"message":{"b":[1]},"c":{"usage":1}})", false},
      {R"({"message":1,"z":[{"usage":1}]})", false},
      {R"({"type":"usage","x":["usage"],"y":"\"usage\""})", false},  // values only
      {R"({"usagex":1,"xusage":2,"Usage":3})", false},
      {R"([{"usage":1}])", false},  // not an object
      {R"("usage")", false},
      {R"(  {"a":1}  )", false},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.line), c.may_hold) << c.line;
}

}  // namespace
}  // namespace quarsmith

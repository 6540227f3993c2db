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

TEST(LineStructure, SpellingUsageFindsEveryWayToWriteTheKey) {
  const struct {
    std::string line;
    bool may_spell;
  } cases[] = {
      {R"({"usage":1})", true},
      {"usage", true},
      {R"({"\u0075sage":1})", true},
      {R"({"u\u0073age":1})", true},
      {R"({"us\u0061ge":1})", true},
      {R"({"usa\u0067e":1})", true},
      {R"({"usag\u0065":1})", true},
      {R"({"\u0075\u0073\u0061\u0067\u0065":1})", true},
      {R"(\u006)", true},  // cut short: maybe
      {"", false},
      {R"({"type":"user","content":"Usage: USAGE"})", false},
      {R"({"a":"us age","b":"usag","c":"sage"})", false},
      {R"({"x":"\u001b[0m\u0000\u003c\u0055\u0080"})", false},  // other escapes
      {R"({"x":"\\u00"})", false},
      {R"(\u00)", false},
      {"\xff\xfe", false},
      {std::string("us\0age", 6), false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_spell_usage(c.line), c.may_spell) << c.line;
  // A find at either end of a long line, where a search may slip.
  const std::string filler(100000, 'x');
  EXPECT_TRUE(may_spell_usage(filler + "usage"));
  EXPECT_TRUE(may_spell_usage("usage" + filler));
  EXPECT_TRUE(may_spell_usage(filler + R"(\u0075)"));
  EXPECT_FALSE(may_spell_usage(filler + "usag"));
}

}  // namespace
}  // namespace quarsmith

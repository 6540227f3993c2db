#include "core/read/log_line.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace quarsmith {
namespace {

using quarsmith::testing::utc;
using std::chrono::minutes;

// Short names keep the table rows below readable, where the outcome stands beside long pieces of
// JSON.
constexpr LineOutcome ENTRY = LineOutcome::ENTRY;
constexpr LineOutcome SILENT = LineOutcome::SILENT_DROP;
constexpr LineOutcome ERROR = LineOutcome::LINE_ERROR;
constexpr LineOutcome DUPLICATE = LineOutcome::DUPLICATE;
constexpr LineOutcome NOT_UTF8 = LineOutcome::NOT_UTF8;

// TS and REQ are whole members, name and value, while COUNTS is only a value and needs a name in
// front of it. The timestamp's exact text, milliseconds included, matters because it goes into the
// record key unchanged.
const std::string TS = R"("timestamp":"2025-06-15T10:23:45.123Z")";
const std::string REQ = R"("requestId":"r1")";
const std::string COUNTS = R"({"input_tokens":12,"output_tokens":345})";

// An object made of the given members.
std::string obj(std::initializer_list<std::string> members) {
  // The members are joined as raw text without any JSON check, so a table can pass malformed ones
  // on purpose.
  std::string text = "{";
  for (const std::string& member : members) {
    // Only the opening brace is there before the first member, so a size above 1 means a comma is
    // due.
    if (text.size() > 1) text += ",";
    text += member;
  }
  return text + "}";
}

// "message" with id m1, a Sonnet model and the given usage member value.
std::string msg(const std::string& usage) {
  // The value goes in unquoted and unchecked, so callers can pass an object, "5", "null" or a text
  // that brings its own quotes.
  return R"("message":{"id":"m1","model":"claude-sonnet-4","usage":)" + usage + "}";
}

// The usual line with one member added or overriding (later members win).
std::string usual(const std::string& extra) {
  // The extra member has to stay last for overriding to work: with "requestId":null the line holds
  // requestId twice, first "r1" and then null, and the parser sees null.
  return obj({TS, REQ, msg(COUNTS), extra});
}

// A usage line whose usage map is `usage`.
std::string with_counts(const std::string& usage) {
  return obj({TS, REQ, msg(usage)});
}

// One line of input with its expected result when parsed against an empty key set.
struct Row {
  std::string name;
  std::string text;
  LineOutcome outcome;
  // Separate from the outcome, because a line can fail after its key was stored: ERROR with true
  // means the fault was found after the key, ERROR with false means no key could be built.
  bool key_recorded;
};

// Lines that are not one complete JSON object are dropped without a key, even when they contain a
// full usage map. Values that are valid JSON but odd, such as integers too big for 64 bits, 1e400
// or unpaired surrogates, do no harm as long as they sit in members the parser does not use.
std::vector<Row> decoding_rows() {
  const std::string base = usual(R"("type":"assistant")");
  return {
      {"usage line", base, ENTRY, true},
      {"white space around", " \t" + base + "  ", ENTRY, true},
      {"empty", "", SILENT, false},
      {"blank", " \t ", SILENT, false},
      {"not JSON", "usage", SILENT, false},
      {"truncated", base.substr(0, base.size() - 1), SILENT, false},
      {"trailing garbage", base + " x", SILENT, false},
      {"two values", base + base, SILENT, false},
      {"byte-order mark", "\xEF\xBB\xBF" + base, SILENT, false},
      {"array", "[" + base + "]", SILENT, false},
      {"text", R"("usage")", SILENT, false},
      {"usage only as a value", R"({"type":"usage"})", SILENT, false},
      {"malformed number elsewhere", usual(R"("x":01)"), SILENT, false},
      {"NaN elsewhere", usual(R"("x":NaN)"), SILENT, false},
      {"raw control character", usual("\"x\":\"a\x01\""), SILENT, false},
      {"bad escape", usual(R"("x":"\q")"), SILENT, false},
      {"huge integer elsewhere", usual(R"("x":[123456789012345678901234567890])"), ENTRY, true},
      {"huge negative integer elsewhere", usual(R"("x":-9223372036854775809)"), ENTRY, true},
      {"overflowing real elsewhere", usual(R"("x":{"y":1e400})"), ENTRY, true},
      {"unpaired surrogates elsewhere", usual(R"("x":"\ud800 \udc00 \ud83d\ude00")"), ENTRY, true},
      {"escaped key", obj({TS, REQ, R"("message":{"id":"m1","us\u0061g\u0065":)" + COUNTS + "}"}),
       ENTRY, true},
      {"escaped key only as a value", usual(R"("usage":"\u0075")"), ENTRY, true},
      {"repeated member: last wins (empty)",
       obj({TS, REQ, R"("message":{"id":"m1","usage":)" + COUNTS + R"(,"usage":{}})"}), SILENT,
       false},
      {"repeated member: last wins (map)",
       obj({TS, REQ, R"("message":{"id":"m1","usage":{},"usage":)" + COUNTS + "}"}), ENTRY, true},
  };
}

std::vector<Row> usage_map_rows() {
  const std::string top = R"("usage":)" + COUNTS;
  std::vector<Row> rows = {
      {"no usage anywhere", obj({TS, REQ, R"("message":{"id":"m1"})"}), SILENT, false},
      {"top-level usage empty", obj({TS, R"("usage":{})"}), SILENT, false},
      {"top-level usage null", obj({TS, R"("usage":null)"}), SILENT, false},
      {"top-level usage only, with messageId", obj({TS, REQ, R"("messageId":"m1")", top}), ENTRY,
       true},
      {"top-level usage only, no ids", obj({TS, top}), ENTRY, true},
      {"message without usage, top-level usage", obj({TS, R"("message":{"id":"m1"})", top}), ENTRY,
       true},
      {"message.usage empty, top-level usage", obj({TS, msg("{}"), top}), ENTRY, true},
      {"message.usage used, top-level map ignored",
       obj({TS, msg(COUNTS), R"("usage":{"input_tokens":"x"})"}), ENTRY, true},
  };
  // These six empty values all mean "nothing to count" when there is no top-level map. Beside a
  // filled top-level map, null and [] are line errors instead, as key_rows shows.
  for (const char* empty : {"{}", "null", "[]", "0", "false", "\"\""}) {
    rows.push_back({std::string("message.usage ") + empty + ", no top-level usage",
                    obj({TS, msg(empty)}), SILENT, false});
  }
  return rows;
}

// Covers faults met while the key is being built, which leave the key set untouched; a repeat of
// such a line is therefore an error again and not a duplicate.
std::vector<Row> key_rows() {
  const std::string top = R"("usage":)" + COUNTS;
  // Several rows come in pairs that show when a bad part matters. A message that is a text is an
  // error on its own but fine with a messageId, and a numeric message.id is an error unless
  // messageId is given. An absent id is accepted where an explicit null is not, both for
  // message.id and for requestId.
  std::vector<Row> rows = {
      {"message null, no messageId", obj({TS, R"("message":null)", top}), ERROR, false},
      {"message text, no messageId", obj({TS, R"("message":"x")", top}), ERROR, false},
      {"message empty array, no messageId", obj({TS, R"("message":[])", top}), ERROR, false},
      {"message text with messageId", obj({TS, R"("message":"x")", R"("messageId":"m1")", top}),
       ENTRY, true},
      {"message.usage a number", with_counts("5"), ERROR, false},
      {"message.usage a text", with_counts("\"x\""), ERROR, false},
      {"message.usage null beside top-level usage", obj({TS, msg("null"), top}), ERROR, false},
      {"message.usage [] beside top-level usage", obj({TS, msg("[]"), top}), ERROR, false},
      {"top-level usage a number", obj({TS, R"("usage":5)"}), ERROR, false},
      {"top-level usage an array", obj({TS, R"("usage":[1])"}), ERROR, false},
      {"message.id a number", obj({TS, R"("message":{"id":5,"usage":)" + COUNTS + "}"}), ERROR,
       false},
      {"message.id null", obj({TS, R"("message":{"id":null,"usage":)" + COUNTS + "}"}), ERROR,
       false},
      {"message.id a number, messageId given",
       obj({TS, R"("messageId":"m1")", R"("message":{"id":5,"usage":)" + COUNTS + "}"}), ENTRY,
       true},
      {"message without id", obj({TS, R"("message":{"usage":)" + COUNTS + "}"}), ENTRY, true},
      {"requestId null", usual(R"("requestId":null)"), ERROR, false},
      {"requestId a number", usual(R"("requestId":5)"), ERROR, false},
      {"requestId empty", usual(R"("requestId":"")"), ENTRY, true},
      {"requestId absent", obj({TS, msg(COUNTS)}), ENTRY, true},
  };
  // A messageId that is neither a text nor an empty value stops the line, although the usual line
  // has a valid message.id as well.
  for (const char* bad : {"5", "true", "[1]", "{\"a\":1}", "0.5"}) {
    rows.push_back({std::string("messageId ") + bad, usual(std::string("\"messageId\":") + bad),
                    ERROR, false});
  }
  for (const char* empty : {"0", "false", "null", "\"\"", "[]", "{}"}) {
    rows.push_back({std::string("messageId ") + empty + " counts as absent",
                    usual(std::string("\"messageId\":") + empty), ENTRY, true});
  }
  return rows;
}

// Covers faults met after the key was stored, so key_recorded is true in every row and an
// identical second line is a duplicate whatever the first one came to.
std::vector<Row> after_key_rows() {
  // The timestamp is judged before the model: with timestamp "x" and a null model the line is
  // dropped silently, whereas the null model alone gives a line error. A top-level usage of 5
  // fails here only because message is an object, so the key takes its counts from there; without
  // a message the same 5 fails before the key, as in key_rows.
  std::vector<Row> rows = {
      {"timestamp absent", obj({REQ, msg(COUNTS)}), SILENT, true},
      {"timestamp unreadable", usual(R"("timestamp":"yesterday")"), SILENT, true},
      {"timestamp with blank and no Z", usual(R"("timestamp":"2025-06-15 10:23:45")"), SILENT,
       true},
      {"timestamp seconds beyond year 9999", usual(R"("timestamp":"1e400")"), SILENT, true},
      {"timestamp as seconds text", usual(R"("timestamp":"1718446800")"), ENTRY, true},
      {"unreadable timestamp before a bad model",
       obj({R"("timestamp":"x")", R"("message":{"model":null,"usage":)" + COUNTS + "}"}), SILENT,
       true},
      {"message.model null", obj({TS, R"("message":{"model":null,"usage":)" + COUNTS + "}"}), ERROR,
       true},
      {"message.model a number", obj({TS, R"("message":{"model":5,"usage":)" + COUNTS + "}"}),
       ERROR, true},
      {"message.model absent", obj({TS, R"("message":{"usage":)" + COUNTS + "}"}), ENTRY, true},
      {"message.model empty text", obj({TS, R"("message":{"model":"","usage":)" + COUNTS + "}"}),
       ENTRY, true},
      {"top-level model ignored beside message", usual(R"("model":null)"), ENTRY, true},
      {"top-level model null", obj({TS, R"("model":null)", R"("usage":)" + COUNTS}), ERROR, true},
      {"top-level model a number, message a text",
       obj({TS, R"("model":5)", R"("message":"x")", R"("messageId":"m1")", R"("usage":)" + COUNTS}),
       ERROR, true},
      {"selected usage map malformed", obj({TS, R"("message":{"id":"m1"})", R"("usage":5)"}), ERROR,
       true},
      {"input_tokens negative", with_counts(R"({"input_tokens":-5})"), ERROR, true},
      {"cache_read_tokens set, fallback malformed",
       with_counts(R"({"cache_read_tokens":7,"cache_read_input_tokens":"x"})"), ENTRY, true},
      {"cache_read_tokens 0, fallback malformed",
       with_counts(R"({"cache_read_tokens":0,"cache_read_input_tokens":"x"})"), ERROR, true},
      {"cache_read_tokens null, fallback null",
       with_counts(R"({"cache_read_tokens":null,"cache_read_input_tokens":null})"), ERROR, true},
      {"cache_write_tokens false, fallback used",
       with_counts(R"({"cache_write_tokens":false,"cache_creation_input_tokens":5})"), ENTRY, true},
      {"cache_creation_input_tokens a fraction",
       with_counts(R"({"cache_creation_input_tokens":1.5})"), ERROR, true},
      {"cache_read_tokens a text", with_counts(R"({"cache_read_tokens":"7"})"), ERROR, true},
  };
  // An empty timestamp of whatever type is treated like a missing one: dropped silently, with the
  // key kept.
  for (const char* empty : {"\"\"", "null", "0", "false", "[]", "{}"}) {
    rows.push_back({std::string("timestamp ") + empty, usual(std::string("\"timestamp\":") + empty),
                    SILENT, true});
  }
  // Non-empty values that are not texts are line errors. The number 1718446800 fails here, while
  // the same digits as a text are read as seconds and give an entry.
  for (const char* bad : {"1718446800", "true", "[1]", "{\"a\":1}", "0.5"}) {
    rows.push_back(
        {std::string("timestamp ") + bad, usual(std::string("\"timestamp\":") + bad), ERROR, true});
  }
  // Counts must be written as integers, so 12.0 and 1e2 fail although their values are whole.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold. A null fails here too,
  // unlike a null cache_read_tokens or cache_write_tokens, which can give way to its fallback
  // name.
  for (const char* bad : {"1.5", "12.0", "1e2", "\"12\"", "null", "true", "[12]",
                          "9223372036854775808", "100000000000000000000", "1e400"}) {
    rows.push_back({std::string("input_tokens ") + bad,
                    with_counts(std::string("{\"input_tokens\":") + bad + "}"), ERROR, true});
    rows.push_back({std::string("output_tokens ") + bad,
                    with_counts(std::string("{\"output_tokens\":") + bad + "}"), ERROR, true});
  }
  // Counts run from 0 to 10^12, so no sum of them can overflow.
  for (const char* member :
       {"input_tokens", "output_tokens", "cache_read_tokens", "cache_read_input_tokens",
        "cache_write_tokens", "cache_creation_input_tokens"}) {
    // Builds a line whose usage map holds this single count. The key is expected even for bad
    // values, because the range is enforced after the key is recorded.
    const auto count_row = [&](const char* value, LineOutcome outcome) {
      rows.push_back({std::string(member) + " " + value,
                      with_counts(std::string("{\"") + member + "\":" + value + "}"), outcome,
                      true});
    };
    // The limit itself is allowed and one more is not. A signed 64-bit sum has room for over nine
    // million counts of this size.
    count_row("1000000000000", ENTRY);
    count_row("1000000000001", ERROR);
    // The largest signed 64-bit value can be stored without loss, so it is the range rule and not
    // the number type that rejects it.
    count_row("9223372036854775807", ERROR);
    count_row("-1", ERROR);
    count_row("-1000000", ERROR);
  }
  // Costs run from 0 to 10^6 dollars, so no sum of them can overflow.
  for (const char* bad :
       {"\"0.1\"", "true", "false", "[]", "{}", "\"\"", "1e400", "-1e400", "1e999999", "-0.5", "-1",
        "1e308", "18446744073709551615", "1000000.0000001", "1000001", "-1e-300"}) {
    // The bounds are exact: 1000000.0000001 is just above the upper one and -1e-300 just below
    // zero, and both are refused instead of being rounded into range.
    rows.push_back(
        {std::string("costUSD ") + bad, usual(std::string("\"costUSD\":") + bad), ERROR, true});
  }
  // Both ends of the range are allowed, and -0.0 passes because it compares equal to zero. A cost
  // may be written as an integer, a decimal or with an exponent, and null is accepted too.
  for (const char* fine :
       {"null", "0", "-0.0", "0.5", "1", "1e-300", "1000000", "1000000.0", "1e6"}) {
    rows.push_back(
        {std::string("costUSD ") + fine, usual(std::string("\"costUSD\":") + fine), ENTRY, true});
  }
  return rows;
}

// A single parser serves the whole table, so anything a row left behind in its buffers would show
// up as a wrong outcome in a later row.
void check_rows(const std::vector<Row>& rows) {
  LogLineParser parser;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + ": " + row.text);
    // A fresh set for each row is needed because many rows share the same ids, timestamp and
    // counts; with a common set they would turn into duplicates of one another.
    RecordKeySet seen;
    const LineResult first = parser.parse(row.text, &seen);
    EXPECT_EQ(first.outcome, row.outcome);
    EXPECT_EQ(first.entry.has_value(), row.outcome == ENTRY);
    EXPECT_EQ(seen.size(), row.key_recorded ? 1u : 0u);
    // A recorded key turns an identical line into a duplicate.
    EXPECT_EQ(parser.parse(row.text, &seen).outcome, row.key_recorded ? DUPLICATE : row.outcome);

    // The shortcut before decoding changes nothing.
    RecordKeySet unfiltered_seen;
    // This pass needs its own set: `seen` already holds the line's key by now, which would make
    // the outcome DUPLICATE.
    EXPECT_EQ(parser.parse_unfiltered(row.text, &unfiltered_seen).outcome, row.outcome);
    EXPECT_EQ(unfiltered_seen.size(), seen.size());
  }
}

TEST(LogLine, Decoding) {
  check_rows(decoding_rows());
}
TEST(LogLine, UsageMap) {
  check_rows(usage_map_rows());
}
TEST(LogLine, KeyParts) {
  check_rows(key_rows());
}
TEST(LogLine, AfterTheKey) {
  check_rows(after_key_rows());
}

// Parses a line that must give an entry and returns that entry. The null key set means no line
// counts as a duplicate, so tests may reuse the same ids freely.
UsageEntry entry_of(const std::string& text) {
  LogLineParser parser;
  LineResult result = parser.parse(text, nullptr);
  EXPECT_EQ(result.outcome, ENTRY) << text;
  // EXPECT_EQ records a failure but carries on, so the throw is what prevents reading an empty
  // optional; GoogleTest reports the exception as a failure of the calling test.
  if (!result.entry) throw std::runtime_error("no entry: " + text);
  return *result.entry;
}

TEST(LogLine, EntryFields) {
  const UsageEntry entry = entry_of(obj(
      {R"("timestamp":"2025-06-15T12:23:45+02:00")", R"("requestId":"r1")", R"("messageId":"")",
       R"("costUSD":0.25)",
       R"("message":{"id":"m1","model":"claude-opus-4-20250514","usage":{"input_tokens":12,"output_tokens":345,"cache_read_input_tokens":50,"cache_creation_input_tokens":60}})"}));
  // 12:23:45 at +02:00 is 10:23:45 in UTC, and the offset is kept separately as 120 minutes.
  EXPECT_EQ(entry.timestamp.utc, utc("2025-06-15T10:23:45"));
  EXPECT_EQ(entry.timestamp.offset, minutes{120});
  EXPECT_EQ(entry.model, ModelType::OPUS_4);
  // The order is input, output, cache read, cache write: 50 comes from cache_read_input_tokens and
  // 60 from cache_creation_input_tokens.
  EXPECT_EQ(entry.tokens, (TokenCount{12, 345, 50, 60}));
  EXPECT_EQ(entry.cost_usd, 0.25);
  EXPECT_EQ(entry.request_id, "r1");
  EXPECT_EQ(entry.message_id, "");  // an empty text is carried unchanged

  // Missing counts become 0, but a missing cost or id stays unset, so "not stated" can be told
  // apart from zero or an empty text.
  const UsageEntry bare = entry_of(obj({TS, R"("usage":{"output_tokens":3})"}));
  EXPECT_EQ(bare.model, ModelType::UNKNOWN);
  EXPECT_EQ(bare.tokens, (TokenCount{0, 3, 0, 0}));
  EXPECT_EQ(bare.cost_usd, std::nullopt);
  EXPECT_EQ(bare.request_id, std::nullopt);
  EXPECT_EQ(bare.message_id, std::nullopt);
  EXPECT_EQ(entry_of(usual(R"("costUSD":1)")).cost_usd, 1.0);
  // The line's message.id is m1, yet the entry has no message id: it is not filled in from the
  // message when messageId is an empty value such as 0.
  EXPECT_EQ(entry_of(usual(R"("messageId":0)")).message_id, std::nullopt);
  EXPECT_EQ(entry_of(with_counts(R"({"input_tokens":1000000000000})")).tokens.input_tokens,
            MAX_TOKEN_COUNT);
}

// Each cache count has two names, and the second is read when the first is absent or empty, where
// 0 and null count as empty. So 0 with 50 gives 50, while 7 with 50 gives 7; the two are not added
// up.
TEST(LogLine, CacheCountFallbacks) {
  const struct {
    const char* usage;
    std::int64_t read, write;
  } cases[] = {
      {R"({"cache_read_tokens":0,"cache_read_input_tokens":50})", 50, 0},
      {R"({"cache_read_tokens":7,"cache_read_input_tokens":50})", 7, 0},
      {R"({"input_tokens":1})", 0, 0},
      {R"({"cache_write_tokens":9,"cache_creation_input_tokens":60})", 0, 9},
      {R"({"cache_write_tokens":null,"cache_creation_input_tokens":60})", 0, 60},
  };
  for (const auto& c : cases) {
    const UsageEntry entry = entry_of(with_counts(c.usage));
    EXPECT_EQ(entry.tokens.cache_read_tokens, c.read) << c.usage;
    EXPECT_EQ(entry.tokens.cache_write_tokens, c.write) << c.usage;
  }
}

// What only the reports read: the response id, the model as logged, the
// working folder, cache writes by lifetime, speed and region. A value of
// the wrong kind is as good as absent and never costs the line its entry.
// The details of a line that gives an entry.
ResponseDetails details_of(const std::string& text) {
  LogLineParser parser;
  LineResult result = parser.parse(text, nullptr);
  EXPECT_EQ(result.outcome, ENTRY) << text;
  return result.details;
}

TEST(LogLine, BillingDetails) {
  const ResponseDetails entry = details_of(obj(
      {TS, REQ, R"("cwd":"/src/app")",
       R"("message":{"id":"msg_1","model":"claude-opus-4-8","usage":{"input_tokens":1,"cache_creation_input_tokens":30,"cache_creation":{"ephemeral_5m_input_tokens":10,"ephemeral_1h_input_tokens":20},"speed":"fast","inference_geo":"us"}})"}));
  Md5 md5;
  EXPECT_EQ(entry.response_key, response_key("msg_1", "r1", md5));
  EXPECT_EQ(*entry.model_name, "claude-opus-4-8");
  EXPECT_EQ(*entry.cwd, "/src/app");
  EXPECT_EQ(entry.cache_write_1h_tokens, 20);
  EXPECT_TRUE(entry.fast_speed);
  EXPECT_TRUE(entry.us_inference);

  const ResponseDetails plain = details_of(with_counts(COUNTS));
  EXPECT_EQ(plain.response_key, response_key("m1", "r1", md5));
  EXPECT_EQ(plain.cwd, nullptr);
  EXPECT_EQ(plain.cache_write_1h_tokens, 0);
  EXPECT_FALSE(plain.fast_speed);
  EXPECT_FALSE(plain.us_inference);
  // Top-level usage and a top-level id, as older lines have them.
  const ResponseDetails old = details_of(
      obj({TS, R"("messageId":"top")", R"("model":"x")", R"("usage":{"input_tokens":1})"}));
  EXPECT_EQ(old.response_key, response_key("top", "", md5));
  EXPECT_EQ(*old.model_name, "x");
  const ResponseDetails bare = details_of(obj({TS, R"("usage":{"input_tokens":1})"}));
  EXPECT_EQ(*bare.model_name, "unknown");
  EXPECT_EQ(bare.response_key, RecordKey{});
  // The kinds of key stay apart.
  EXPECT_NE(response_key("a", "", md5), response_key("", "a", md5));
  EXPECT_NE(response_key("a", "b", md5), response_key("a\x1f", "b", md5));

  for (
      const char* odd :
      {R"({"input_tokens":1,"cache_creation":{"ephemeral_1h_input_tokens":-5},"speed":1})",
       R"({"input_tokens":1,"cache_creation":[1],"inference_geo":{"us":1}})",
       R"({"input_tokens":1,"cache_creation":{"ephemeral_5m_input_tokens":"7"},"speed":"FAST"})"}) {
    const ResponseDetails e = details_of(with_counts(odd));
    EXPECT_EQ(e.cache_write_1h_tokens, 0) << odd;
    EXPECT_FALSE(e.fast_speed) << odd;
    EXPECT_FALSE(e.us_inference) << odd;
  }
  EXPECT_EQ(details_of(usual(R"("cwd":5)")).cwd, nullptr);
  EXPECT_EQ(details_of(usual(R"("cwd":"")")).cwd, nullptr);
}

// An object message without a model gives UNKNOWN even though the top level names one. The
// top-level model counts only when message is missing or not an object.
TEST(LogLine, ModelComesFromMessageWheneverItIsAnObject) {
  EXPECT_EQ(
      entry_of(obj({TS, R"("model":"claude-opus-4")", R"("message":{"usage":{"input_tokens":1}})"}))
          .model,
      ModelType::UNKNOWN);
  EXPECT_EQ(
      entry_of(obj({TS, R"("model":"claude-opus-4")", R"("usage":{"input_tokens":1})"})).model,
      ModelType::OPUS_4);
  // The messageId is required here: without it, a message that is a text is a line error before
  // the model is looked at.
  EXPECT_EQ(entry_of(obj({TS, R"("model":"claude-opus-4")", R"("message":"x")",
                          R"("messageId":"m")", R"("usage":{"input_tokens":1})"}))
                .model,
            ModelType::OPUS_4);
}

// The key text joins message id, request id, timestamp, input count and output count with "|".
// Changing a part, its order or its form changes which lines count as duplicates.
TEST(LogLine, RecordKeyIsTheMd5OfItsFiveParts) {
  LogLineParser parser;
  RecordKeySet seen;
  parser.parse(with_counts(COUNTS), &seen);
  EXPECT_TRUE(seen.contains(record_key("m1|r1|2025-06-15T10:23:45.123Z|12|345")));

  // messageId wins over message.id; absent parts are empty texts and zeros.
  seen.clear();
  // This line has no timestamp and gives no entry, but its key is recorded all the same. The cache
  // count of 5 is not part of the key, hence the two zeros.
  parser.parse(obj({R"("messageId":"top")", msg(R"({"cache_read_input_tokens":5})")}), &seen);
  EXPECT_TRUE(seen.contains(record_key("top|||0|0")));

  // The key's counts come from message.usage even when the entry's come from
  // the top-level map.
  seen.clear();
  // The message has no usage, so the key ends in 0|0 although the entry gets 12 and 345. The next
  // line, with 99 and 1 at the top level, therefore has the same key and is a duplicate.
  parser.parse(obj({TS, R"("message":{"id":"m1"})", R"("usage":)" + COUNTS}), &seen);
  EXPECT_TRUE(seen.contains(record_key("m1||2025-06-15T10:23:45.123Z|0|0")));
  EXPECT_EQ(parser
                .parse(obj({TS, R"("message":{"id":"m1"})",
                            R"("usage":{"input_tokens":99,"output_tokens":1})"}),
                       &seen)
                .outcome,
            DUPLICATE);
}

// Values of different JSON types must not fall together in the key: the number 12, the text "12"
// and the real 12.0 count as three different values.
TEST(LogLine, KeyPartsKeepDifferentValuesApart) {
  // Each pair differs only in a value that is not a plain text or integer;
  // the first line of each pair is a line error that records its key.
  const std::pair<std::string, std::string> pairs[] = {
      {with_counts(R"({"input_tokens":"12"})"), with_counts(R"({"input_tokens":12})")},
      {with_counts(R"({"input_tokens":12.0})"), with_counts(R"({"input_tokens":12})")},
      {with_counts(R"({"input_tokens":null})"), with_counts(R"({"input_tokens":"null"})")},
      {usual(R"("timestamp":1718446800)"), usual(R"("timestamp":"1718446800")")},
      {usual(R"("timestamp":[1])"), usual(R"("timestamp":"[1]")")},
  };
  LogLineParser parser;
  for (const auto& [first, second] : pairs) {
    RecordKeySet seen;
    parser.parse(first, &seen);
    EXPECT_EQ(seen.size(), 1u) << first;
    // Only "not a duplicate" is asked for, since the second lines end differently: the count 12
    // gives an entry, the text "null" a line error, and the timestamp "[1]" is dropped.
    EXPECT_NE(parser.parse(second, &seen).outcome, DUPLICATE) << first << " / " << second;
  }
  // Equal values stay equal, also in their unusual forms.
  for (const std::string& text :
       {with_counts(R"({"input_tokens":null})"), with_counts(R"({"input_tokens":1.50})"),
        with_counts(R"({"input_tokens":100000000000000000000})"),
        usual(R"("timestamp":{"a":[1,2]})")}) {
    RecordKeySet seen;
    parser.parse(text, &seen);
    EXPECT_EQ(parser.parse(text, &seen).outcome, DUPLICATE) << text;
  }
  // Reals are compared by value and not by spelling, so 1.50 and 1.5 lead to the same key. Both
  // lines are errors in themselves, but their keys are still recorded.
  RecordKeySet seen;
  parser.parse(with_counts(R"({"input_tokens":1.50})"), &seen);
  EXPECT_EQ(parser.parse(with_counts(R"({"input_tokens":1.5})"), &seen).outcome, DUPLICATE);
}

// Lines that the look before the full decode must not misjudge: each is also
// read without that shortcut by check_rows.
std::vector<Row> shortcut_rows() {
  const std::string counts = R"("usage":)" + COUNTS;
  return {
      {"prompt without usage", R"({"type":"user","message":{"content":"hello usage"}})", SILENT,
       false},
      {"key spelled with escapes only",
       obj({TS, R"("\u0075\u0073\u0061\u0067\u0065":{"input_tokens":4})"}), ENTRY, true},
      {"escaped key in message", obj({TS, R"("message":{"\u0075sage":)" + COUNTS + "}"}), ENTRY,
       true},
      {"usage one level too deep", obj({TS, R"("x":{)" + counts + "}"}), SILENT, false},
      {"usage in a message array", obj({TS, R"("message":[{)" + counts + "}]"}), SILENT, false},
      {"message twice, the last without usage", obj({TS, msg(COUNTS), R"("message":{"id":"m1"})"}),
       SILENT, false},
      {"message twice, the last with usage", obj({TS, R"("message":{"id":"m1"})", msg(COUNTS)}),
       ENTRY, true},
      {"key with an unpaired surrogate", obj({TS, R"("\ud800usage":)" + COUNTS}), SILENT, false},
      {"usage map, then a malformed literal", usual(R"("x":tru)"), SILENT, false},
      {"usage map, then an unclosed text", usual(R"("x":"abc)"), SILENT, false},
      {"escaped NUL in a text", usual(R"("x":"a\u0000b")"), ENTRY, true},
      {"raw NUL in a text", usual(std::string("\"x\":\"a") + '\0' + "b\""), SILENT, false},
      {"raw NUL after the object", usual(R"("type":"assistant")") + std::string(1, '\0'), SILENT,
       false},
      {"raw NUL in a prompt", std::string(R"({"type":"user","content":"a)") + '\0' + "\"}", SILENT,
       false},
      {"nesting beyond the decoder's depth",
       usual(R"("x":)" + std::string(5000, '[') + std::string(5000, ']')), SILENT, false},
      {"deep nesting without usage",
       R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", SILENT, false},
      {"invalid UTF-8 in a usage line", usual("\"x\":\"\xff\""), NOT_UTF8, false},
      {"invalid UTF-8 in a prompt", "{\"content\":\"\xc3\x28\"}", NOT_UTF8, false},
      {"invalid UTF-8 in broken JSON", "{\"content\":\"\xed\xa0\x80", NOT_UTF8, false},
      {"overlong UTF-8 outside any text", "\xc0\xaf{}", NOT_UTF8, false},
      {"no usage spelt, invalid UTF-8", "{\"content\":\"caf\xe9\"}", NOT_UTF8, false},
      {"no usage spelt, invalid UTF-8 after a long text",
       "{\"content\":\"" + std::string(100000, 'x') + "\xc3\"}", NOT_UTF8, false},
      {"no usage spelt, broken JSON", R"({"content":"hello)", SILENT, false},
      {"no usage spelt, other escapes", R"({"x":"\u001b[0m\u0055sage"})", SILENT, false},
      {"each letter escaped alone", obj({TS, R"("usa\u0067e":)" + COUNTS}), ENTRY, true},
      {"last letter escaped in message", obj({TS, R"("message":{"usag\u0065":)" + COUNTS + "}"}),
       ENTRY, true},
  };
}

TEST(LogLine, ShortcutBeforeDecoding) {
  check_rows(shortcut_rows());
}

TEST(LogLine, AFreshParserTakesAnyFirstLine) {
  // The parser sizes its buffers on the first line and grows them on longer
  // ones; neither step may be skipped.
  const std::pair<std::string, LineOutcome> firsts[] = {{"", SILENT},
                                                        {" ", SILENT},
                                                        {"{}", SILENT},
                                                        {"\xff", NOT_UTF8},
                                                        {with_counts(COUNTS), ENTRY}};
  for (const auto& [first, expected] : firsts) {
    // The parser must be created inside the loop, otherwise only the first case would meet one
    // without buffers.
    LogLineParser parser;
    EXPECT_EQ(parser.parse(first, nullptr).outcome, expected) << ::testing::PrintToString(first);
    // The 5000 trailing blanks are valid white space after the object, so the line still gives an
    // entry while being far longer than the first one.
    EXPECT_EQ(parser.parse(with_counts(COUNTS) + std::string(5000, ' '), nullptr).outcome, ENTRY);
    // An empty line straight after a long one must not pick up what the buffers still hold from
    // it.
    EXPECT_EQ(parser.parse("", nullptr).outcome, SILENT);
  }
}

TEST(LogLine, PaddedAndCopiedReadingAgree) {
  LogLineParser parser;
  std::string buffer = with_counts(COUNTS);
  // The length is taken before the padding is added, so the view passed below ends at the real end
  // of the line.
  const std::size_t length = buffer.size();
  // Closing braces are a telling choice: if they were read as part of the line, they would be
  // trailing garbage and the line would be dropped instead of giving an entry.
  buffer += std::string(LINE_PADDING, '}');  // padding content must not matter
  const LineResult padded = parser.parse_padded(std::string_view(buffer.data(), length), nullptr);
  // ASSERT_EQ ends the test on failure, which keeps the next line from reading an entry that is
  // not there.
  ASSERT_EQ(padded.outcome, ENTRY);
  EXPECT_EQ(padded.entry->tokens, (TokenCount{12, 345, 0, 0}));
}

// Every line of a folder's logs, as the reader hands them over.
std::vector<std::string> log_lines(const std::filesystem::path& folder) {
  std::vector<std::string> lines;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.path().extension() != ".jsonl") continue;
    std::ifstream in(item.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// The same lines with a few bytes changed: letters of "usage" escaped or
// cut, escapes and bytes that are not UTF-8 put in anywhere.
std::vector<std::string> mutated(const std::vector<std::string>& lines, std::size_t count) {
  static const std::string kPieces[] = {
      "\\u0075", "\\u0073", "\\u0061", "\\u0067", "\\u0065", "\\u006",   "\\u00", "\\u001b",
      "\\",      "usage",   "\"",      "\xff",    "\xc3",    "\xe2\x82", "{",     "}"};
  std::mt19937 random(35);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count && !lines.empty(); ++i) {
    std::string line = lines[random() % lines.size()];
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      const std::size_t at = line.empty() ? 0 : random() % line.size();
      const std::size_t found = line.find("usage", at);
      if (random() % 2 == 0 && found != std::string::npos) {
        // One letter of a "usage" written as its escape, or dropped.
        const std::size_t letter = found + random() % 5;
        if (random() % 4 == 0) {
          line.erase(letter, 1);
        } else {
          line.replace(letter, 1, fmt::format("\\u{:04x}", static_cast<int>(line[letter])));
        }
      } else {
        line.insert(at, kPieces[random() % std::size(kPieces)]);
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The search that spares lines the decoder must not change a single line's
// outcome, entry or key: checked against the full decode, line by line with
// one parser each as a pass uses them (so buffers grow and stay).
void expect_same_as_full_decode(const std::vector<std::string>& lines) {
  LogLineParser filtered, full;
  RecordKeySet filtered_seen, full_seen;
  std::size_t entries = 0;
  for (const std::string& line : lines) {
    const LineResult a = filtered.parse(line, &filtered_seen);
    const LineResult b = full.parse_unfiltered(line, &full_seen);
    ASSERT_EQ(a.outcome, b.outcome) << line;
    ASSERT_EQ(a.key, b.key) << line;
    ASSERT_EQ(a.entry.has_value(), b.entry.has_value()) << line;
    if (!a.entry) continue;
    ++entries;
    const UsageEntry& x = *a.entry;
    const UsageEntry& y = *b.entry;
    EXPECT_EQ(x.timestamp.utc, y.timestamp.utc);
    EXPECT_EQ(x.timestamp.offset, y.timestamp.offset);
    EXPECT_EQ(x.model, y.model);
    EXPECT_EQ(x.tokens, y.tokens);
    EXPECT_EQ(x.cost_usd, y.cost_usd);
    EXPECT_EQ(x.request_id, y.request_id);
    EXPECT_EQ(x.message_id, y.message_id);
    EXPECT_EQ(a.details.response_key, b.details.response_key);
  }
  EXPECT_EQ(filtered_seen.size(), full_seen.size());
  EXPECT_GT(entries, 0u);
}

TEST(LogLine, FilteredReadingEqualsFullDecodeOnFixtureLogs) {
  const std::vector<std::string> lines = log_lines(quarsmith::testing::fixture_logs_dir());
  ASSERT_FALSE(lines.empty());
  expect_same_as_full_decode(lines);
  expect_same_as_full_decode(mutated(lines, 4000));
}

TEST(LogLine, FilteredReadingEqualsFullDecodeOnRealLogs) {
  QUARSMITH_SKIP_WITHOUT_REAL_LOGS();
  const std::vector<std::string> lines = log_lines(quarsmith::testing::real_logs_dir());
  expect_same_as_full_decode(lines);
  expect_same_as_full_decode(mutated(lines, 4000));
}

}  // namespace
}  // namespace quarsmith

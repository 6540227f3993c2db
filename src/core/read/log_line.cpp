#include "core/read/log_line.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "core/read/json_rewrite.h"
#include "core/read/line_structure.h"
#include "core/read/log_timestamp.h"
#include "utils/numbers.h"

namespace quarsmith {

namespace {

namespace dom = simdjson::dom;

static_assert(LINE_PADDING >= simdjson::SIMDJSON_PADDING);

// One member's value as the line format sees it.
struct Value {
  enum Kind : std::uint8_t { ABSENT, NUL, BOOL, INT64, UINT64, DOUBLE, BIG, STRING, ARRAY, OBJECT };
  Kind kind = ABSENT;
  dom::element element;
  std::string_view big;  // literal of a number beyond the decoder's ranges

  std::string_view text() const { return element.get_string().value_unsafe(); }
  dom::object object() const { return element.get_object().value_unsafe(); }
  bool big_is_integer() const { return big.find_first_of(".eE") == std::string_view::npos; }
  double big_value() const { return std::strtod(std::string(big).c_str(), nullptr); }
};

Value make_value(dom::element element, const RewrittenJson* rewritten) {
  Value value;
  value.element = element;
  switch (element.type()) {
    case dom::element_type::NULL_VALUE:
      value.kind = Value::NUL;
      break;
    case dom::element_type::BOOL:
      value.kind = Value::BOOL;
      break;
    case dom::element_type::INT64:
      value.kind = Value::INT64;
      break;
    case dom::element_type::UINT64:
      value.kind = Value::UINT64;
      break;
    case dom::element_type::DOUBLE:
      value.kind = Value::DOUBLE;
      break;
    case dom::element_type::ARRAY:
      value.kind = Value::ARRAY;
      break;
    case dom::element_type::OBJECT:
      value.kind = Value::OBJECT;
      break;
    case dom::element_type::STRING: {
      value.kind = Value::STRING;
      const std::string_view text = value.text();
      if (rewritten != nullptr && !text.empty() && text[0] == rewritten->marker) {
        std::size_t index = 0;
        for (const char digit : text.substr(1)) index = index * 10 + (digit - '0');
        value.kind = Value::BIG;
        value.big = rewritten->numbers.at(index);
      }
      break;
    }
  }
  return value;
}

// Absent, null, false, 0, "", [] and {}.
bool is_empty(const Value& value) {
  switch (value.kind) {
    case Value::ABSENT:
    case Value::NUL:
      return true;
    case Value::BOOL:
      return !value.element.get_bool().value_unsafe();
    case Value::INT64:
      return value.element.get_int64().value_unsafe() == 0;
    case Value::UINT64:
      return value.element.get_uint64().value_unsafe() == 0;
    case Value::DOUBLE:
      return value.element.get_double().value_unsafe() == 0.0;
    case Value::BIG:
      return value.big_value() == 0.0;
    case Value::STRING:
      return value.text().empty();
    case Value::ARRAY:
      return value.element.get_array().value_unsafe().size() == 0;
    case Value::OBJECT:
      return value.object().size() == 0;
  }
  return false;
}

// The members of an object named in `names`; a name given twice takes its
// last value, as JSON decoders commonly do.
template <std::size_t N>
std::array<Value, N> read_members(dom::object object, const std::array<std::string_view, N>& names,
                                  const RewrittenJson* rewritten) {
  std::array<Value, N> values;
  for (const dom::key_value_pair field : object) {
    for (std::size_t i = 0; i < N; ++i) {
      // The first letter settles most comparisons without a call.
      if (field.key.size() == names[i].size() && field.key[0] == names[i][0] &&
          field.key == names[i]) {
        values[i] = make_value(field.value, rewritten);
        break;
      }
    }
  }
  return values;
}

enum Top { MESSAGE, USAGE, MODEL, MESSAGE_ID, REQUEST_ID, TIMESTAMP, COST_USD, CWD, TOP_COUNT };
constexpr std::array<std::string_view, TOP_COUNT> kTopNames{
    "message", "usage", "model", "messageId", "requestId", "timestamp", "costUSD", "cwd"};

enum Message { MESSAGE_USAGE, MESSAGE_MODEL, MESSAGE_ID_MEMBER, MESSAGE_COUNT };
constexpr std::array<std::string_view, MESSAGE_COUNT> kMessageNames{"usage", "model", "id"};

// The counters, and beside them what only the reports' pricing reads.
enum Counts {
  INPUT,
  OUTPUT,
  CACHE_READ,
  CACHE_READ_INPUT,
  CACHE_WRITE,
  CACHE_CREATION,
  CACHE_SPLIT,
  SPEED,
  INFERENCE_GEO,
  COUNTS
};
constexpr std::array<std::string_view, COUNTS> kCountNames{
    "input_tokens",       "output_tokens",
    "cache_read_tokens",  "cache_read_input_tokens",
    "cache_write_tokens", "cache_creation_input_tokens",
    "cache_creation",     "speed",
    "inference_geo"};

// Five-minute writes cost what unsplit ones do: only the hour's are read.
enum CacheSplit { WRITE_1H, SPLITS };
constexpr std::array<std::string_view, SPLITS> kSplitNames{"ephemeral_1h_input_tokens"};

using TopMembers = std::array<Value, TOP_COUNT>;
using MessageMembers = std::array<Value, MESSAGE_COUNT>;
using CountMembers = std::array<Value, COUNTS>;

// Decimal digits without a detour through a format string: the key of every
// usage line has two of them.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// Key text of a value that is neither a text nor, in the count parts, an
// integer. The leading 0xFF byte never occurs in UTF-8, so these forms stay
// apart from every text, and the kind letter keeps the kinds apart.
void append_tagged(std::string& out, const Value& value) {
  out += '\xff';
  switch (value.kind) {
    case Value::ABSENT:
      break;
    case Value::NUL:
      out += "null";
      break;
    case Value::BOOL:
      out += value.element.get_bool().value_unsafe() ? "true" : "false";
      break;
    case Value::INT64:
      out += 'i';
      append_integer(out, value.element.get_int64().value_unsafe());
      break;
    case Value::UINT64:
      out += 'i';
      append_integer(out, value.element.get_uint64().value_unsafe());
      break;
    case Value::DOUBLE:
      out += 'd';
      out += format_shortest(value.element.get_double().value_unsafe());
      break;
    case Value::BIG:
      out += value.big_is_integer() ? "i" + std::string(value.big)
                                    : "d" + format_shortest(value.big_value());
      break;
    case Value::STRING:
      out += 's';
      out += value.text();
      break;
    case Value::ARRAY:
    case Value::OBJECT:
      out += 'j';
      out += simdjson::minify(value.element);
      break;
  }
}

// Key parts 4 and 5: integers in decimal, "0" when absent.
void append_count_part(std::string& out, const Value& value) {
  switch (value.kind) {
    case Value::ABSENT:
      out += '0';
      return;
    case Value::INT64:
      append_integer(out, value.element.get_int64().value_unsafe());
      return;
    case Value::UINT64:
      append_integer(out, value.element.get_uint64().value_unsafe());
      return;
    case Value::BIG:
      if (value.big_is_integer()) {
        out += value.big;
        return;
      }
      break;
    default:
      break;
  }
  append_tagged(out, value);
}

// Token counters are whole numbers from 0 to MAX_TOKEN_COUNT; absent is 0.
// No real response comes near the bound, and it keeps every sum of counters
// far from overflowing.
bool read_count(const Value& value, std::int64_t& count) {
  if (value.kind == Value::ABSENT) {
    count = 0;
    return true;
  }
  if (value.kind != Value::INT64) return false;
  const std::int64_t read = value.element.get_int64().value_unsafe();
  if (read < 0 || read > MAX_TOKEN_COUNT) return false;
  count = read;
  return true;
}

// A cache counter: the first member unless it is empty, else its fallback.
bool read_cache_count(const Value& first, const Value& fallback, std::int64_t& count) {
  return is_empty(first) ? read_count(fallback, count) : read_count(first, count);
}

bool read_counts(const CountMembers& members, TokenCount& tokens) {
  return read_count(members[INPUT], tokens.input_tokens) &&
         read_count(members[OUTPUT], tokens.output_tokens) &&
         read_cache_count(members[CACHE_READ], members[CACHE_READ_INPUT],
                          tokens.cache_read_tokens) &&
         read_cache_count(members[CACHE_WRITE], members[CACHE_CREATION], tokens.cache_write_tokens);
}

// costUSD: absent or null gives no cost; a number from 0 to MAX_COST_USD its
// value. Other kinds fail, and so do numbers out of that range: no single
// response costs that much, and two costs near the largest double would add
// up to inf in a session's total.
bool read_cost(const Value& value, std::optional<double>& cost) {
  switch (value.kind) {
    case Value::ABSENT:
    case Value::NUL:
      cost.reset();
      return true;
    case Value::INT64:
      cost = static_cast<double>(value.element.get_int64().value_unsafe());
      break;
    case Value::UINT64:
      cost = static_cast<double>(value.element.get_uint64().value_unsafe());
      break;
    case Value::DOUBLE:
      cost = value.element.get_double().value_unsafe();
      break;
    case Value::BIG:
      cost = value.big_value();
      break;
    default:
      return false;
  }
  // Written so that nan fails too.
  return *cost >= 0.0 && *cost <= MAX_COST_USD;
}

OptionalText text_or_nothing(const Value& value) {
  if (value.kind != Value::STRING) return std::nullopt;
  return value.text();
}

// What the reports' pricing reads. None of it ever makes a line an error:
// lines that were entries before these were read stay entries, with the
// same figures, and a value of another kind counts as absent.
void read_billing_details(const CountMembers& counts, const RewrittenJson* rewrite,
                          ResponseDetails& entry) {
  if (counts[CACHE_SPLIT].kind == Value::OBJECT) {
    const std::array<Value, SPLITS> split =
        read_members(counts[CACHE_SPLIT].object(), kSplitNames, rewrite);
    if (!read_count(split[WRITE_1H], entry.cache_write_1h_tokens)) entry.cache_write_1h_tokens = 0;
  }
  entry.fast_speed = counts[SPEED].kind == Value::STRING && counts[SPEED].text() == "fast";
  entry.us_inference =
      counts[INFERENCE_GEO].kind == Value::STRING && counts[INFERENCE_GEO].text() == "us";
}

// response_key with `text` as the buffer of the digest's input.
RecordKey response_key_in(std::string& text, std::string_view id, std::string_view request,
                          Md5& md5) {
  if (id.empty() && request.empty()) return RecordKey{};
  // The kind letter keeps an id alone apart from a request id alone; the
  // unit separator, which ids do not hold, parts the two.
  text.clear();
  text += id.empty() ? 'r' : request.empty() ? 'm' : 'b';
  text += id;
  text += '\x1f';
  text += request;
  return md5.digest(text);
}

LineResult outcome(LineOutcome kind) {
  return LineResult{kind, std::nullopt, std::nullopt};
}

}  // namespace

struct LogLineParser::Impl {
  dom::parser parser;
  Md5 md5;
  std::string key_text;
  std::string padded;     // a copy of a line that arrived without padding
  std::string rewritten;  // a rewritten line, padded
  // Logs name few models: the names met lately are usually the next ones.
  struct KnownModel {
    SharedText name;
    ModelType type;
  };
  std::array<KnownModel, 4> known_models;
  std::size_t known_count = 0;
  // Lines of one file mostly name one working folder.
  SharedText last_cwd;

  LineResult decode(std::string_view line, RecordKeySet* seen);
  LineResult refused(simdjson::error_code error, std::string_view line, RecordKeySet* seen);
  LineResult read(dom::element root, RecordKeySet* seen, const RewrittenJson* rewrite);
  std::optional<RecordKey> build_key(const TopMembers& top, const MessageMembers& message,
                                     bool message_is_object, const RewrittenJson* rewrite,
                                     CountMembers& counts);
  LineResult complete(const TopMembers& top, const MessageMembers& message, bool message_is_object,
                      const Value& usage, const CountMembers& key_counts,
                      const RewrittenJson* rewrite);
  const KnownModel& classify(std::string_view name);
  SharedText shared_cwd(std::string_view cwd);
  std::string_view pad(std::string& buffer, std::string_view text);
  LineResult glance_then_decode(std::string_view padded_line, RecordKeySet* seen);
};

const LogLineParser::Impl::KnownModel& LogLineParser::Impl::classify(std::string_view name) {
  const std::size_t held = std::min(known_count, known_models.size());
  for (std::size_t i = 0; i < held; ++i) {
    if (*known_models[i].name == name) return known_models[i];
  }
  KnownModel& slot = known_models[known_count++ % known_models.size()];
  slot.name = SharedText::make(name);
  slot.type = ModelType::from_string(name);
  return slot;
}

SharedText LogLineParser::Impl::shared_cwd(std::string_view cwd) {
  if (!last_cwd || *last_cwd != cwd) last_cwd = SharedText::make(cwd);
  return last_cwd;
}

std::string_view LogLineParser::Impl::pad(std::string& buffer, std::string_view text) {
  buffer.assign(text);
  buffer.append(LINE_PADDING, ' ');
  return std::string_view(buffer.data(), text.size());
}

LineResult LogLineParser::Impl::decode(std::string_view line, RecordKeySet* seen) {
  dom::element root;
  const simdjson::error_code error = parser.parse(line.data(), line.size(), false).get(root);
  if (!error) return read(root, seen, nullptr);
  return refused(error, line, seen);
}

LineResult LogLineParser::Impl::refused(simdjson::error_code error, std::string_view line,
                                        RecordKeySet* seen) {
  if (!is_valid_utf8(line)) return outcome(LineOutcome::NOT_UTF8);
  // Valid JSON the decoder refuses: numbers beyond its ranges, unpaired
  // surrogate escapes. Rewritten, such a line reads like any other.
  if (error != simdjson::NUMBER_ERROR && error != simdjson::STRING_ERROR) {
    return outcome(LineOutcome::SILENT_DROP);
  }
  const std::optional<RewrittenJson> rewrite = rewrite_for_strict_decoder(line);
  if (!rewrite) return outcome(LineOutcome::SILENT_DROP);
  const std::string_view text = pad(rewritten, rewrite->text);
  dom::element root;
  if (parser.parse(text.data(), text.size(), false).get(root)) {
    return outcome(LineOutcome::SILENT_DROP);
  }
  return read(root, seen, &*rewrite);
}

std::optional<RecordKey> LogLineParser::Impl::build_key(const TopMembers& top,
                                                        const MessageMembers& message,
                                                        bool message_is_object,
                                                        const RewrittenJson* rewrite,
                                                        CountMembers& counts) {
  key_text.clear();
  if (!is_empty(top[MESSAGE_ID])) {
    if (top[MESSAGE_ID].kind != Value::STRING) return std::nullopt;
    key_text += top[MESSAGE_ID].text();
  } else if (top[MESSAGE].kind != Value::ABSENT) {
    if (!message_is_object) return std::nullopt;
    const Value& id = message[MESSAGE_ID_MEMBER];
    if (id.kind == Value::STRING) {
      key_text += id.text();
    } else if (id.kind != Value::ABSENT) {
      return std::nullopt;
    }
  }
  key_text += '|';
  const Value& request_id = top[REQUEST_ID];
  if (request_id.kind == Value::STRING) {
    key_text += request_id.text();
  } else if (request_id.kind != Value::ABSENT) {
    return std::nullopt;
  }
  key_text += '|';
  const Value& timestamp = top[TIMESTAMP];
  if (timestamp.kind == Value::STRING) {
    key_text += timestamp.text();
  } else if (!is_empty(timestamp)) {
    append_tagged(key_text, timestamp);
  }
  // The key's counts come from message.usage whenever message is an object,
  // even when the entry's counts come from the top-level map.
  const Value& key_map = message_is_object ? message[MESSAGE_USAGE] : top[USAGE];
  if (key_map.kind == Value::OBJECT) {
    counts = read_members(key_map.object(), kCountNames, rewrite);
  } else if (key_map.kind != Value::ABSENT) {
    return std::nullopt;
  }
  key_text += '|';
  append_count_part(key_text, counts[INPUT]);
  key_text += '|';
  append_count_part(key_text, counts[OUTPUT]);
  return md5.digest(key_text);
}

LineResult LogLineParser::Impl::read(dom::element root, RecordKeySet* seen,
                                     const RewrittenJson* rewrite) {
  dom::object object;
  if (root.get(object)) return outcome(LineOutcome::SILENT_DROP);
  const TopMembers top = read_members(object, kTopNames, rewrite);
  const bool message_is_object = top[MESSAGE].kind == Value::OBJECT;
  MessageMembers message;
  if (message_is_object) message = read_members(top[MESSAGE].object(), kMessageNames, rewrite);

  const Value& usage =
      message_is_object && !is_empty(message[MESSAGE_USAGE]) ? message[MESSAGE_USAGE] : top[USAGE];
  if (is_empty(usage)) return outcome(LineOutcome::SILENT_DROP);

  CountMembers key_counts;
  const std::optional<RecordKey> key =
      build_key(top, message, message_is_object, rewrite, key_counts);
  if (!key) return outcome(LineOutcome::LINE_ERROR);
  // The rest of the line is read while the key's slot in the set comes from
  // memory; the outcome is the same as when it is read after the key.
  if (seen != nullptr) seen->prefetch(*key);
  LineResult result = complete(top, message, message_is_object, usage, key_counts, rewrite);
  if (seen != nullptr && !seen->insert(*key)) result = outcome(LineOutcome::DUPLICATE);
  result.key = key;
  return result;
}

// The line after its key is recorded, which it stays whatever becomes of the
// line.
LineResult LogLineParser::Impl::complete(const TopMembers& top, const MessageMembers& message,
                                         bool message_is_object, const Value& usage,
                                         const CountMembers& key_counts,
                                         const RewrittenJson* rewrite) {
  const Value& timestamp = top[TIMESTAMP];
  if (is_empty(timestamp)) return outcome(LineOutcome::SILENT_DROP);
  if (timestamp.kind != Value::STRING) return outcome(LineOutcome::LINE_ERROR);
  const std::optional<Instant> instant = parse_log_timestamp(timestamp.text());
  if (!instant) return outcome(LineOutcome::SILENT_DROP);

  const Value& model = message_is_object ? message[MESSAGE_MODEL] : top[MODEL];
  if (model.kind != Value::STRING && model.kind != Value::ABSENT) {
    return outcome(LineOutcome::LINE_ERROR);
  }
  const std::string_view model_name = model.kind == Value::STRING ? model.text() : "unknown";

  if (usage.kind != Value::OBJECT) return outcome(LineOutcome::LINE_ERROR);
  TokenCount tokens;
  // Usually the key's map is the usage map itself, already read.
  const bool usage_is_key_map =
      &usage == &(message_is_object ? message[MESSAGE_USAGE] : top[USAGE]);
  CountMembers own_counts;
  if (!usage_is_key_map) own_counts = read_members(usage.object(), kCountNames, rewrite);
  const CountMembers& counts = usage_is_key_map ? key_counts : own_counts;
  if (!read_counts(counts, tokens)) return outcome(LineOutcome::LINE_ERROR);
  std::optional<double> cost;
  if (!read_cost(top[COST_USD], cost)) return outcome(LineOutcome::LINE_ERROR);

  const KnownModel& known = classify(model_name);
  LineResult result{LineOutcome::ENTRY,
                    UsageEntry{*instant, known.type, tokens, cost, text_or_nothing(top[REQUEST_ID]),
                               text_or_nothing(top[MESSAGE_ID])},
                    std::nullopt};
  ResponseDetails& entry = result.details;
  // The response's own id is message.id; older lines name it at the top.
  std::string_view response_id;
  if (message_is_object && message[MESSAGE_ID_MEMBER].kind == Value::STRING) {
    response_id = message[MESSAGE_ID_MEMBER].text();
  } else if (top[MESSAGE_ID].kind == Value::STRING) {
    response_id = top[MESSAGE_ID].text();
  }
  const std::string_view request_id =
      top[REQUEST_ID].kind == Value::STRING ? top[REQUEST_ID].text() : std::string_view();
  entry.response_key = response_key_in(key_text, response_id, request_id, md5);
  entry.model_name = known.name;
  if (top[CWD].kind == Value::STRING && !top[CWD].text().empty()) {
    entry.cwd = shared_cwd(top[CWD].text());
  }
  read_billing_details(counts, rewrite, entry);
  return result;
}

RecordKey response_key(std::string_view id, std::string_view request, Md5& md5) {
  std::string text;
  return response_key_in(text, id, request, md5);
}

bool is_valid_utf8(std::string_view text) {
  return simdjson::validate_utf8(text.data(), text.size());
}

LogLineParser::LogLineParser() : impl_(std::make_unique<Impl>()) {}
LogLineParser::~LogLineParser() = default;
LogLineParser::LogLineParser(LogLineParser&&) noexcept = default;
LogLineParser& LogLineParser::operator=(LogLineParser&&) noexcept = default;

// Most lines (prompts, tool results) hold no usage map. A full decode runs
// the indexer and then builds the document; between the two, the structural
// characters tell cheaply whether a line can hold a usage map at all, and
// those that cannot are dropped before the costly second stage. The DOM
// parser lets its two stages be run one by one (its parse is exactly the one
// and then the other).
//
// Most of a log's bytes lie in lines that do not even spell "usage" (long
// tool results): those are told apart by a plain search, which spares them
// the indexer, and spares the decoder's buffers their length.
LineResult LogLineParser::Impl::glance_then_decode(std::string_view padded_line,
                                                   RecordKeySet* seen) {
  if (!may_spell_usage(padded_line)) {
    return outcome(is_valid_utf8(padded_line) ? LineOutcome::SILENT_DROP : LineOutcome::NOT_UTF8);
  }
  // The first line, and one longer than any before, take the plain way, which
  // makes or grows the parser's buffers.
  if (!parser.implementation || padded_line.size() > parser.capacity() ||
      padded_line.size() > parser.doc.capacity()) {
    return decode(padded_line, seen);
  }
  simdjson::internal::dom_parser_implementation& stages = *parser.implementation;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(padded_line.data());
  // The indexer also checks the encoding of the whole line.
  simdjson::error_code error =
      stages.stage1(bytes, padded_line.size(), simdjson::stage1_mode::regular);
  if (error) return refused(error, padded_line, seen);
  if (!may_hold_usage_map(bytes, stages.structural_indexes.get(), stages.n_structural_indexes)) {
    return outcome(LineOutcome::SILENT_DROP);
  }
  error = stages.stage2(parser.doc);
  if (error) return refused(error, padded_line, seen);
  return read(parser.doc.root(), seen, nullptr);
}

LineResult LogLineParser::parse(std::string_view line, RecordKeySet* seen) {
  return impl_->glance_then_decode(impl_->pad(impl_->padded, line), seen);
}

LineResult LogLineParser::parse_padded(std::string_view line, RecordKeySet* seen) {
  return impl_->glance_then_decode(line, seen);
}

LineResult LogLineParser::parse_unfiltered(std::string_view line, RecordKeySet* seen) {
  return impl_->decode(impl_->pad(impl_->padded, line), seen);
}

}  // namespace quarsmith

#pragma once

// Token counts, model classes and the usage entries the logs give.

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/entry_fields.h"
#include "models/instant.h"

namespace quarsmith {

/// The model class of a usage record: weight, display name, prices, stored id.
class ModelType {
 public:
  /// Members in their fixed order; the order also sorts ordered maps.
  enum Id : std::uint8_t { OPUS_4, SONNET_4, HAIKU_4, OPUS_3, SONNET_3, HAIKU_3, UNKNOWN };

  constexpr ModelType(Id id = UNKNOWN) : id_(id) {}  // NOLINT: members convert implicitly

  /// Classifies a model name from the logs; never fails.
  static ModelType from_string(std::string_view model_name);

  constexpr Id id() const { return id_; }
  /// Factor that turns active tokens into weighted tokens (Opus 5, Haiku 0.2).
  double weight() const;
  /// "CLAUDE OPUS 4", "CLAUDE-3-HAIKU", "UNKNOWN MODEL".
  std::string_view display_name() const;
  /// Stored id written by the export: "claude-opus-4", "unknown".
  std::string_view value() const;
  /// The stored id without the family prefix, for narrow columns: "opus-4",
  /// "3-haiku", "unknown".
  std::string_view short_name() const;
  /// US dollars per million input tokens.
  double input_price() const;
  /// US dollars per million output tokens.
  double output_price() const;

  friend constexpr bool operator==(ModelType, ModelType) = default;
  friend constexpr auto operator<=>(ModelType a, ModelType b) { return a.id_ <=> b.id_; }

 private:
  Id id_;
};

/// The four token counters of a record or of a sum of records.
struct TokenCount {
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read_tokens = 0;
  std::int64_t cache_write_tokens = 0;

  /// Input plus output; the cache counters never count toward a limit.
  std::int64_t total_active_tokens() const { return input_tokens + output_tokens; }

  friend TokenCount operator+(const TokenCount& a, const TokenCount& b) {
    return {a.input_tokens + b.input_tokens, a.output_tokens + b.output_tokens,
            a.cache_read_tokens + b.cache_read_tokens, a.cache_write_tokens + b.cache_write_tokens};
  }
  friend bool operator==(const TokenCount&, const TokenCount&) = default;
};

/// One usage record from the logs. Never changes after it is made. A month
/// of them is held at once, so it is kept small: 80 bytes and a block per
/// id it carries.
struct UsageEntry {
  Instant timestamp;
  ModelType model;
  TokenCount tokens;
  OptionalCost cost_usd;
  OptionalText request_id;
  OptionalText message_id;

  /// Active tokens times the model's weight.
  double weighted_tokens() const;
  /// Price of the active tokens at the model's list prices (the logged cost
  /// plays no part).
  double calculate_cost() const;
  /// What the entry cost: the logged cost wherever the line gives one (zero
  /// included), else the list price; what a session's total adds up.
  double cost() const { return cost_usd ? *cost_usd : calculate_cost(); }
};

/// Entries in pieces that are handed on whole (each file's of a reading
/// pass, say): in order, piece after piece. The one who takes them can let
/// each piece go as soon as its last entry is out, so that they are never
/// all held twice.
using EntryChunks = std::vector<std::vector<UsageEntry>>;

/// What a usage line gives beside its entry that only the reports' billed
/// counting and pricing read; the dashboard, the status line and the export
/// never do. The reader keeps it beside the entries, so that the copies of
/// entries those make stay as small as ever.
struct ResponseDetails {
  /// The API response the line belongs to, the same for every line of it: a
  /// digest of its "message.id" and "requestId"; all zero with neither.
  std::array<std::uint8_t, 16> response_key = {};
  /// The model as logged ("claude-opus-4-5-20251101"; "unknown" when absent).
  SharedText model_name;
  /// The working folder the line names ("cwd"), when it names one.
  SharedText cwd;
  /// Cache writes the line says last an hour; the rest of the entry's cache
  /// writes last five minutes.
  std::int64_t cache_write_1h_tokens = 0;
  /// "usage.speed" is "fast".
  bool fast_speed = false;
  /// "usage.inference_geo" is "us".
  bool us_inference = false;
};

}  // namespace quarsmith

#pragma once

// List prices per model, cache included, as the provider bills them: what a
// report's cost column says a response cost. Pure: a model id and a line's
// figures come in, dollars go out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings/price_settings.h"
#include "models/usage.h"

namespace quarsmith {

/// US dollars per million tokens of each kind, for one model on one line.
struct TokenPrices {
  double input = 0.0;
  double output = 0.0;
  /// Five-minute cache writes (and writes the line does not split).
  double cache_write = 0.0;
  double cache_write_1h = 0.0;
  double cache_read = 0.0;
};

/// Cost units in a US dollar. Every list price of a token, cache and
/// modifiers included, is a whole number of them, so a report sums whole
/// numbers: the same total in any order, from single responses or from sums
/// of their tokens.
inline constexpr double COST_UNITS_PER_USD = 1e12;

/// A response's tokens by the price each kind is billed at.
struct PricedTokens {
  std::int64_t input = 0;
  std::int64_t output = 0;
  /// Five-minute and unsplit cache writes.
  std::int64_t cache_write = 0;
  std::int64_t cache_write_1h = 0;
  std::int64_t cache_read = 0;

  PricedTokens& operator+=(const PricedTokens& other);
  friend bool operator==(const PricedTokens&, const PricedTokens&) = default;
};

/// The entry's tokens by price: one-hour cache writes (at most all of them)
/// apart from the rest.
PricedTokens priced_tokens(const UsageEntry& entry, const ResponseDetails& details);

/// What `tokens` cost at `prices`, in cost units: each kind's price per
/// token rounded to a whole unit, so the cost of a sum of tokens is the sum
/// of their costs. Clamped to the range of the result.
std::int64_t cost_units(const PricedTokens& tokens, const TokenPrices& prices);

/// A logged cost in cost units, rounded to the nearest; clamped.
std::int64_t logged_cost_units(double usd);

/// Everything a model's responses may cost, worked out once per model.
struct ModelRates {
  TokenPrices standard;
  /// With "speed": "fast"; the standard prices where the model has no fast mode.
  TokenPrices fast;
  /// Whether a table knew the model; unknown ones are priced as Sonnet 4.x.
  bool known = true;
};

/// A model id as a report names it: without the "claude-" prefix and the
/// date, family before version ("claude-opus-4-5-20251101" gives
/// "opus-4-5", "claude-3-5-haiku-20241022" "haiku-3-5"); an id of no known
/// family only loses the prefix and the date.
std::string model_label(std::string_view model_name);

/// The price list: the built-in table of the provider's list prices under
/// the user's own entries, which win wherever their prefix matches.
class PriceTable {
 public:
  explicit PriceTable(std::vector<PriceSetting> settings = {});

  /// The rates of `model_name`: the user's entry with the longest matching
  /// prefix, else the built-in row of its family and version.
  ModelRates rates(std::string_view model_name) const;

  /// The prices of a response of `model_name` with the line's modifiers
  /// (fast speed, inference in the US). A model neither table knows is
  /// priced as Sonnet 4.x and `known` is set false.
  TokenPrices prices(std::string_view model_name, bool fast_speed, bool us_inference,
                     bool& known) const;

  /// What the response whose figures `entry` (with `details`) holds cost: the logged cost
  /// wherever the line states one, else its four counters at list prices,
  /// one-hour cache writes (at most all of them) apart from the rest.
  /// `known` is false when a list price was needed and none was known.
  double cost(const UsageEntry& entry, const ResponseDetails& details, bool& known) const;
  /// The same with the rates of the entry's model already at hand.
  static double cost(const UsageEntry& entry, const ResponseDetails& details,
                     const ModelRates& rates, bool& known);
  /// The same in cost units, as the reports sum it.
  static std::int64_t cost_units(const UsageEntry& entry, const ResponseDetails& details,
                                 const ModelRates& rates, bool& known);
  /// The prices of a line of a model of `rates` with its modifiers.
  static TokenPrices line_prices(const ModelRates& rates, bool fast_speed, bool us_inference);

 private:
  std::vector<PriceSetting> settings_;
};

}  // namespace quarsmith

#pragma once

// The settings file's [prices] table: the user's own list prices for models
// the built-in table lacks or prices otherwise.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"

namespace quarsmith {

/// One model's prices as the settings file gives them.
struct PriceSetting {
  /// Matches every model id that starts with it ("claude-opus-4-5").
  std::string model_prefix;
  /// US dollars per million input and output tokens.
  double input = 0.0;
  double output = 0.0;
  /// Multiples of the input price for five-minute cache writes, one-hour
  /// cache writes and cache reads; nothing keeps the usual ones.
  std::optional<double> cache_write;
  std::optional<double> cache_write_1h;
  std::optional<double> cache_read;

  friend bool operator==(const PriceSetting&, const PriceSetting&) = default;
};

/// The entries of `config`'s [prices] table, in the file's order, each
/// `"model-id-prefix" = { input = 5, output = 25 }` with optional
/// `cache_write`, `cache_write_1h` and `cache_read`. An entry that is not
/// such a table, lacks `input` or `output`, names another key or gives
/// anything but a number from 0 to 1,000,000 is left out with one warning on
/// `warnings`; so is a [prices] that is not a table. Never throws.
std::vector<PriceSetting> price_settings(const Config& config, std::ostream& warnings);

}  // namespace quarsmith

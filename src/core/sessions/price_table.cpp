#include "core/sessions/price_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "core/sessions/billed_responses.h"
#include "models/ascii.h"

namespace quarsmith {

namespace {

// Multiples of the input price the provider bills cache tokens at.
constexpr double kCacheWrite = 1.25;
constexpr double kCacheWrite1h = 2.0;
constexpr double kCacheRead = 0.1;
constexpr double kUsInference = 1.1;

struct ListPrice {
  std::string_view family;
  std::string_view version;  // "4-5"; major and minor joined as in the ids
  double input;
  double output;
  // With "speed": "fast"; zero where the model has no fast mode.
  double fast_input = 0.0;
  double fast_output = 0.0;
};

constexpr std::array<ListPrice, 21> kListPrices{{
    {"opus", "5", 5, 25, 10, 50},
    {"opus", "4-8", 5, 25, 10, 50},
    {"opus", "4-7", 5, 25},
    {"opus", "4-6", 5, 25},
    {"opus", "4-5", 5, 25},
    {"opus", "4-1", 15, 75},
    {"opus", "4", 15, 75},
    {"opus", "3", 15, 75},
    {"sonnet", "5", 2, 10},
    {"sonnet", "4-6", 3, 15},
    {"sonnet", "4-5", 3, 15},
    {"sonnet", "4", 3, 15},
    {"sonnet", "3-7", 3, 15},
    {"sonnet", "3-5", 3, 15},
    {"haiku", "4-5", 1, 5},
    {"haiku", "3-5", 0.80, 4},
    {"haiku", "3", 0.25, 1.25},
    {"fable", "5", 10, 50},
    {"mythos", "5", 10, 50},
    // Older dated ids write the minor version as a zero.
    {"opus", "4-0", 15, 75},
    {"sonnet", "4-0", 3, 15},
}};

// What unknown models are priced as.
constexpr ListPrice kFallback{"sonnet", "4", 3, 15};

constexpr std::array<std::string_view, 5> kFamilies{"opus", "sonnet", "haiku", "fable", "mythos"};

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    text.remove_prefix(dash + 1);
  }
}

bool is_family(std::string_view word) {
  return std::find(kFamilies.begin(), kFamilies.end(), word) != kFamilies.end();
}

// A version part: one or two digits (a date has eight).
bool is_version_part(std::string_view part) {
  return is_digits(part) && part.size() <= 2;
}

// Family and version of a known family's id, or nothing.
std::optional<std::pair<std::string, std::string>> family_and_version(std::string_view name) {
  const std::string lower = ascii_lower(name);
  std::string_view rest = lower;
  if (rest.starts_with("claude-")) rest.remove_prefix(7);
  std::vector<std::string_view> parts = split_dashes(rest);
  if (parts.size() > 1 && is_digits(parts.back()) && parts.back().size() == 8) parts.pop_back();
  std::string family;
  std::string version;
  const auto add_version = [&version](std::string_view part) {
    if (!version.empty()) version += '-';
    version += part;
  };
  std::size_t i = 0;
  // "3-5-haiku": the version before the family.
  while (i < parts.size() && is_version_part(parts[i])) add_version(parts[i++]);
  if (i >= parts.size() || !is_family(parts[i])) return std::nullopt;
  family = parts[i++];
  if (version.empty()) {
    while (i < parts.size() && is_version_part(parts[i])) add_version(parts[i++]);
  }
  if (i != parts.size() || version.empty()) return std::nullopt;
  return std::make_pair(family, version);
}

const ListPrice* list_price(std::string_view model_name) {
  const auto id = family_and_version(model_name);
  if (!id) return nullptr;
  for (const ListPrice& price : kListPrices) {
    if (price.family == id->first && price.version == id->second) return &price;
  }
  return nullptr;
}

TokenPrices with_cache(double input, double output, double write, double write_1h, double read) {
  return {input, output, input * write, input * write_1h, input * read};
}

}  // namespace

std::string model_label(std::string_view model_name) {
  if (const auto id = family_and_version(model_name)) return id->first + "-" + id->second;
  std::string_view rest = model_name;
  if (rest.starts_with("claude-")) rest.remove_prefix(7);
  const std::size_t dash = rest.rfind('-');
  if (dash != std::string_view::npos && dash > 0 && rest.size() - dash - 1 == 8 &&
      is_digits(rest.substr(dash + 1))) {
    rest = rest.substr(0, dash);
  }
  return std::string(rest);
}

PriceTable::PriceTable(std::vector<PriceSetting> settings) : settings_(std::move(settings)) {
  // The longest prefix that matches wins; among equal ones the later entry.
  std::stable_sort(settings_.begin(), settings_.end(), [](const auto& a, const auto& b) {
    return a.model_prefix.size() > b.model_prefix.size();
  });
}

ModelRates PriceTable::rates(std::string_view model_name) const {
  ModelRates rates;
  const PriceSetting* setting = nullptr;
  for (auto it = settings_.begin(); it != settings_.end(); ++it) {
    if (!model_name.starts_with(it->model_prefix)) continue;
    // Of equal prefixes (sorted together) the last one in the file.
    setting = &*it;
    while (std::next(it) != settings_.end() && std::next(it)->model_prefix == it->model_prefix) {
      setting = &*++it;
    }
    break;
  }
  if (setting != nullptr) {
    rates.standard = with_cache(
        setting->input, setting->output, setting->cache_write.value_or(kCacheWrite),
        setting->cache_write_1h.value_or(kCacheWrite1h), setting->cache_read.value_or(kCacheRead));
    rates.fast = rates.standard;
    return rates;
  }
  const ListPrice* price = list_price(model_name);
  if (price == nullptr) {
    rates.known = false;
    price = &kFallback;
  }
  rates.standard = with_cache(price->input, price->output, kCacheWrite, kCacheWrite1h, kCacheRead);
  rates.fast = price->fast_input > 0.0 ? with_cache(price->fast_input, price->fast_output,
                                                    kCacheWrite, kCacheWrite1h, kCacheRead)
                                       : rates.standard;
  return rates;
}

TokenPrices PriceTable::line_prices(const ModelRates& rates, bool fast_speed, bool us_inference) {
  TokenPrices prices = fast_speed ? rates.fast : rates.standard;
  if (us_inference) {
    for (double* each : {&prices.input, &prices.output, &prices.cache_write, &prices.cache_write_1h,
                         &prices.cache_read}) {
      *each *= kUsInference;
    }
  }
  return prices;
}

TokenPrices PriceTable::prices(std::string_view model_name, bool fast_speed, bool us_inference,
                               bool& known) const {
  const ModelRates found = rates(model_name);
  known = found.known;
  return line_prices(found, fast_speed, us_inference);
}

double PriceTable::cost(const UsageEntry& entry, const ResponseDetails& details,
                        bool& known) const {
  known = true;
  if (entry.cost_usd) return *entry.cost_usd;
  return cost(entry, details, rates(logged_model(entry, details)), known);
}

double PriceTable::cost(const UsageEntry& entry, const ResponseDetails& details,
                        const ModelRates& rates, bool& known) {
  known = true;
  if (entry.cost_usd) return *entry.cost_usd;
  known = rates.known;
  const TokenPrices p = line_prices(rates, details.fast_speed, details.us_inference);
  const TokenCount& t = entry.tokens;
  const std::int64_t write_1h = std::min(details.cache_write_1h_tokens, t.cache_write_tokens);
  const std::int64_t write_rest = t.cache_write_tokens - write_1h;
  const auto dollars = [](std::int64_t tokens, double per_million) {
    return static_cast<double>(tokens) * per_million / 1'000'000.0;
  };
  return dollars(t.input_tokens, p.input) + dollars(t.output_tokens, p.output) +
         dollars(write_rest, p.cache_write) + dollars(write_1h, p.cache_write_1h) +
         dollars(t.cache_read_tokens, p.cache_read);
}

PricedTokens& PricedTokens::operator+=(const PricedTokens& other) {
  input += other.input;
  output += other.output;
  cache_write += other.cache_write;
  cache_write_1h += other.cache_write_1h;
  cache_read += other.cache_read;
  return *this;
}

PricedTokens priced_tokens(const UsageEntry& entry, const ResponseDetails& details) {
  const TokenCount& t = entry.tokens;
  const std::int64_t write_1h = std::min(details.cache_write_1h_tokens, t.cache_write_tokens);
  return {t.input_tokens, t.output_tokens, t.cache_write_tokens - write_1h, write_1h,
          t.cache_read_tokens};
}

namespace {

// Wide enough for any count times any price; clamped once at the end.
using WideUnits = __int128;

std::int64_t clamped(WideUnits units) {
  constexpr WideUnits kMax = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::clamp(units, -kMax, kMax));
}

WideUnits units_per_token(double per_million) {
  // Dollars per million tokens are units per token over a million.
  const double units = per_million * (COST_UNITS_PER_USD / 1'000'000.0);
  if (!(units < 9e18 && units > -9e18)) return units > 0 ? WideUnits{1} << 62 : 0;
  return std::llround(units);
}

}  // namespace

std::int64_t cost_units(const PricedTokens& tokens, const TokenPrices& prices) {
  const WideUnits sum = tokens.input * units_per_token(prices.input) +
                        tokens.output * units_per_token(prices.output) +
                        tokens.cache_write * units_per_token(prices.cache_write) +
                        tokens.cache_write_1h * units_per_token(prices.cache_write_1h) +
                        tokens.cache_read * units_per_token(prices.cache_read);
  return clamped(sum);
}

std::int64_t logged_cost_units(double usd) {
  const double units = usd * COST_UNITS_PER_USD;
  if (!(units < 9e18)) return units > 0 ? std::numeric_limits<std::int64_t>::max() : 0;
  if (!(units > -9e18)) return -std::numeric_limits<std::int64_t>::max();
  return std::llround(units);
}

std::int64_t PriceTable::cost_units(const UsageEntry& entry, const ResponseDetails& details,
                                    const ModelRates& rates, bool& known) {
  known = true;
  if (entry.cost_usd) return logged_cost_units(*entry.cost_usd);
  known = rates.known;
  return quarsmith::cost_units(priced_tokens(entry, details),
                               line_prices(rates, details.fast_speed, details.us_inference));
}

}  // namespace quarsmith

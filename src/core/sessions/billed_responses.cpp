#include "core/sessions/billed_responses.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace quarsmith {

namespace {

struct KeyHash {
  std::size_t operator()(const std::array<std::uint8_t, 16>& key) const {
    // A digest: its first bytes are as good a hash as any.
    std::size_t hash = 0;
    std::memcpy(&hash, key.data(), sizeof hash);
    return hash;
  }
};

bool states_cwd(const ResponseDetails& details) {
  return details.cwd && !details.cwd->empty();
}

const ResponseDetails kNoDetails;

constexpr std::array<std::uint8_t, 16> kNoKey{};

// Whether `line` should give the response's figures instead of `held`.
bool figures_win(const UsageEntry& line, const UsageEntry& held) {
  if (line.tokens.output_tokens != held.tokens.output_tokens) {
    return line.tokens.output_tokens > held.tokens.output_tokens;
  }
  return !(line.timestamp.utc < held.timestamp.utc);
}

struct Gathered {
  BilledResponse response;
  std::string_view earliest_folder;
  bool has_cwd = false;
};

}  // namespace

const ResponseDetails& details_of(const ResponseLine& line) {
  return line.details != nullptr ? *line.details : kNoDetails;
}

std::string_view logged_model(const UsageEntry& entry, const ResponseDetails& details) {
  return details.model_name ? std::string_view(*details.model_name) : entry.model.value();
}

bool is_placeholder(const UsageEntry& entry, const ResponseDetails& details) {
  return logged_model(entry, details) == "<synthetic>" && entry.tokens == TokenCount{};
}

std::vector<BilledResponse> billed_responses(std::span<const ResponseLine> lines) {
  std::vector<Gathered> gathered;
  gathered.reserve(lines.size());
  std::unordered_map<std::array<std::uint8_t, 16>, std::size_t, KeyHash> by_key;
  by_key.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UsageEntry& entry = *lines[i].entry;
    const ResponseDetails& details = details_of(lines[i]);
    if (is_placeholder(entry, details)) continue;
    std::size_t index = gathered.size();
    if (details.response_key != kNoKey) {
      const auto [at, added] = by_key.try_emplace(details.response_key, index);
      index = at->second;
      if (!added) {
        Gathered& held = gathered[index];
        if (figures_win(entry, *held.response.figures)) {
          held.response.figures = &entry;
          held.response.details = &details;
        }
        if (entry.timestamp.utc < held.response.timestamp.utc) {
          held.response.timestamp = entry.timestamp;
          held.earliest_folder = lines[i].log_folder;
        }
        if (!held.has_cwd && states_cwd(details)) {
          held.response.project = *details.cwd;
          held.has_cwd = true;
        }
        continue;
      }
    }
    Gathered fresh{{entry.timestamp, &entry, &details, {}}, lines[i].log_folder, states_cwd(details)};
    if (fresh.has_cwd) fresh.response.project = *details.cwd;
    gathered.push_back(std::move(fresh));
  }
  std::stable_sort(gathered.begin(), gathered.end(), [](const Gathered& a, const Gathered& b) {
    return a.response.timestamp.utc < b.response.timestamp.utc;
  });
  std::vector<BilledResponse> responses;
  responses.reserve(gathered.size());
  for (Gathered& each : gathered) {
    if (!each.has_cwd) each.response.project = std::string(each.earliest_folder);
    responses.push_back(std::move(each.response));
  }
  return responses;
}

}  // namespace quarsmith

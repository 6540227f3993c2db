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

bool states_cwd(const UsageEntry& entry) {
  return entry.cwd && !entry.cwd->empty();
}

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

std::string_view logged_model(const UsageEntry& entry) {
  return entry.model_name ? std::string_view(*entry.model_name) : entry.model.value();
}

bool is_placeholder(const UsageEntry& entry) {
  return logged_model(entry) == "<synthetic>" && entry.tokens == TokenCount{};
}

std::vector<BilledResponse> billed_responses(std::span<const ResponseLine> lines) {
  std::vector<Gathered> gathered;
  gathered.reserve(lines.size());
  std::unordered_map<std::array<std::uint8_t, 16>, std::size_t, KeyHash> by_key;
  by_key.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UsageEntry& entry = *lines[i].entry;
    if (is_placeholder(entry)) continue;
    std::size_t index = gathered.size();
    if (entry.response_key != kNoKey) {
      const auto [at, added] = by_key.try_emplace(entry.response_key, index);
      index = at->second;
      if (!added) {
        Gathered& held = gathered[index];
        if (figures_win(entry, *held.response.figures)) held.response.figures = &entry;
        if (entry.timestamp.utc < held.response.timestamp.utc) {
          held.response.timestamp = entry.timestamp;
          held.earliest_folder = lines[i].log_folder;
        }
        if (!held.has_cwd && states_cwd(entry)) {
          held.response.project = *entry.cwd;
          held.has_cwd = true;
        }
        continue;
      }
    }
    Gathered fresh{{entry.timestamp, &entry, {}}, lines[i].log_folder, states_cwd(entry)};
    if (fresh.has_cwd) fresh.response.project = *entry.cwd;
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

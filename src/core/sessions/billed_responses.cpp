#include "core/sessions/billed_responses.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace quarsmith {

namespace {

using ResponseKey = std::array<std::uint8_t, 16>;

// Response keys to their places in a list, by open addressing over one flat
// table: no allocation per response. The keys are digests, so their first
// bytes serve as the hash.
class KeyIndex {
 public:
  explicit KeyIndex(std::size_t count) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.assign(size, kFree);
  }

  // The place held for `key`, or `place` newly given to it (then `added`).
  std::uint32_t find_or_add(const ResponseKey& key, std::uint32_t place,
                            const std::vector<ResponseKey>& keys, bool& added) {
    std::uint64_t hash = 0;
    std::memcpy(&hash, key.data(), sizeof hash);
    for (std::size_t slot = hash & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot] == kFree) {
        slots_[slot] = place;
        added = true;
        return place;
      }
      if (keys[slots_[slot]] == key) {
        added = false;
        return slots_[slot];
      }
    }
  }

 private:
  static constexpr std::uint32_t kFree = UINT32_MAX;
  std::vector<std::uint32_t> slots_;
};

bool states_cwd(const ResponseDetails& details) {
  return details.cwd && !details.cwd->empty();
}

const ResponseDetails kNoDetails;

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

constexpr ResponseKey kNoKey{};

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
  // The key of each gathered response, for the index to compare with.
  std::vector<ResponseKey> keys;
  keys.reserve(lines.size());
  KeyIndex by_key(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UsageEntry& entry = *lines[i].entry;
    const ResponseDetails& details = details_of(lines[i]);
    if (is_placeholder(entry, details)) continue;
    if (details.response_key != kNoKey) {
      bool added = false;
      const std::uint32_t index = by_key.find_or_add(
          details.response_key, static_cast<std::uint32_t>(gathered.size()), keys, added);
      if (!added) {
        Gathered& held = gathered[index];
        if (figures_win(entry, *held.response.figures)) {
          held.response.figures = &entry;
          held.response.details = &details;
        }
        if (entry.timestamp.utc < held.response.timestamp.utc) {
          held.response.timestamp = entry.timestamp;
          held.response.machine = lines[i].machine;
          held.earliest_folder = lines[i].log_folder;
        }
        if (!held.has_cwd && states_cwd(details)) {
          held.response.project = *details.cwd;
          held.has_cwd = true;
        }
        continue;
      }
    }
    Gathered fresh{{entry.timestamp, &entry, &details, {}, lines[i].machine},
                   lines[i].log_folder,
                   states_cwd(details)};
    if (fresh.has_cwd) fresh.response.project = *details.cwd;
    gathered.push_back(fresh);
    keys.push_back(details.response_key);
  }
  std::stable_sort(gathered.begin(), gathered.end(), [](const Gathered& a, const Gathered& b) {
    return a.response.timestamp.utc < b.response.timestamp.utc;
  });
  std::vector<BilledResponse> responses;
  responses.reserve(gathered.size());
  for (Gathered& each : gathered) {
    if (!each.has_cwd) each.response.project = each.earliest_folder;
    responses.push_back(each.response);
  }
  return responses;
}

}  // namespace quarsmith

#include "core/sessions/billed_responses.h"

#include <algorithm>
#include <unordered_map>

namespace quarsmith {

namespace {

std::string_view id_of(const std::optional<std::string>& id) {
  return id ? std::string_view(*id) : std::string_view();
}

// A response's key, viewing the ids where the lines keep them. An empty part
// is an absent one; with both parts empty the line is a response of its own.
struct ResponseKey {
  std::string_view id;
  std::string_view request;

  bool empty() const { return id.empty() && request.empty(); }
  friend bool operator==(const ResponseKey&, const ResponseKey&) = default;
};

struct KeyHash {
  std::size_t operator()(const ResponseKey& key) const {
    const std::size_t id = std::hash<std::string_view>{}(key.id);
    return id ^ (std::hash<std::string_view>{}(key.request) + 0x9E3779B97F4A7C15ULL + (id << 6) +
                 (id >> 2));
  }
};

bool states_cwd(const UsageEntry& entry) {
  return entry.cwd && !entry.cwd->empty();
}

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
  return entry.model_name.empty() ? entry.model.value() : std::string_view(entry.model_name);
}

bool is_placeholder(const UsageEntry& entry) {
  return logged_model(entry) == "<synthetic>" && entry.tokens == TokenCount{};
}

std::vector<BilledResponse> billed_responses(std::span<const ResponseLine> lines) {
  std::vector<Gathered> gathered;
  gathered.reserve(lines.size());
  std::unordered_map<ResponseKey, std::size_t, KeyHash> by_key;
  by_key.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UsageEntry& entry = *lines[i].entry;
    if (is_placeholder(entry)) continue;
    const ResponseKey key{id_of(entry.response_id), id_of(entry.request_id)};
    std::size_t index = gathered.size();
    if (!key.empty()) {
      const auto [at, added] = by_key.try_emplace(key, index);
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

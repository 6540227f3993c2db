#pragma once

#include <chrono>
#include <vector>

#include "models/instant.h"
#include "models/usage.h"
#include "utils/environment.h"

namespace quarsmith {

/// How far back the dashboard and the status line read the logs.
inline constexpr std::chrono::hours RECENT_LOOK_BACK{24 * 30};

/// The deduplicated entries stamped within RECENT_LOOK_BACK before `now`, in
/// the reader's order, from one quiet reading pass over the Claude data
/// directory that `env` leads to, which reads only the files the parse cache
/// does not know as they are (and brings the cache up to date). Throws
/// QuarsmithPathError when there is none.
std::vector<UsageEntry> load_recent_entries(const Environment& env, UtcTime now);

}  // namespace quarsmith

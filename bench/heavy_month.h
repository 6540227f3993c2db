#pragma once

// A heavy user's month of entries, made in memory for the benchmarks.

#include <vector>

#include "models/usage.h"

namespace quarsmith::bench {

/// A heavy user's 30 days before `now`: 200,000 entries as the reader hands
/// them over, file after file, each file in time order, all files spread over
/// the same days. A fixed seed, so every run measures the same input.
std::vector<UsageEntry> heavy_month(UtcTime now);

}  // namespace quarsmith::bench

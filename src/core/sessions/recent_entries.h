#pragma once

// How far back the dashboard and the status line read the logs.

#include <chrono>

namespace quarsmith {

/// How far back the dashboard and the status line read the logs.
inline constexpr std::chrono::hours RECENT_LOOK_BACK{24 * 30};

}  // namespace quarsmith

#pragma once

#include <string_view>

namespace quarsmith {

/// From now on, Ctrl+C writes `farewell` to standard output and ends the
/// program with status 0 at once, wherever it arrives. Used until a run mode
/// takes over the terminal; nothing needs restoring before that.
void exit_on_interrupt(std::string_view farewell);

}  // namespace quarsmith

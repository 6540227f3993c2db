#pragma once

#include <string_view>

/// Every terminal escape sequence the program writes, by name.
namespace quarsmith::ansi {

inline constexpr std::string_view ESC = "\x1b";
/// Control Sequence Introducer: starts SGR, cursor and erase sequences.
inline constexpr std::string_view CSI = "\x1b[";
inline constexpr std::string_view SGR_RESET = "\x1b[0m";
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[2J";
inline constexpr std::string_view CURSOR_HOME = "\x1b[H";

}  // namespace quarsmith::ansi

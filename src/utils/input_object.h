#pragma once

// One JSON object read from an input that a caller may hand over, without
// ever waiting for it longer than a moment: a status line must answer even
// when its caller writes nothing and never closes its end.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace quarsmith {

/// How long a status run waits for its input object, from its start.
inline constexpr std::chrono::milliseconds INPUT_OBJECT_WAIT{100};
/// The most input a status run reads in search of its object.
inline constexpr std::size_t INPUT_OBJECT_MAX_BYTES = std::size_t{1} << 20;

/// The text of the first JSON object on `fd` (leading white space dropped,
/// anything after its closing brace left unread), when `fd` is a pipe, a
/// socket or a regular file. Nothing for a terminal, a device such as
/// /dev/null, a closed descriptor, input that starts with something other
/// than an object, and when the input ends, `max_bytes` have been read or
/// `deadline` passes before the object is complete. Never blocks past
/// `deadline`; never changes the descriptor's flags.
std::optional<std::string> read_input_object(int fd, std::chrono::steady_clock::time_point deadline,
                                             std::size_t max_bytes = INPUT_OBJECT_MAX_BYTES);

}  // namespace quarsmith

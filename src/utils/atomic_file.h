#pragma once

// Files written whole or not at all: the new content is complete before it
// takes the old one's place.

#include <filesystem>
#include <functional>
#include <ostream>

namespace quarsmith {

/// Writes `target` with the text that `produce` streams into the given stream,
/// so that the target holds either its earlier content or the complete new one,
/// never a half-written file.
///
/// The text goes through a buffer into a temporary file beside the target; only
/// when `produce` has returned and everything reached the disk is the temporary
/// file renamed over the target (a symbolic link at the target is followed, and
/// a replaced file keeps its permission bits). On any failure, including an
/// exception out of `produce`, the temporary file is removed, the target stays
/// as it was, and the error passes on: produce's own error unchanged, a failure
/// of the file system as std::runtime_error "Cannot write {target}: {reason}".
///
/// A directory at `target` is refused before anything is written. A target that
/// exists but is no regular file (a terminal, a pipe, /dev/null) cannot be
/// replaced and is written in place.
void write_file_atomically(const std::filesystem::path& target,
                           const std::function<void(std::ostream&)>& produce);

}  // namespace quarsmith

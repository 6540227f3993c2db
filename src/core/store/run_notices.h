#pragma once

// What a run tells its user once, beside its figures.

#include <filesystem>
#include <string>
#include <vector>

#include "utils/environment.h"
#include "utils/paths.h"

namespace quarsmith {

/// What a run tells its user once, beside its figures, in plain lines: a
/// cache folder it does not use because it cannot trust it, and each folder
/// below the data directory it could not read (`unreadable`) and so passed
/// over. The status line and the export write them on standard error, the
/// dashboard in its debug log.
std::vector<std::string> run_notices(const Environment& env,
                                     const std::vector<std::filesystem::path>& unreadable,
                                     OsFamily os = current_os_family());

}  // namespace quarsmith

#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "ui/console.h"
#include "utils/environment.h"

namespace quarsmith {

/// What the command line asks of an import run.
struct ImportRequest {
  /// Another machine's archive file, or a copy of its log folder.
  std::filesystem::path path;
  /// The machine a log folder's records are filed under; the folder's
  /// path without it. An archive's records keep their own.
  std::optional<std::string> machine;
  std::optional<std::filesystem::path> config;
  bool debug = false;
};

/// The import run: merges `request.path` into this user's history archive,
/// each record once, prints what it added on `console` and gives 0. Gives 1
/// with "Error: " and the reason when history is off, the archive cannot be
/// used, the path is neither an archive nor a log folder, or a write failed
/// (the archive's notices on `warnings` say why).
int run_import(const ImportRequest& request, Console& console, std::ostream& warnings,
               const Environment& env);

}  // namespace quarsmith

/*
 * Looks a variable up with getenv, which needs a NUL-terminated name, and returns an owned copy.
 */
#include "utils/environment.h"

#include <cstdlib>

namespace quarsmith {

std::optional<std::string> SystemEnvironment::get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quarsmith

#pragma once

// Read access to environment variables, injected so tests set their own.

#include <optional>
#include <string>
#include <string_view>

namespace quarsmith {

/// Read access to environment variables; injected so tests never depend on the
/// real environment.
class Environment {
 public:
  virtual ~Environment() = default;
  /// The variable's value, or nothing when it is not set (set but empty gives "").
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

/// The process environment.
class SystemEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace quarsmith

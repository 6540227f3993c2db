#pragma once

#include <initializer_list>
#include <map>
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

/// A fixed set of variables, for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables)
      : variables_(variables) {}
  std::optional<std::string> get(std::string_view name) const override;
  void set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace quarsmith

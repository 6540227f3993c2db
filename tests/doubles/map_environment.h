#pragma once

// An environment of fixed variables, for tests.

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "utils/environment.h"

namespace quarsmith {

/// A fixed set of variables, so that nothing depends on the real environment.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> variables)
      : variables_(variables) {}
  // A variable set to an empty text is found, and so differs from a missing one, which gives
  // nullopt.
  std::optional<std::string> get(std::string_view name) const override {
    const auto it = variables_.find(name);
    if (it == variables_.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string name, std::string value) { variables_[std::move(name)] = std::move(value); }

 private:
  // std::less<> lets find take the string_view without making a std::string.
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace quarsmith

#pragma once

// The optional fields of a usage entry in their smallest form: a month of
// entries is held at once, often twice (the reader's and the sessions'), so
// every word an entry spares counts a million times over.

#include <atomic>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarsmith {

/// A text that may be absent, in one pointer's room: absent is a null
/// pointer, a present text (the empty one included) one block of its own
/// with its length in front. An optional std::string takes five words
/// whether present or not.
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(std::nullopt_t) {}       // NOLINT: converts implicitly, as std::optional does
  OptionalText(std::string_view text);  // NOLINT: as above
  OptionalText(const char* text) : OptionalText(std::string_view(text)) {}         // NOLINT
  OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}  // NOLINT
  OptionalText(const std::optional<std::string>& text);  // NOLINT: as above
  OptionalText(const OptionalText& other);
  OptionalText(OptionalText&& other) noexcept = default;
  OptionalText& operator=(const OptionalText& other);
  OptionalText& operator=(OptionalText&& other) noexcept = default;
  ~OptionalText() = default;

  bool has_value() const { return block_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  /// The text; only when present.
  std::string_view operator*() const;
  std::string_view value_or(std::string_view fallback) const {
    return has_value() ? **this : fallback;
  }
  /// The same as a std::optional, for the places that keep one.
  std::optional<std::string> to_optional() const;
  void reset() { block_.reset(); }

  friend bool operator==(const OptionalText& a, const OptionalText& b);
  friend bool operator==(const OptionalText& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptionalText& a, std::string_view b) {
    return a.has_value() && *a == b;
  }
  friend bool operator==(const OptionalText& a, const char* b) { return a == std::string_view(b); }
  friend bool operator==(const OptionalText& a, const std::string& b) {
    return a == std::string_view(b);
  }

 private:
  using Length = std::uint32_t;
  std::unique_ptr<char[]> block_;
};

/// A text that many entries share (a model name, a working folder): one copy
/// for all of them, never changed, in one pointer's room (a shared_ptr takes
/// two). Copies count their holders, safely across threads.
class SharedText {
 public:
  SharedText() = default;
  SharedText(std::nullptr_t) {}  // NOLINT: converts implicitly, as a pointer does
  /// A new text of its own.
  static SharedText make(std::string_view text);
  SharedText(const SharedText& other) noexcept : block_(other.block_) { hold(); }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept;
  SharedText& operator=(SharedText&& other) noexcept;
  ~SharedText() { release(); }

  explicit operator bool() const { return block_ != nullptr; }
  const std::string& operator*() const { return block_->text; }
  const std::string* operator->() const { return &block_->text; }
  /// The text, or nullptr; the same for every copy.
  const std::string* get() const { return block_ != nullptr ? &block_->text : nullptr; }

  /// The same text, not merely an equal one.
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.block_ == b.block_; }
  friend bool operator==(const SharedText& a, std::nullptr_t) { return a.block_ == nullptr; }

 private:
  struct Block {
    std::atomic<std::uint32_t> holders{1};
    std::string text;
  };
  void hold() const {
    if (block_ != nullptr) block_->holders.fetch_add(1, std::memory_order_relaxed);
  }
  void release();

  Block* block_ = nullptr;
};

/// A cost in US dollars that may be absent, in one double's room: absent
/// is NaN, which no cost can be (the reader refuses a cost that is not a
/// finite number, and so does every stored form).
class OptionalCost {
 public:
  constexpr OptionalCost() = default;
  constexpr OptionalCost(std::nullopt_t) {}  // NOLINT: converts implicitly, as std::optional does
  constexpr OptionalCost(double value) : value_(value) {}  // NOLINT: as above
  constexpr OptionalCost(std::optional<double> value)      // NOLINT: as above
      : value_(value ? *value : kAbsent) {}

  bool has_value() const { return !std::isnan(value_); }
  explicit operator bool() const { return has_value(); }
  /// The cost; only when present.
  double operator*() const { return value_; }
  double value_or(double fallback) const { return has_value() ? value_ : fallback; }
  operator std::optional<double>() const {  // NOLINT: converts implicitly, as above
    return has_value() ? std::optional<double>(value_) : std::nullopt;
  }
  void reset() { value_ = kAbsent; }

  friend bool operator==(const OptionalCost& a, const OptionalCost& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }
  friend bool operator==(const OptionalCost& a, std::nullopt_t) { return !a.has_value(); }
  friend bool operator==(const OptionalCost& a, double b) { return a.has_value() && a.value_ == b; }

 private:
  static constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
  double value_ = kAbsent;
};

}  // namespace quarsmith

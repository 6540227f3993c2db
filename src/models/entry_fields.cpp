#include "models/entry_fields.h"

#include <cstring>
#include <stdexcept>

namespace quarsmith {

OptionalText::OptionalText(std::string_view text) {
  if (text.size() > std::numeric_limits<Length>::max()) throw std::length_error("text too long");
  const auto length = static_cast<Length>(text.size());
  // Not value-initialized: every byte is written below.
  block_.reset(new char[sizeof length + text.size()]);
  std::memcpy(block_.get(), &length, sizeof length);
  if (!text.empty()) std::memcpy(block_.get() + sizeof length, text.data(), text.size());
}

OptionalText::OptionalText(const std::optional<std::string>& text) {
  if (text) *this = OptionalText(std::string_view(*text));
}

OptionalText::OptionalText(const OptionalText& other) {
  if (other) *this = OptionalText(*other);
}

OptionalText& OptionalText::operator=(const OptionalText& other) {
  if (this != &other) *this = other ? OptionalText(*other) : OptionalText();
  return *this;
}

std::string_view OptionalText::operator*() const {
  Length length = 0;
  std::memcpy(&length, block_.get(), sizeof length);
  return {block_.get() + sizeof length, length};
}

std::optional<std::string> OptionalText::to_optional() const {
  if (!has_value()) return std::nullopt;
  return std::string(**this);
}

SharedText SharedText::make(std::string_view text) {
  SharedText shared;
  shared.block_ = new Block{{1}, std::string(text)};
  return shared;
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
  if (this == &other) return *this;
  // Held before this one lets go, which may be of the same text.
  Block* const block = other.block_;
  other.hold();
  release();
  block_ = block;
  return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
  if (this != &other) {
    release();
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void SharedText::release() {
  // The last holder sees every write the others made before letting go.
  if (block_ != nullptr && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete block_;
  }
  block_ = nullptr;
}

bool operator==(const OptionalText& a, const OptionalText& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || *a == *b;
}

}  // namespace quarsmith

#include "input/row_digest.h"

#include <functional>
#include <optional>
#include <string_view>

namespace orvelle::input {
namespace {

// Stands for a value the row does not have, which differs from an empty one.
constexpr std::uint64_t kAbsent = 0x6a09e667f3bcc909;

std::uint64_t value_hash(const std::optional<std::string_view>& value) {
  if (!value) return kAbsent;
  return std::hash<std::string_view>{}(*value) ^ value->size();
}

}  // namespace

void RowDigest::add(const Row& row) {
  ++rows_;
  mix(value_hash(row.sku));
  mix(value_hash(row.image));
}

void RowDigest::mix(std::uint64_t value) {
  // Order matters: the same rows in another order give another digest.
  hash_ = (hash_ ^ value) * 0x9e3779b97f4a7c15;
  hash_ ^= hash_ >> 29;
}

}  // namespace orvelle::input

#pragma once

#include <cstdint>

#include "input/csv_reader.h"

// A digest of the SKUs and images of the rows, in order. The upload loop
// reads the input a second time; comparing the two digests tells it whether
// it reads the rows that validation checked, or a file edited since.
namespace orvelle::input {

class RowDigest {
 public:
  void add(const Row& row);
  bool operator==(const RowDigest&) const = default;
  // The rows added.
  std::uint64_t rows() const { return rows_; }

 private:
  void mix(std::uint64_t value);

  std::uint64_t hash_ = 0;
  std::uint64_t rows_ = 0;
};

}  // namespace orvelle::input

#pragma once

#include <cstddef>

// How many rows may be in flight at once while the service is asked to
// bear them: half as many after each "slow down" (429 or 503), never fewer
// than one, and one more after every `most` acknowledged uploads in a row,
// up to `most`.
namespace orvelle::sync {

class InFlightLimit {
 public:
  // most: the rows the user allows in flight, at least 1.
  explicit InFlightLimit(std::size_t most);

  std::size_t current() const { return current_; }
  // The service asked to slow down. Returns whether the limit changed.
  bool slow_down();
  // An upload was acknowledged. Returns whether the limit changed.
  bool acknowledged();

 private:
  std::size_t most_;
  std::size_t current_;
  std::size_t acknowledged_in_a_row_ = 0;
};

}  // namespace orvelle::sync

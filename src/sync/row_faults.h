#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What validation finds wrong with one row, and the messages that say so. A
// run stops at the first fault that stops it, a dry run lists every fault,
// and a run that keeps going leaves the faulty rows out and gives each of
// them the same messages in its report.
namespace orvelle::sync {

// What is at a row's image path, as one stat call tells it.
enum class ImageState : std::uint8_t {
  found,
  missing,
  not_a_file,
  too_large,
  empty,
  is_logfile,
  is_report,
  is_events
};

struct RowFaults {
  // More values than the header has names: nothing else of the row is
  // checked, since its values are not where the header says.
  bool misfit = false;
  // Another row has the same SKU.
  bool duplicate_sku = false;
  bool empty_sku = false;
  bool empty_image = false;
  ImageState image = ImageState::found;

  bool any() const {
    return misfit || duplicate_sku || empty_sku || empty_image || image != ImageState::found;
  }
  // The faults in one byte, and back, so that a faulty row costs a run
  // little more than its row number.
  std::uint8_t packed() const;
  static RowFaults unpacked(std::uint8_t bits);
  bool operator==(const RowFaults&) const = default;
};

struct FaultMessage {
  std::string text;
  // Whether a run stops at it. An empty value does not stop a run at once:
  // the empty values of the whole file are reported first.
  bool stops;
};

// The messages of a row's faults, in the order in which its checks run: its
// shape; or its SKU, its empty values ("sku" first) and its image. sku is
// the row's value; image_path its image value with the prefix in front.
// Values are quoted as util::display_value shows them.
std::vector<FaultMessage> fault_messages(std::size_t row_number,
                                         std::optional<std::string_view> sku,
                                         std::string_view image_path, const RowFaults& faults);

}  // namespace orvelle::sync

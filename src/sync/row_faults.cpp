/*
 * Packs the faults of a row into one byte, restores them, and turns them into messages for the
 * user. packed() and unpacked() share the bit layout defined by the constants, so the two must
 * change together. fault_messages() works from the unpacked form and leaves the wording of image
 * faults to image_fault().
 */
#include "sync/row_faults.h"

#include "input/mandatory_fields.h"
#include "util/display_text.h"

namespace orvelle::sync {
namespace {

constexpr std::uint8_t MISFIT = 1U << 0;
constexpr std::uint8_t DUPLICATE_SKU = 1U << 1;
constexpr std::uint8_t EMPTY_SKU = 1U << 2;
constexpr std::uint8_t EMPTY_IMAGE = 1U << 3;
// The flags fill the low four bits and the image state the high four, so the state's value must
// stay below 16.
constexpr int IMAGE_SHIFT = 4;

std::string image_fault(const std::string& row, std::string_view path, ImageState state) {
  const std::string shown = util::display_value(path);
  switch (state) {
    case ImageState::found:
      break;
    case ImageState::missing:
      return "Image file does not exist: '" + shown + "'";
    case ImageState::not_a_file:
      return "Invalid row " + row + ". Image path is not a regular file: '" + shown + "'";
    case ImageState::too_large:
      return "Image is too large, max size is 10mb: '" + shown + "'";
    case ImageState::empty:
      return "Image file is empty: '" + shown + "'";
    case ImageState::is_logfile:
      return "Invalid row " + row + ". Image path is the logfile: '" + shown + "'";
    case ImageState::is_report:
      return "Invalid row " + row + ". Image path is the report: '" + shown + "'";
    case ImageState::is_events:
      return "Invalid row " + row + ". Image path is the events file: '" + shown + "'";
  }
  // Reached for ImageState::found, which has no message; fault_messages() does not call this for
  // it.
  return {};
}

}  // namespace

std::uint8_t RowFaults::packed() const {
  // The state goes in first and the flags are added below it: a state of value 1 with empty_sku
  // gives 0x10 | 0x04 = 0x14.
  auto bits = static_cast<std::uint8_t>(static_cast<unsigned>(image) << IMAGE_SHIFT);
  if (misfit) bits |= MISFIT;
  if (duplicate_sku) bits |= DUPLICATE_SKU;
  if (empty_sku) bits |= EMPTY_SKU;
  if (empty_image) bits |= EMPTY_IMAGE;
  return bits;
}

RowFaults RowFaults::unpacked(std::uint8_t bits) {
  RowFaults faults;
  faults.misfit = (bits & MISFIT) != 0;
  faults.duplicate_sku = (bits & DUPLICATE_SKU) != 0;
  faults.empty_sku = (bits & EMPTY_SKU) != 0;
  faults.empty_image = (bits & EMPTY_IMAGE) != 0;
  // The shift drops the flags, so 0x14 gives state 1. The cast checks nothing, so bits must come
  // from packed().
  faults.image = static_cast<ImageState>(bits >> IMAGE_SHIFT);
  return faults;
}

// The checks are independent, so one row can yield up to five messages, in a fixed order: misfit,
// duplicate, empty fields, image.
std::vector<FaultMessage> fault_messages(std::size_t row_number,
                                         std::optional<std::string_view> sku,
                                         std::string_view image_path, const RowFaults& faults) {
  const std::string row = std::to_string(row_number);
  std::vector<FaultMessage> messages;
  if (faults.misfit) {
    messages.push_back(
        {"Invalid row " + row + ". Make sure the values correspond to the header", true});
  }
  if (faults.duplicate_sku) {
    messages.push_back({"Invalid row " + row + ". SKU " + util::display_value(sku.value_or("")) +
                            " is a duplicate.",
                        true});
  }
  // Paired by index with MANDATORY_FIELDS, so both must keep the same order, and a field added
  // there needs an entry here.
  const bool empty[] = {faults.empty_sku, faults.empty_image};
  for (std::size_t k = 0; k < input::MANDATORY_FIELDS.size(); ++k) {
    if (empty[k]) {
      messages.push_back(
          {"Line " + row + " contains empty value in " + std::string(input::MANDATORY_FIELDS[k]),
           false});
    }
  }
  if (faults.image != ImageState::found) {
    messages.push_back({image_fault(row, image_path, faults.image), true});
  }
  return messages;
}

}  // namespace orvelle::sync

/*
 * Turns a file fault that has already been found into plain console lines.
 * explain_unreadable_start judges the first line and, when there is none, hands over to
 * explain_not_utf8, which scans the input for the offending byte; explain_missing_columns works
 * from the header names alone. A read error on the way only leaves the explanation out, while an
 * interrupt during the scan leaves as console::Aborted.
 */
#include "sync/file_fault_explanations.h"

#include <cstdio>
#include <stdexcept>

#include "console/interrupt.h"
#include "console/output.h"
#include "console/run_end.h"
#include "input/csv_dialect.h"
#include "input/csv_reader.h"
#include "input/first_non_utf8.h"
#include "input/mandatory_fields.h"
#include "util/display_text.h"

namespace orvelle::sync {
namespace {

// A header can hold thousands of names; this many are enough to see why.
constexpr std::size_t SHOWN_NAMES = 20;

std::string quoted(std::string_view text) { return "\"" + util::display_value(text) + "\""; }

// Skips a byte order mark first, so a file that holds nothing else counts as empty. Moves the read
// position.
bool is_empty(input::InputFile& file) {
  file.rewind_past_byte_order_mark();
  char byte = 0;
  return file.read(&byte, 1) == 0;
}

}  // namespace

void explain_unreadable_start(input::InputFile& file,
                              const std::optional<std::string>& first_line) {
  try {
    if (!first_line) {
      // Unreadable, or not UTF-8; a pipe cannot be read again to find out.
      if (file.can_move_back()) explain_not_utf8(file);
      return;
    }
    // Read, but then the input could not be moved back: nothing to add.
    if (input::detect_dialect(*first_line)) return;
    // Emptiness is tested before the empty first line, since an input of no bytes could match
    // both. A file of one line break is not empty, yet its first line is.
    if (is_empty(file)) {
      console::write_line("The file is empty.");
    } else if (first_line->empty()) {
      console::write_line("The first line is empty; the file must begin with its header line.");
    } else {
      console::write_line(
          "The first line holds neither a comma nor a semicolon, the delimiters this command "
          "reads; a tab is not one of them.");
    }
  } catch (const std::runtime_error&) {
    // The input cannot be read again: the message stands alone.
  }
}

void explain_missing_columns(const std::vector<std::string>& names) {
  std::string shown;
  // With 23 names the first 20 are shown, followed by " and 3 more".
  for (std::size_t i = 0; i < names.size() && i < SHOWN_NAMES; ++i) {
    if (i > 0) shown += ", ";
    shown += quoted(names[i]);
  }
  if (names.size() > SHOWN_NAMES) {
    shown += " and " + std::to_string(names.size() - SHOWN_NAMES) + " more";
  }
  console::write_line(
      (names.size() == 1 ? "The header holds the name " : "The header holds the names ") + shown +
      ".");
  console::write_line(
      "Column names are matched exactly, case included: the header must name the "
      "columns " +
      quoted(input::MANDATORY_FIELDS[0]) + " and " + quoted(input::MANDATORY_FIELDS[1]) + ".");
}

void explain_not_utf8(input::InputFile& file) {
  std::optional<input::NonUtf8Byte> found;
  try {
    // The scan is given console::interrupted to ask, so an interrupt can end it in a large file.
    found = input::find_first_non_utf8(file, console::interrupted);
  } catch (const input::ReadCancelled&) {
    throw console::Aborted{};
  } catch (const std::runtime_error&) {
    return;
  }
  if (!found) return;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", found->byte);
  console::write_line("The first byte that is not UTF-8 is " + std::string(byte) + ", on line " +
                      std::to_string(found->line) + " at byte offset " +
                      std::to_string(found->offset) + " of the file (counting from 0).");
  console::write_line(
      "Spreadsheets save UTF-8 under a name such as \"CSV UTF-8\"; save the file that way and "
      "run again.");
}

}  // namespace orvelle::sync

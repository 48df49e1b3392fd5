#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

// A JSON value of the progress log as it was read: objects keep their members
// in their stored order and numbers keep the exact text they were written
// with, so that a log is written back as it came, apart from spacing and
// escapes.
namespace orvelle::progress {

struct LogValue;
struct LogMember;

// A number as its JSON text, for example "-0", "1.50" or a 40-digit integer.
struct LogNumber {
  std::string text;
  friend bool operator==(const LogNumber&, const LogNumber&) = default;
};

using LogArray = std::vector<LogValue>;
// Members in stored order; names are unique.
using LogObject = std::vector<LogMember>;

struct LogValue {
  std::variant<std::nullptr_t, bool, LogNumber, std::string, LogArray, LogObject> data;

  friend bool operator==(const LogValue& a, const LogValue& b);
};

struct LogMember {
  std::string name;
  LogValue value;

  friend bool operator==(const LogMember&, const LogMember&) = default;
};

inline bool operator==(const LogValue& a, const LogValue& b) { return a.data == b.data; }

}  // namespace orvelle::progress

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Strict JSON (RFC 8259) read as it comes, piece by piece, and told as
// events, so that a document of any size is read without holding its text:
// what it costs is what the events keep. The progress log is read this way.
namespace orvelle::progress {

// Hands over the text piece by piece; an empty piece ends it. A piece stays
// valid until the next call.
using TextSource = std::function<std::string_view()>;

// What the reader finds, in document order. Any of them may return false,
// which stops the reading as invalid.
class JsonEvents {
 public:
  virtual ~JsonEvents() = default;
  virtual bool null_value() = 0;
  virtual bool boolean(bool value) = 0;
  // A number as it is written, for example "-0", "1.50" or "1e400".
  virtual bool number(std::string_view text) = 0;
  // A text, decoded to UTF-8 (escapes resolved, "\u0000" included); the
  // value may be moved from.
  virtual bool text(std::string& value) = 0;
  // The name of the member whose value comes next.
  virtual bool key(std::string& name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// Bounds on what one document may hold, so that any input, however long,
// costs bounded memory outside what the events keep.
struct JsonLimits {
  // Objects and arrays open at once.
  std::size_t max_depth = 512;
  // Bytes of one text, one member name (decoded) or one number.
  std::size_t max_token = 1024 * 1024;
};

enum class JsonEnd {
  // One whole value, with nothing but white space after it.
  complete,
  // The text ended where more was needed: valid up to its end, as a write
  // cut short leaves it. A number that runs to the end counts as cut, since
  // digits of it may be missing.
  cut_short,
  // A byte that cannot stand where it does (also UTF-8 that is not
  // well-formed), a limit passed, or an event that said stop. Reading stops
  // there, before the rest of the text is asked for.
  invalid,
};

// Reads one JSON value from source and tells it to events.
JsonEnd read_json(const TextSource& source, JsonEvents& events, const JsonLimits& limits = {});

}  // namespace orvelle::progress

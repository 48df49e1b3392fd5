#include "service/lookup_answer.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace orvelle::service {
namespace {

using nlohmann::json;
using Kind = LookupAnswer::Kind;

// The answer is read as a stream of parser events and only the values the
// loop acts on are kept: "results", its first element and that element's
// "id". A product answer can be large (descriptions, image lists, further
// results), and building a whole document of it for every row would cost
// far more than the request itself. The whole body is still checked to be
// JSON, and a member named twice counts with its last value, as a document
// would have it.
class LookupReader {
 public:
  // What a value was, as far as the rules care. "Empty" is the service's
  // notion of nothing there: null, false, zero and empty texts, arrays and
  // objects.
  enum class Shape { absent, empty, text, integer, array, object, other };

  bool null() { return scalar(Shape::empty); }
  bool boolean(bool value) { return scalar(value ? Shape::other : Shape::empty); }
  bool number_integer(json::number_integer_t value) {
    return value == 0 ? scalar(Shape::empty) : scalar(Shape::integer, std::to_string(value));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return value == 0 ? scalar(Shape::empty) : scalar(Shape::integer, std::to_string(value));
  }
  bool number_float(json::number_float_t value, const json::string_t& /*text*/) {
    return scalar(value == 0.0 ? Shape::empty : Shape::other);
  }
  bool string(json::string_t& value) {
    return value.empty() ? scalar(Shape::empty) : scalar(Shape::text, value);
  }
  bool binary(json::binary_t& /*value*/) { return scalar(Shape::other); }
  bool start_object(std::size_t /*elements*/) { return open(false); }
  bool start_array(std::size_t /*elements*/) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    Container& container = open_.back();
    ++container.children;
    if (container.role == Role::top && name == "results") next_ = Role::results;
    if (container.role == Role::first && name == "id") next_ = Role::id;
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const json::exception& /*error*/) {
    return false;
  }

  LookupAnswer answer() const {
    if (top_ != Shape::object) return {Kind::went_wrong, {}};
    if (results_ == Shape::absent || results_ == Shape::empty) return {Kind::not_found, {}};
    if (results_ != Shape::array) return {Kind::went_wrong, {}};
    if (first_ == Shape::empty) return {Kind::not_found, {}};
    if (first_ != Shape::object) return {Kind::went_wrong, {}};
    if (id_ == Shape::text || id_ == Shape::integer) return {Kind::found, id_text_};
    return {Kind::went_wrong, {}};
  }

 private:
  enum class Role { other, top, results, first, id };
  struct Container {
    Role role;
    bool is_array;
    std::size_t children = 0;  // elements, or members by their keys
  };

  // The role of the value that starts now, which counts as a child of the
  // container it is in.
  Role begin_value() {
    Role role = Role::other;
    if (open_.empty()) {
      role = Role::top;
    } else {
      Container& container = open_.back();
      if (container.role == Role::results && container.is_array && container.children == 0) {
        role = Role::first;
      } else if (!container.is_array) {
        role = next_;
      }
      if (container.is_array) ++container.children;
    }
    next_ = Role::other;
    // A later "results" or first element replaces everything read under the
    // earlier one.
    if (role == Role::results) first_ = id_ = Shape::absent;
    if (role == Role::first) id_ = Shape::absent;
    return role;
  }

  bool scalar(Shape shape, std::string text = {}) {
    set(begin_value(), shape, std::move(text));
    return true;
  }

  bool open(bool is_array) {
    const Role role = begin_value();
    open_.push_back({role, is_array});
    return true;
  }

  bool close() {
    const Container container = open_.back();
    open_.pop_back();
    Shape shape = container.is_array ? Shape::array : Shape::object;
    if (container.children == 0) shape = Shape::empty;
    // An empty top-level object is still an object with no "results".
    if (container.role == Role::top && !container.is_array) shape = Shape::object;
    set(container.role, shape, {});
    return true;
  }

  void set(Role role, Shape shape, std::string text) {
    switch (role) {
      case Role::top:
        top_ = shape;
        break;
      case Role::results:
        results_ = shape;
        break;
      case Role::first:
        first_ = shape;
        break;
      case Role::id:
        id_ = shape;
        id_text_ = std::move(text);
        break;
      case Role::other:
        break;
    }
  }

  std::vector<Container> open_;
  Role next_ = Role::other;
  Shape top_ = Shape::absent;
  Shape results_ = Shape::absent;
  Shape first_ = Shape::absent;
  Shape id_ = Shape::absent;
  std::string id_text_;
};

}  // namespace

LookupAnswer classify_lookup(long status, std::string_view body) {
  if (status == 403) return {Kind::no_permission, {}};
  if (status != 200) return {Kind::went_wrong, {}};
  LookupReader reader;
  if (!json::sax_parse(body.begin(), body.end(), &reader)) return {Kind::went_wrong, {}};
  return reader.answer();
}

}  // namespace orvelle::service
